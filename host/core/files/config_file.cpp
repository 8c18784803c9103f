// The configuration file (see config_file.h).
#include "host/core/files/config_file.h"

#include <filesystem>
#include <fstream>

namespace molwb {

void read_config(const std::string& file, HostConfig& config) {
  if (file.empty()) return;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos || line[0] == '#') continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "fragpath") config.frag_path = value;
    if (key == "molpath") config.mol_path = value;
  }
}

void write_config(const std::string& file, const HostConfig& config) {
  if (file.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  std::ofstream out(file, std::ios::trunc);
  out << "# molwb configuration (CONFIGURE SYSTEM)\n"
      << "fragpath=" << config.frag_path << "\n"
      << "molpath=" << config.mol_path << "\n";
}

}  // namespace molwb
