// A test module for the web page: a long run of texts (until the user stops it), a
// notice with a pause, report lines, and a display with every line style, a label and
// a marker. Its first item has a help file.
#include <cstdio>

#include "lib/host_requests.h"
#include "lib/runtime.h"
#include "tests/modules/module_menu.h"

namespace {

enum Item { LONG_RUN = 1, PAUSE, REPORTS, STYLES };

void say(int line, const char* text) {
  testmods::say_on(line, "%s", text);
}

void long_run() {
  char text[40];
  for (long i = 0; i < 200000000L; ++i) {
    std::snprintf(text, sizeof text, "PAIR %ld", i);
    say(2, text);
  }
  say(2, "LONG RUN DONE");
}

// Four points in a row, bonded by single, double and triple halves of two colours.
void styles() {
  const std::int16_t seg = HOST_NEW_SEG();
  FarAddr h = HOST_SEG_DRAW(seg);
  if (!h) return;
  for (int i = 0; i < 4; ++i)
    HOST_ADD_POINT(h, static_cast<std::int16_t>(-1800 + 1200 * i),
                   static_cast<std::int16_t>(i % 2 * 400), 0);
  const std::int16_t colours[3][2] = {{14, 12}, {10, 9}, {11, 13}};
  for (int b = 0; b < 3; ++b) {
    const std::int16_t style = static_cast<std::int16_t>(b + 1);
    HOST_ADD_VECTOR(h, static_cast<std::int16_t>(0x40 | colours[b][0] << 2 | style), b);
    HOST_ADD_VECTOR(h, static_cast<std::int16_t>(0x80 | colours[b][1] << 2 | style), b + 1);
  }
  HOST_ADD_LABEL(h, 15, 0, "ONE");
  HOST_ADD_LABEL(h, 14, 3, "FOUR");
  HOST_ADD_MARKER(h, 9, 2, 'R');
  HOST_SEG_SHOW(1, seg);
  HOST_REDRAW();
  say(2, "STYLES SHOWN");
}

}  // namespace

int main() {
  UTL_MSG_CLEAR(0);
  if (!PC_GET_COMM_PTR(nullptr)) return 255;
  say(1, "Choose a test");
  const std::int16_t last = testmods::run_menu(
      {{"LONG RUN", "CANCEL.HLP"}, {"PAUSE"}, {"REPORTS"}, {"STYLES"}, {nullptr}},
      [](std::int16_t item) {
        switch (item) {
          case LONG_RUN:
            long_run();
            break;
          case PAUSE:
            say(2, "NOTICE: READ THIS");
            UTL_MSG_PAUSE();
            say(2, "PAUSE OVER");
            break;
          case REPORTS:
            UTL_MSG_REPORT("REPORT ONE");
            UTL_MSG_REPORT("REPORT TWO");
            break;
          case STYLES:
            styles();
            break;
          default:
            break;
        }
        return true;
      });
  if (last == -1) UTL_MSG_CLEAR(0);
  return 0;
}
