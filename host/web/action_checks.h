// The fields of the page's actions ({"do": "menu", "item": 2}, ...), checked on the
// HTTP thread before an action is queued: each action's fields must have their types
// and ranges, so that the host thread (also while a module runs) reads only
// well-formed values.
#pragma once

#include <optional>
#include <string>

#include "host/core/views/transcript.h"

namespace molwb::web {

// Why the action cannot be carried out as given (an unknown action, a field of the
// wrong type or out of range); nullopt when it is well-formed.
std::optional<std::string> action_fault(const json& action);

}  // namespace molwb::web
