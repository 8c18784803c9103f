// The hand-off: the build module saves its state and asks the host to run another
// program and then the build module again, which resumes from BUILD_STATE.
#include "lib/host_requests.h"
#include "molkit/molkit.h"

namespace molkit {

void build_handoff(const char* program) {
  build_save_state();
  // The menu stays with the host while the other program runs; the help names of
  // this run do not.
  build_menu_set_help(true);
  HOST_RUN_PROGRAM("MOLKIT.EXE");
  HOST_RUN_PROGRAM(program);
  build_exit(0);
}

}  // namespace molkit
