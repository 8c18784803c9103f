#include "host/core/ui/program_stack.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "lib/fold_case.h"

namespace molwb {

std::string ProgramStack::pop() {
  std::string p = std::move(programs_.back());
  programs_.pop_back();
  return p;
}

namespace {

// The programs a user or a module may start.
constexpr std::array<std::string_view, 13> kModules = {
    "molkit", "chiral", "crystal", "crytools", "delmol",     "ctrmol", "ctratom",
    "joiner", "filler", "rotor",   "optimize", "forcefield", "edit"};

bool listed_test_module(const std::filesystem::path& dir, const std::string& name) {
  std::ifstream list(dir / "test-modules.txt");
  for (std::string line; std::getline(list, line);)
    if (line == name) return true;
  return false;
}

}  // namespace

std::optional<std::string> find_module_executable(const std::string& module_dir,
                                                  const std::string& dos_name,
                                                  bool allow_test_modules) {
  // Only a bare program name: a path or any other character could run something
  // outside the module directory.
  std::string base = dos_name;
  auto dot = base.rfind('.');
  if (dot != std::string::npos) {
    const std::string ext = upper_case(base.substr(dot + 1));
    if (ext != "EXE" && ext != "COM") return std::nullopt;
    base.resize(dot);
  }
  if (base.empty() || base.size() > 32) return std::nullopt;
  for (char& c : base) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return std::nullopt;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (std::find(kModules.begin(), kModules.end(), base) == kModules.end() &&
      !(allow_test_modules && listed_test_module(module_dir, base)))
    return std::nullopt;
  std::filesystem::path exe = std::filesystem::path(module_dir) / base;
  if (access(exe.c_str(), X_OK) != 0) return std::nullopt;
  return exe.string();
}

}  // namespace molwb
