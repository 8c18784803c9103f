// What the test modules share: one formatted line on the message area, the wait for
// the next menu event, and the menu loop that shows their items and carries out each
// one the user chooses until cancel.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <initializer_list>

#include "lib/host_requests.h"
#include "lib/runtime.h"

namespace testmods {

constexpr std::int16_t kMenuEvents = 8;

inline void vsay(int line, const char* fmt, va_list ap) {
  char text[96];
  std::vsnprintf(text, sizeof text, fmt, ap);
  HOST_TEXT(MSG_X, MSG_Y[line], text);
}
// Message line `line` (1..4), formatted.
__attribute__((format(printf, 2, 3))) inline void say_on(int line, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsay(line, fmt, ap);
  va_end(ap);
}
// Message line 2, where the test modules tell the transcript what they did.
__attribute__((format(printf, 1, 2))) inline void say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsay(2, fmt, ap);
  va_end(ap);
}

// The item of the next menu event: 1.. for an item, -1 for cancel.
inline std::int16_t next_menu_item() {
  std::int16_t item = 0, window = 0, seg = 0, held = 0, word2 = 0;
  std::int32_t point = 0;
  char area[4];
  HOST_WAIT_EVENT(area, &word2, &item, &window, &seg, &point, &held, kMenuEvents);
  return item;
}

struct MenuItem {
  const char* text;  // null: a blank cell
  const char* help = nullptr;
};

// Shows the items and calls act(item) for every choice until cancel, or until act
// answers false; the menu is released at the end. The item that ended it (-1: cancel).
template <class Act>
std::int16_t run_menu(std::initializer_list<MenuItem> items, Act act) {
  const std::int16_t menu = HOST_MENU_CREATE(1, 11);
  for (const MenuItem& m : items) HOST_MENU_ADD(menu, 15, m.text, 0, m.help);
  HOST_MENU_SHOW(menu);
  std::int16_t item = 0;
  do item = next_menu_item();
  while (item != -1 && act(item));
  HOST_MENU_RELEASE(menu, 0);
  return item;
}

}  // namespace testmods
