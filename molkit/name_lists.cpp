// The fragment and group name lists of the communication area: the ".FRG" files of
// the fragment path and the ".GRP" files of the current directory, at most 100 each,
// 13 bytes a name. They stay in host memory until the quit action frees them.
#include <cstdio>
#include <cstring>

#include "lib/host_requests.h"
#include "lib/paths.h"
#include "lib/runtime.h"
#include "molkit/molkit.h"

namespace molkit {

namespace {

constexpr std::int16_t kMaxNames = 100;
constexpr std::int16_t kBufferBytes = kMaxNames * kNameEntryBytes;

// The names with this extension in the current directory, into a block of their own.
void collect(const char* extension, FarPtr<char>* list, std::int16_t* count) {
  *list = {};
  *count = 0;
  FarPtr<char> buffer = HOST_ALLOC(kBufferBytes).as<char>();
  char* names = reinterpret_cast<char*>(buffer.bytes(kBufferBytes));
  if (!names) return;
  const std::int16_t n = FIND_FILE_EXT(extension, names, kMaxNames);
  if (n > 0) {
    const auto bytes = static_cast<std::int16_t>(n * kNameEntryBytes);
    FarPtr<char> block = HOST_ALLOC(bytes).as<char>();
    if (std::uint8_t* to = block.bytes(static_cast<std::uint32_t>(bytes))) {
      std::memcpy(to, names, static_cast<std::size_t>(bytes));
      *list = block;
      *count = n;
    }
  }
  HOST_FREE(buffer.as<void>());
}

}  // namespace

// The fragment path as the host's configuration gives it; false (with the message
// shown) when it is set but cannot be made current.
bool fragment_path(char* path, std::size_t size) {
  HOST_GET_FRAG_PATH(path, size);
  if (path[0] == '\0' || UTL_CHECK_PATH(path) == 0) return true;
  UTL_MSG_CLEAR(0);
  static char text[kDosPathMax + 80];
  std::snprintf(text, sizeof text, "FRAGMENT FILE PATH %s IS BAD; CHANGE IT IN CONFIGURE SYSTEM",
                path);
  HOST_TEXT(MSG_X, MSG_Y[1], text);
  UTL_MSG_PAUSE();
  UTL_MSG_CLEAR(0);
  return false;
}

std::int16_t fragment_list_build() {
  static char start[kDosPathMax], path[kDosPathMax];
  UTL_GET_PATH(start, sizeof start);
  if (!fragment_path(path, sizeof path)) return 0;
  if (path[0] != '\0') UTL_SET_PATH(path);
  FarPtr<char> list;
  std::int16_t n = 0;
  collect(".FRG", &list, &n);
  comm->fragment_names = list;
  comm->n_fragments = n;
  UTL_SET_PATH(start);
  return 1;
}

void group_list_build() {
  FarPtr<char> list;
  std::int16_t n = 0;
  collect(".GRP", &list, &n);
  comm->group_names = list;
  comm->n_groups = n;
}

}  // namespace molkit
