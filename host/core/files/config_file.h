// The configuration file CONFIGURE SYSTEM keeps: the fragment and molecule paths,
// one `key=value` a line, `#` lines comments. Both front ends read it (`--config`).
#pragma once

#include <string>

#include "host/core/host_core.h"

namespace molwb {

// Sets the paths the file names; a missing file or key leaves them as they are.
void read_config(const std::string& file, HostCore& core);
// Writes the core's paths, making the file's folder; nothing for an empty name.
void write_config(const std::string& file, const HostCore& core);

}  // namespace molwb
