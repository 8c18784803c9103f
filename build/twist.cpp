// The twist handle on the bond of the last attachment. This stage of the module
// shows no handle: every routine keeps the state "no handle".
#include "build/molkit.h"

namespace molkit {

std::int16_t twist_seg() {
  return 0;
}
std::int32_t twist_handle_point() {
  return -1;
}
void twist_setup(std::int16_t, std::int16_t, std::int16_t) {}
void twist_reset() {}
void twist_hide() {}
void twist_show() {}
void twist_begin() {}
void twist_step() {}
std::int16_t twist_end() {
  dragging = false;
  return 0;
}

}  // namespace molkit
