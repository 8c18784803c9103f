// The page's replies to its actions: {"ok": true, ...} or {"ok": false, "error": why}.
#pragma once

#include <string>

#include "host/core/session_driver.h"

namespace molwb::web {

inline json ok() {
  return json{{"ok", true}};
}
inline json refused(const std::string& why) {
  return json{{"ok", false}, {"error", why}};
}
// A driver's refusal as the page's, else ok.
inline json reply_of(const DriverReply& r) {
  return r.ok ? ok() : refused(r.error);
}

}  // namespace molwb::web
