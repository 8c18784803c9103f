#include "host/core/files/data_files.h"

#include <filesystem>

#include "lib/fold_case.h"

namespace molwb {

std::optional<std::string> find_data_file(const std::string& data_dir, const std::string& name) {
  namespace fs = std::filesystem;
  if (data_dir.empty() || name.empty() || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name == "." || name == "..")
    return std::nullopt;
  auto hit = find_folded(data_dir, name, [](const std::string& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
  });
  if (!hit) return std::nullopt;
  return (fs::path(data_dir) / *hit).string();
}

}  // namespace molwb
