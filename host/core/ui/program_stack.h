// The program stack of request 15 (the program put there last runs first), and the
// lookup of a program's executable in the module directory by its DOS name.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace molwb {

class ProgramStack {
 public:
  void push(std::string program) { programs_.push_back(std::move(program)); }
  bool pending() const { return !programs_.empty(); }
  // The program put there last; the stack must not be empty.
  std::string pop();
  const std::vector<std::string>& programs() const { return programs_; }
  void restore(std::vector<std::string> programs) { programs_ = std::move(programs); }

 private:
  std::vector<std::string> programs_;
};

// The executable for a DOS program name ("MOLKIT.EXE" -> <module_dir>/molkit), or
// nullopt when the name is not a bare program name, not one of the modules, or no
// such program is there. Only the modules and their sibling programs are started, never
// another program of the directory (the host itself, the test programs); the test
// modules, listed in <module_dir>/test-modules.txt by the build, only when
// allow_test_modules is set.
std::optional<std::string> find_module_executable(const std::string& module_dir,
                                                  const std::string& dos_name,
                                                  bool allow_test_modules = false);

}  // namespace molwb
