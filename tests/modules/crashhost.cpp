// A test module that leaves its host no chance to tidy up: it makes a molecule,
// "CRASHED" (three carbons along x, 1.54 A apart), shows it in the main window with a
// menu of its own, and then kills the host with SIGKILL while its run is under way.
// It goes on as a module whose host went away does: it waits for an event that no host
// answers (its process id is on message line 3 for the test to check on).
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "lib/display.h"
#include "lib/host_requests.h"
#include "lib/molstore.h"
#include "lib/runtime.h"
#include "lib/sets.h"
#include "lib/types.h"
#include "tests/modules/module_menu.h"

int main() {
  UTL_MSG_CLEAR(0);
  if (!PC_GET_COMM_PTR(nullptr)) return 255;
  std::int16_t id = PC_MOL_CREATE();
  if (!id) return 255;
  PC_MOL_FIND_HDR(id)->name = UTL_STR_SAVE("CRASHED");
  const std::int16_t c3 = PC_ATYPE_ID("C3");
  for (int k = 0; k < 3; ++k) {
    VEC3 p{1.54f * static_cast<float>(k), 0.0f, 0.0f};
    std::int16_t atom = PC_APPEND_ATOM(id, c3, &p);
    if (k > 0) PC_APPEND_BOND(id, 1, static_cast<std::int16_t>(atom - 1), atom);
  }
  UTL_ERROR_CLEAR();
  if (!PC_MOL_DSP(id, 1)) return 255;
  HOST_TEXT(MSG_X, MSG_Y[1], "KILLING THE HOST");
  char pid[32];
  std::snprintf(pid, sizeof pid, "PID %d", static_cast<int>(getpid()));
  HOST_TEXT(MSG_X, MSG_Y[3], pid);
  std::int16_t menu = HOST_MENU_CREATE(1, 11);
  HOST_MENU_ADD(menu, 15, "STILL HERE", 0, nullptr);
  HOST_MENU_SHOW(menu);
  kill(getppid(), SIGKILL);
  testmods::next_menu_item();
  return 0;
}
