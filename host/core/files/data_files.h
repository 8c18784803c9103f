// Files of the data folder (menus, help, tables) by the name a module or user gives:
// a bare file name, matched regardless of case when no exact match exists.
#pragma once

#include <optional>
#include <string>

namespace molwb {

// The path of the regular file name in data_dir; nullopt when there is none, when
// data_dir is empty or when name is not a bare file name.
std::optional<std::string> find_data_file(const std::string& data_dir, const std::string& name);

}  // namespace molwb
