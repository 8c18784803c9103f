// Sets and growable arrays in host memory, and the small string helpers that the
// table readers share.
#pragma once

#include <cstdint>

#include "lib/far_ptr.h"

// A copy of s in host memory (host request 2), null with NO_MEMORY on failure.
molwb::FarPtr<char> UTL_STR_SAVE(const char* s);
// Cuts trailing blanks (only character 32) in place; index of the last non-blank, -1
// when there is none.
std::int16_t UTL_STR_TRIM(char* s);
