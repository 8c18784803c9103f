#include "lib/paths.h"

#include <cstdio>
#include <cstring>

#include "lib/fields.h"
#include "lib/host_requests.h"
#include "lib/runtime.h"

char data_path[kDosPathMax];
char start_path[kDosPathMax];
char file_menu_names[kFileMenuNames * kNameEntryBytes];

namespace {

constexpr char kDriveLetters[] = "ABCDEFGHIJKL";
constexpr std::int16_t kNoticeY = 16;  // message line 2

void path_notice(const char* text) {
  HOST_TEXT(MSG_X, kNoticeY, text);
  UTL_MSG_PAUSE();
}

// The module's own search area (DOS's disk transfer area).
DosFindArea g_search;

std::int16_t menu_failure(std::int16_t error, std::int16_t line) {
  char text[64];
  std::snprintf(text, sizeof text, "bld_file_menu> error = %d  line = %d", error, line);
  UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NOT_IMPLEM, text);
  return 0;
}

}  // namespace

std::int16_t UTL_GET_PATH(char* buffer, std::size_t size) {
  if (!buffer || size < 4) {
    if (buffer && size > 0) buffer[0] = '\0';
    return DOS_ERR_BUFFER_OVERFLOW;
  }
  int d = dos_get_drive();
  buffer[0] = kDriveLetters[d];
  buffer[1] = ':';
  buffer[2] = '\\';
  return static_cast<std::int16_t>(dos_get_dir(d + 1, buffer + 3, size - 3));
}

std::int16_t UTL_SET_PATH(const char* path) {
  if (!path) path = "";
  if (path[0] != '\0' && path[1] == ':') {
    char c = path[0];
    if (c >= 'a' && c <= 'h') {
      dos_select_drive(c - 'a');
    } else if (c >= 'A' && c <= 'H') {
      dos_select_drive(c - 'A');
    } else {
      return -1;
    }
  }
  int r = dos_change_dir(path);
  if (r != 0) path_notice("*** ERROR SETTING PATH ***");
  return static_cast<std::int16_t>(r);
}

std::int16_t UTL_CHECK_PATH(const char* path) {
  char previous[kDosPathMax];
  UTL_GET_PATH(previous, sizeof previous);
  std::int16_t r = UTL_SET_PATH(path);
  if (UTL_SET_PATH(previous) != 0) path_notice("*** ERROR RESTORING PATH ***");
  return r;
}

std::int16_t UTL_DIR_SEARCH(const char* pattern, char* list, std::int16_t maximum) {
  DosFcb fcb;
  const char* p = pattern ? pattern : "";
  // Name part up to the first dot, extension behind it; what does not fit is dropped.
  for (int i = 0; *p && *p != '.'; ++p)
    if (i < 8) fcb.name[i++] = *p;
  if (*p == '.') ++p;
  for (int i = 0; *p && i < 3; ++p) fcb.name[8 + i++] = *p;

  // A negative maximum would never count down to 0.
  if (maximum <= 0 || !list) return 0;
  if (dos_find_first(fcb, &g_search) != 0) return 0;
  std::int16_t stored = 0;
  for (;;) {
    char* entry = list + kNameEntryBytes * stored;
    const char* name = g_search.found.name;
    int k = 0;
    for (int i = 0; i < 8 && name[i] != ' '; ++i) entry[k++] = name[i];
    entry[k++] = '.';
    for (int i = 8; i < 11 && name[i] != ' '; ++i) entry[k++] = name[i];
    entry[k] = '\0';
    ++stored;
    if (--maximum == 0) break;
    if (dos_find_next(&g_search) != 0) break;
  }
  return stored;
}

std::int16_t FIND_FILE_EXT(const char* extension, char* list, std::int16_t maximum) {
  std::size_t len = extension ? std::strlen(extension) : 0;
  if (len == 0) return 0;
  if (len > 12) {
    UTL_ERROR_SIGNAL(LIB_PC, FAC_EFILE, SEV_F, ERR_FILE_NOT_FOUND, "FIND_FILE_EXT");
    return 0;
  }
  char pattern[13];
  if (len == 12) {
    std::memcpy(pattern, extension, 13);
  } else {
    std::memset(pattern, '?', 12 - len);
    if (UTL_GET_FIELD(extension, static_cast<std::int16_t>(len), pattern + 12 - len) != 1) {
      UTL_ERROR_ADD_TRACE("FIND_FILE_EXT");
      return 0;
    }
  }
  return UTL_DIR_SEARCH(pattern, list, maximum);
}

std::int16_t bld_file_menu(const char* extension, std::int16_t* count, std::int16_t maximum) {
  if (maximum > kFileMenuNames) maximum = kFileMenuNames;
  // A data path that cannot be made current lists nothing: searching on would list
  // whatever directory happens to be current.
  std::int16_t n = 0;
  if (UTL_SET_PATH(data_path) == 0) n = FIND_FILE_EXT(extension, file_menu_names, maximum);
  UTL_SET_PATH(start_path);
  if (count) *count = n;
  if (UTL_ERROR_PENDING()) {
    UTL_ERROR_ADD_TRACE("bld_file_menu");
    return 0;
  }

  std::int16_t menu = HOST_MENU_CREATE(1, 11);
  if (menu == 0) return menu_failure(14, 1);
  for (std::int16_t i = 0; i < n; ++i) {
    const char* name = file_menu_names + kNameEntryBytes * i;
    char text[kNameEntryBytes];
    std::size_t k = 0;
    for (; name[k] != '\0' && name[k] != '.'; ++k) text[k] = name[k];
    text[k] = '\0';
    std::int16_t r = HOST_MENU_ADD(menu, 11, text, 0, "MOLS.HLP");
    if (r != 0) {
      // A half-built menu would stay in the host for good.
      HOST_MENU_RELEASE(menu, 0);
      return menu_failure(r, 2);
    }
  }
  HOST_MENU_SHOW(menu);
  return menu;
}
