// The molecule file reader: a fixed-column text file (fragment and group files) read
// into a new molecule of the molecule store. On any failure the error stays on the
// error stack and the store is left as it was.
#pragma once

#include <cstdint>

// Reads the file (in the current directory) into a new molecule named after the file
// up to its first "."; the id of the molecule, or 0 on failure (NO_ATYPES,
// FILE_OPEN_ERROR, FILE_EOF, or the error of a lookup or of the store).
std::int16_t PC_EFILE_READ_MOL(const char* file_name);
