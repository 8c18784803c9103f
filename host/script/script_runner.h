// The scripted front end (`molwb run SCRIPT`): each line of a script plays one user
// action (start a module, choose a menu item, pick, type) or asks for a dump of the
// shared state; everything the modules show lands in the transcript.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/core/host_core.h"
#include "host/core/module_process.h"

namespace molwb {

class ScriptRunner {
 public:
  ScriptRunner(HostCore& core) : core_(core) {}

  // Runs the script's lines; 0 when it ran to its end, 2 on a script error
  // (including a module still waiting for the user when the lines run out).
  int run(const std::vector<std::string>& lines);

 private:
  // Each returns false on a script error (already recorded).
  bool execute(const std::string& line);
  bool start_module(const std::string& name);
  bool deliver_event(const HostEvent& ev);
  bool deliver_line(const std::optional<std::string>& line);
  bool waiting() const;
  // Runs the module until it waits or exits, then what the program stack holds.
  void drive();
  bool launch(const std::string& program, bool from_stack);
  bool pick_event(const std::vector<std::string>& words, HostEvent& ev);
  bool fail(const std::string& message);
  bool dump(const std::vector<std::string>& words);

  HostCore& core_;
  std::unique_ptr<ModuleProcess> proc_;
  int line_no_ = 0;
};

}  // namespace molwb
