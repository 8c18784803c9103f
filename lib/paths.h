// Paths and file lookup for the modules' data directories: the current drive and
// directory as a path string ("C:\MOL\CRY"), making a path current, testing whether it
// can be made current, listing the 8.3 names of the current directory that carry an
// extension, and the host menu of such names that the crystal module runs. The DOS
// services underneath are those of lib/dos_layer.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/dos_layer.h"

// A name list entry: NAME.EXT and its NUL; entry i starts at byte 13 * i.
constexpr int kNameEntryBytes = 13;
// Room of the module's own name list, the one bld_file_menu fills.
constexpr int kFileMenuNames = 100;

// The module's directory to search and the directory to return to (bld_file_menu);
// the module's start-up fills both. They hold the host's longest path.
extern char data_path[kDosPathMax];
extern char start_path[kDosPathMax];
// The names of the last bld_file_menu: menu item k stands for entry k - 1.
extern char file_menu_names[kFileMenuNames * kNameEntryBytes];

// The current drive and directory as a path string in buffer (size bytes); 0, or the
// DOS error code of the directory query.
std::int16_t UTL_GET_PATH(char* buffer, std::size_t size = kDosPathMax);
// Makes path current (selecting its drive A to H first); 0, -1 for a refused drive
// letter (nothing changed, no notice), else the DOS error code after the notice
// "*** ERROR SETTING PATH ***".
std::int16_t UTL_SET_PATH(const char* path);
// What UTL_SET_PATH gives for path, with the previous path current again afterwards.
std::int16_t UTL_CHECK_PATH(const char* path);
// The names of the current directory that match an 8.3 pattern ('?' any character),
// at most maximum of them, into list; their number.
std::int16_t UTL_DIR_SEARCH(const char* pattern, char* list, std::int16_t maximum);
// The names with this extension (".CRY"); their number, 0 also on error.
std::int16_t FIND_FILE_EXT(const char* extension, char* list, std::int16_t maximum);
// A shown host menu of the names in data_path with this extension (at most maximum,
// into file_menu_names); its handle, 0 on failure. *count receives the number found.
std::int16_t bld_file_menu(const char* extension, std::int16_t* count, std::int16_t maximum);
