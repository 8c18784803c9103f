// The scripted front end (`molwb run SCRIPT`): each line of a script plays one user
// action (start a module, choose a menu item, pick, type, turn a view) or asks for a
// dump of the shared state; everything the modules show lands in the transcript.
#pragma once

#include <string>
#include <vector>

#include "host/core/host_core.h"
#include "host/core/user_driver.h"

namespace molwb {

class ScriptRunner {
 public:
  explicit ScriptRunner(HostCore& core) : core_(core), driver_(core) {}

  // Runs the script's lines; 0 when it ran to its end, 2 on a script error
  // (including a module still waiting for the user when the lines run out).
  int run(const std::vector<std::string>& lines);

 private:
  // Each returns false on a script error (already recorded); a refusal of the driver
  // (HostError) is one too, recorded by run.
  bool execute(const std::string& line);
  // What the driver took runs the module on.
  bool drive();
  bool pick_event(const std::vector<std::string>& words, HostEvent& ev);
  bool view(const std::vector<std::string>& words);
  bool dump(const std::vector<std::string>& words);
  bool fail(const std::string& message);

  HostCore& core_;
  UserDriver driver_;
  int line_no_ = 0;
};

}  // namespace molwb
