// The page's replies to its actions: {"ok": true, ...} or {"ok": false, "error": why}.
#pragma once

#include <string>

#include "host/core/views/transcript.h"

namespace molwb::web {

inline json ok() {
  return json{{"ok", true}};
}
inline json refused(const std::string& why) {
  return json{{"ok", false}, {"error", why}};
}

}  // namespace molwb::web
