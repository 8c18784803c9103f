#include "lib/sets.h"

#include <cstring>

#include "lib/host_requests.h"
#include "lib/runtime.h"

molwb::FarPtr<char> UTL_STR_SAVE(const char* s) {
  std::size_t n = std::strlen(s) + 1;
  molwb::FarPtr<char> copy = n <= 0x7FFF
                                 ? HOST_ALLOC_ZERO(static_cast<std::int16_t>(n), 1).as<char>()
                                 : molwb::FarPtr<char>();
  std::uint8_t* bytes = copy.bytes(static_cast<std::uint32_t>(n));
  if (!bytes) {
    UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NO_MEMORY, "UTL_STR_SAVE");
    return {};
  }
  std::memcpy(bytes, s, n);
  return copy;
}

std::int16_t UTL_STR_TRIM(char* s) {
  int i = static_cast<int>(std::strlen(s)) - 1;
  while (i >= 0 && s[i] == ' ') --i;
  s[i + 1] = '\0';
  return static_cast<std::int16_t>(i);
}
