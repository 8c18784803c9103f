// The host's one error type: an action that fails (a LOAD, a SAVE, a bad script line,
// a file that does not check out) throws a HostError naming what failed, and the front
// end that started the action reports its text. Lookups return std::optional instead,
// and module requests never throw: they answer the request's failure value.
#pragma once

#include <stdexcept>
#include <string>

namespace molwb {

class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;

  // "FILE line N: expected WHAT" (a line of 0 leaves the line out), the form every
  // error about a file's content takes, so the user can find the place.
  static HostError in_file(const std::string& file, int line, const std::string& what) {
    std::string text = file;
    if (line > 0) text += " line " + std::to_string(line);
    return HostError(text + ": " + what);
  }
};

}  // namespace molwb
