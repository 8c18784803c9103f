// The force-field menu.
#include "siblings/forcefield/choose.h"

#include <cstdio>
#include <string>

#include "lib/host_requests.h"
#include "lib/runtime.h"
#include "siblings/common/sibling.h"
#include "siblings/optimize/forcefield.h"

namespace forcefield {

int run() {
  siblings::Context ctx;
  if (!siblings::start(ctx)) return 255;
  const int now = optimize::session_field();
  const std::int16_t menu = HOST_MENU_CREATE(4, 0);
  for (int f = 0; f < optimize::kFieldCount; ++f) {
    const std::string text = std::string(optimize::kFields[f]) + (f == now ? " *" : "");
    HOST_MENU_ADD(menu, 15, text.c_str(), 0, "FFIELD.HLP");
  }
  HOST_MENU_SHOW(menu);
  char text[80];
  std::snprintf(text, sizeof text, "FORCE FIELD NOW: %s; choose another, or quit to keep it",
                optimize::kFields[now]);
  siblings::show_line(1, text);
  std::int16_t item = 0;
  do {
    std::uint8_t area[4];
    std::int16_t word2 = 0, window = 0, seg = 0, held = 0;
    std::int32_t point = -1;
    item = 0;
    HOST_WAIT_EVENT(area, &word2, &item, &window, &seg, &point, &held, 8);
  } while (item == 0);
  HOST_MENU_RELEASE(menu, 0);
  UTL_MSG_CLEAR(0);
  if (item >= 1 && item <= optimize::kFieldCount) {
    optimize::set_session_field(item - 1);
    std::snprintf(text, sizeof text, "FORCE FIELD: %s", optimize::kFields[item - 1]);
    siblings::show_line(2, text);
  }
  return siblings::exit_status("FORCEFIELD");
}

}  // namespace forcefield
