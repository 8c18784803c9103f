// The test modules' one way of telling the transcript what they did: a formatted
// line on message line 2.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "lib/host_requests.h"
#include "lib/runtime.h"

__attribute__((format(printf, 1, 2))) inline void say(const char* fmt, ...) {
  char line[96];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  HOST_TEXT(MSG_X, MSG_Y[2], line);
}
