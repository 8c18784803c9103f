// The atom record reader of crystal/record_reader.h. A plain number is an optional
// sign, digits with an optional point (at least one digit), and an optional exponent
// with digits: scanf's %f takes exactly such a token whole and converts it with
// strtof, so converting the token as strtof does gives the same value.
#include "crystal/record_reader.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool plain_number(const char* s, std::size_t n) {
  std::size_t i = 0;
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  for (; i < n && is_digit(s[i]); ++i) ++digits;
  if (i < n && s[i] == '.')
    for (++i; i < n && is_digit(s[i]); ++i) ++digits;
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent = 0;
    for (; i < n && is_digit(s[i]); ++i) ++exponent;
    if (exponent == 0) return false;
  }
  return i == n;
}

constexpr std::size_t kLongestToken = 64;

// A plain number's value as strtof gives it. Both round correctly to the nearest
// float, so from_chars, which needs no copy and no locale, gives the same value; it
// takes no '+' and leaves a value out of range alone, and such tokens go to strtof.
float to_float(const char* first, const char* last) {
  const char* from = *first == '+' ? first + 1 : first;
  float v = 0.0f;
  const auto [end, ec] = std::from_chars(from, last, v);
  if (ec == std::errc() && end == last) return v;
  char token[kLongestToken];
  std::memcpy(token, first, static_cast<std::size_t>(last - first));
  token[last - first] = '\0';
  return std::strtof(token, nullptr);
}

bool finite(const VEC3& f) {
  return std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.z);
}

}  // namespace

bool scan_atom_record(std::FILE* file, char word[8], VEC3* f) {
  if (std::fscanf(file, "%7s", word) != 1) return false;
  if (std::fscanf(file, "%*[^ \t\n\v\f\r]") == EOF) return false;
  float x, y, z;  // the record is packed: no pointers into it
  const int read = std::fscanf(file, "%f %f %f", &x, &y, &z);
  if (read >= 1) f->x = x;
  if (read >= 2) f->y = y;
  if (read >= 3) f->z = z;
  return read == 3 && finite(*f);
}

AtomRecordReader::AtomRecordReader(std::FILE* file) : file_(file) {
  start_ = std::ftell(file);
  if (start_ < 0) return;  // the stream functions read it all
  char buf[1 << 16];
  for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, file)) > 0;) text_.append(buf, got);
  whole_ = !std::ferror(file);
}

bool AtomRecordReader::plain_record(char word[8], VEC3* f) {
  const char* s = text_.data();
  const std::size_t end = text_.size();
  std::size_t p = pos_;
  while (p < end && is_space(s[p])) ++p;
  std::size_t q = p;
  while (q < end && !is_space(s[q])) ++q;
  // A word at the very end is a record cut short; let the stream functions say so.
  if (q == p || q == end) return false;
  const std::size_t kept = q - p < 7 ? q - p : 7;
  std::memcpy(word, s + p, kept);
  word[kept] = '\0';
  float v[3];
  for (float& x : v) {
    while (q < end && is_space(s[q])) ++q;
    std::size_t r = q;
    while (r < end && !is_space(s[r])) ++r;
    if (r == q || r - q >= kLongestToken || !plain_number(s + q, r - q)) return false;
    x = to_float(s + q, s + r);
    q = r;
  }
  *f = VEC3{v[0], v[1], v[2]};
  pos_ = q;
  return true;
}

bool AtomRecordReader::next(char word[8], VEC3* f) {
  if (whole_ && plain_record(word, f)) return finite(*f);
  if (whole_ && std::fseek(file_, start_ + static_cast<long>(pos_), SEEK_SET) != 0) whole_ = false;
  const bool read = scan_atom_record(file_, word, f);
  if (whole_) {
    const long at = std::ftell(file_);
    if (at < start_)
      whole_ = false;
    else
      pos_ = static_cast<std::size_t>(at - start_);
  }
  return read;
}
