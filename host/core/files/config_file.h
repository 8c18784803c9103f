// The configuration (CONFIGURE SYSTEM): the fragment and molecule paths, kept in the
// user's configuration file, one `key=value` a line, `#` lines comments; both front
// ends read it (`--config`). Requests 58 and 60 answer the paths.
#pragma once

#include <string>

namespace molwb {

struct HostConfig {
  std::string frag_path, mol_path;
  // The directory modules start in (empty: the host's own); the build module's groups.
  std::string group_dir;
};

// Sets the paths the file names; a missing file or key leaves them as they are.
void read_config(const std::string& file, HostConfig& config);
// Writes the paths, making the file's folder; nothing for an empty name.
void write_config(const std::string& file, const HostConfig& config);

}  // namespace molwb
