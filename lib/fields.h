// Field readers for the fixed-column text files (molecule files, the geometry
// definition table): a line reader, a padded field copy, integer and real fields
// where an unreadable number counts as 0, and the upper-case copy for type names.
#pragma once

#include <cstdint>
#include <cstdio>

// Reads one line (at most 132 characters) and copies at most n bytes of it into buf,
// with a NUL in buf[n - 1]; nonzero when a line was read.
std::int16_t UTL_READ_LINE(char* buf, std::int16_t n, std::FILE* file);
// Copies up to n characters (stopping at a newline or NUL), pads with blanks to n and
// terminates; dst needs n + 1 bytes. 1 when n characters came from src.
std::int16_t UTL_GET_FIELD(const char* src, std::int16_t n, char* dst);
// "%d" / "%f" of at most n characters of src (n <= 131); 1 when a number was read.
std::int16_t UTL_GET_INT(const char* src, std::int16_t n, std::int16_t* out);
std::int16_t UTL_GET_FLOAT(const char* src, std::int16_t n, float* out);
// Copies src up to its NUL with a-z made A-Z; dst may be src.
void UTL_STR_UPPER(const char* src, char* dst);
