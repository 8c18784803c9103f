// Sets and growable arrays in host memory, and the small string helpers that the
// table readers share. A set over 0..N - 1 is a block of 16-bit words: N, then
// W = (N - 1) / 16 + 1 words of membership bits, element e at bit e % 16 (bit 0 the
// least significant) of word e / 16 + 1. The arrays carry no header: the caller keeps
// their counts.
#pragma once

#include <cstdint>

#include "lib/far_ptr.h"

using UTL_SET = molwb::FarPtr<std::uint16_t>;

// A new empty set over 0..n - 1 (host request 1); null on failure.
UTL_SET UTL_SET_CREATE(std::int16_t n);
// Frees the set (host request 3); 1.
std::int16_t UTL_SET_FREE(UTL_SET set);
// Every element 0..N - 1 becomes a member.
void UTL_SET_FILL(UTL_SET set);
// 1 when e was in range (it is no member afterwards); 0 with OUT_RANGE otherwise.
std::int16_t UTL_SET_DELETE(UTL_SET set, std::int16_t e);
std::int16_t UTL_SET_COUNT(UTL_SET set);
// The smallest member, -1 when the set is empty.
std::int16_t UTL_SET_FIRST(UTL_SET set);
// The smallest member above e (the first for a negative e), -1 when there is none.
std::int16_t UTL_SET_NEXT(UTL_SET set, std::int16_t e);

// A new zero-filled array of count + extra elements (host request 2) that holds the
// old ones; the old array is freed. Null with NO_MEMORY on failure, the old array
// then kept as it was.
molwb::FarPtr<std::int16_t> INT_ENLARGE_ARRAY(molwb::FarPtr<std::int16_t> array, std::int16_t count,
                                              std::int16_t extra);
// The same for bytes, with a NUL at index count; an extra below 1 still gets room for
// that NUL.
molwb::FarPtr<char> CHAR_ENLARGE_ARRAY(molwb::FarPtr<char> array, std::int16_t count,
                                       std::int16_t extra);

// A copy of s in host memory (host request 2), null with NO_MEMORY on failure.
molwb::FarPtr<char> UTL_STR_SAVE(const char* s);
// Cuts trailing blanks (only character 32) in place; index of the last non-blank, -1
// when there is none.
std::int16_t UTL_STR_TRIM(char* s);
