// The module's start and its file menu: the molecule directory comes from the host's
// configuration, and each menu choice loads one crystal file.
#include <cstdio>

#include "crystal/crystal.h"
#include "lib/host_requests.h"
#include "lib/paths.h"
#include "lib/runtime.h"

char crystal_msg[80];

namespace {

constexpr std::int16_t kMenuEvents = 8;

}  // namespace

std::int16_t load_crystals() {
  std::int16_t count = 0;
  const std::int16_t menu = bld_file_menu(".CRY", &count, kMaxCrystalFiles);
  if (menu == 0) {
    UTL_ERROR_ADD_TRACE("load_crystals");
    return 0;
  }
  if (count == 0) {
    HOST_TEXT(MSG_X, MSG_Y[1], "NO CRYSTAL FILES FOUND");
    UTL_MSG_PAUSE();
    UTL_MSG_CLEAR(0);
  }
  for (;;) {
    std::int16_t item = 0, window = 0, seg = 0, held = 0, word2 = 0;
    std::int32_t point = 0;
    char area[4];
    HOST_WAIT_EVENT(area, &word2, &item, &window, &seg, &point, &held, kMenuEvents);
    if (item == -1) break;
    // Menu item k stands for name list entry k - 1; nothing else names a file.
    if (item >= 1 && item <= count)
      load_crystal_file(file_menu_names + kNameEntryBytes * (item - 1));
  }
  HOST_MENU_RELEASE(menu, 0);
  return 1;
}

int crystal_main() {
  UTL_MSG_CLEAR(0);
  bool have_start = false;
  if (PC_GET_COMM_PTR(nullptr)) {
    UTL_GET_PATH(start_path, sizeof start_path);
    have_start = true;
    HOST_GET_MOL_PATH(data_path, sizeof data_path);
    if (data_path[0] == '\0') {
      std::snprintf(data_path, sizeof data_path, "%s", start_path);
    } else if (UTL_CHECK_PATH(data_path) != 0) {
      UTL_MSG_CLEAR(0);
      HOST_TEXT(MSG_X, MSG_Y[1], "*** ERROR: Path to molecules is bad ***");
      HOST_TEXT(MSG_X, MSG_Y[2], "Use CONFIGURE SYSTEM to change it");
      UTL_MSG_PAUSE();
      UTL_MSG_CLEAR(0);
      return 0;
    }
    if (load_crystals()) {
      UTL_SET_PATH(start_path);
      UTL_MSG_CLEAR(0);
      return 0;
    }
  }
  if (have_start) UTL_SET_PATH(start_path);
  UTL_ERROR_REPORT();
  UTL_MSG_CLEAR(0);
  return 0;
}
