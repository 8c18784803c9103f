// ALTER and DEL_ATOM, which the module's next stage brings; until then they say so.
#include "build/molkit.h"

namespace molkit {

std::int16_t build_alter() {
  build_notice("Not available yet");
  return 1;
}

void remove_atom() {
  build_notice("Not available yet");
}

}  // namespace molkit
