#include "lib/fields.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {
constexpr int kLineChars = 132;

// Copies at most n characters of src (stopping at a NUL) into a terminated buffer.
void copy_field(const char* src, std::int16_t n, char (&buf)[kLineChars]) {
  int w = n < 0 ? 0 : n > kLineChars - 1 ? kLineChars - 1 : n;
  int i = 0;
  for (; i < w && src[i] != '\0'; ++i) buf[i] = src[i];
  buf[i] = '\0';
}
}  // namespace

std::int16_t UTL_READ_LINE(char* buf, std::int16_t n, std::FILE* file) {
  if (n <= 0) return 0;
  // A line holding a NUL or other control bytes is no text: the file is not one of
  // ours, and reading it counts as a read error.
  auto is_binary = [](int c) {
    return c == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v');
  };
  char line[kLineChars + 1];
  int len = 0, c = 0;
  bool binary = false;
  while (len < kLineChars && (c = std::fgetc(file)) != EOF) {
    binary |= is_binary(c);
    line[len++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (len == 0) return 0;
  line[len] = '\0';
  // The rest of an over-long line is no line of its own: only its start is looked at.
  if (len == kLineChars && line[len - 1] != '\n')
    while ((c = std::fgetc(file)) != EOF && c != '\n') binary |= is_binary(c);
  if (binary) return 0;
  std::size_t copy = static_cast<std::size_t>(len) + 1 < static_cast<std::size_t>(n)
                         ? static_cast<std::size_t>(len) + 1
                         : static_cast<std::size_t>(n);
  std::memcpy(buf, line, copy);
  buf[n - 1] = '\0';
  return 1;
}

std::int16_t UTL_GET_FIELD(const char* src, std::int16_t n, char* dst) {
  int i = 0;
  for (; i < n && src[i] != '\0' && src[i] != '\n'; ++i) dst[i] = src[i];
  std::int16_t full = i == n ? 1 : 0;
  for (; i < n; ++i) dst[i] = ' ';
  dst[n < 0 ? 0 : n] = '\0';
  return full;
}

std::int16_t UTL_GET_INT(const char* src, std::int16_t n, std::int16_t* out) {
  char buf[kLineChars];
  copy_field(src, n, buf);
  // As "%d" would read it, without its undefined overflow: a number out of range
  // keeps its low 16 bits, as a 16-bit int does.
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(buf, &end, 10);
  if (end != buf) {
    if (errno == ERANGE) v = v < 0 ? LONG_MIN : LONG_MAX;
    *out = static_cast<std::int16_t>(static_cast<unsigned long>(v) & 0xFFFFu);
    return 1;
  }
  *out = 0;
  return 0;
}

std::int16_t UTL_GET_FLOAT(const char* src, std::int16_t n, float* out) {
  char buf[kLineChars];
  copy_field(src, n, buf);
  float v = 0.0f;
  // "inf", "nan" and numbers beyond float range are no coordinates.
  if (std::sscanf(buf, "%f", &v) == 1 && std::isfinite(v)) {
    *out = v;
    return 1;
  }
  *out = 0.0f;
  return 0;
}

void UTL_STR_UPPER(const char* src, char* dst) {
  std::size_t i = 0;
  for (; src[i] != '\0'; ++i) {
    char c = src[i];
    dst[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  dst[i] = '\0';
}
