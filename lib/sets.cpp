#include "lib/sets.h"

#include <cstring>

#include "lib/host_requests.h"
#include "lib/runtime.h"

namespace {

// A set's size and its bit words, or nullptr when the block is not readable.
struct SetView {
  std::uint8_t* bytes = nullptr;
  int n = 0;
  int words = 0;  // W

  std::uint16_t word(int i) const {
    std::uint16_t v;
    std::memcpy(&v, bytes + 2 * i, 2);
    return v;
  }
  void set_word(int i, std::uint16_t v) const { std::memcpy(bytes + 2 * i, &v, 2); }
  bool member(int e) const { return (word(e / 16 + 1) >> (e % 16)) & 1u; }
};

int bit_words(int n) {
  return (n - 1) / 16 + 1;
}

SetView view(UTL_SET set) {
  SetView v;
  std::uint8_t* head = set.bytes(2);
  if (!head) return v;
  std::int16_t n;
  std::memcpy(&n, head, 2);
  if (n < 0) return v;
  int w = bit_words(n);
  v.bytes = set.bytes(static_cast<std::uint32_t>(2 * (w + 1)));
  v.n = n;
  v.words = w;
  return v;
}

// The first member at or above element e, -1 when none.
std::int16_t scan_from(const SetView& v, int e) {
  if (!v.bytes) return -1;
  for (; e < v.n; ++e)
    if (v.member(e)) return static_cast<std::int16_t>(e);
  return -1;
}

// A new zero-filled block of count + extra elements of size bytes with the old
// elements copied in, the old block freed; null when it cannot be made.
molwb::FarAddr enlarge(molwb::FarAddr array, std::int16_t count, std::int16_t extra, int size,
                       const char* trace) {
  int total = count + extra;
  molwb::FarAddr grown;
  if (count >= 0 && extra >= 0 && total <= 0x7FFF)
    grown = HOST_ALLOC_ZERO(static_cast<std::int16_t>(total), static_cast<std::int16_t>(size));
  std::uint8_t* dst = grown.bytes(static_cast<std::uint32_t>(total * size));
  if (!dst) {
    UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NO_MEMORY, trace);
    return {};
  }
  if (count > 0) {
    const std::uint8_t* src = array.bytes(static_cast<std::uint32_t>(count * size));
    if (!src) {
      HOST_FREE(grown);
      UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NULL_PTR, trace);
      return {};
    }
    std::memcpy(dst, src, static_cast<std::size_t>(count * size));
  }
  HOST_FREE(array);
  return grown;
}

}  // namespace

UTL_SET UTL_SET_CREATE(std::int16_t n) {
  // A negative size has no bit words; its fill would overwrite the size itself.
  if (n < 0) {
    UTL_ERROR_SIGNAL(LIB_PC, FAC_SET, SEV_F, ERR_ILLEGAL_VALUE, "UTL_SET_CREATE");
    return {};
  }
  int w = bit_words(n);
  UTL_SET set = HOST_ALLOC(static_cast<std::int16_t>((w + 1) * 2)).as<std::uint16_t>();
  std::uint8_t* bytes = set.bytes(static_cast<std::uint32_t>((w + 1) * 2));
  if (!bytes) {
    // The host request itself leaves no error behind to trace.
    UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NO_MEMORY, "UTL_SET_CREATE");
    return {};
  }
  std::memset(bytes, 0, static_cast<std::size_t>((w + 1) * 2));
  std::memcpy(bytes, &n, 2);
  return set;
}

std::int16_t UTL_SET_FREE(UTL_SET set) {
  HOST_FREE(set.as<void>());
  return 1;
}

void UTL_SET_FILL(UTL_SET set) {
  SetView v = view(set);
  if (!v.bytes) return;
  for (int i = 1; i < v.words; ++i) v.set_word(i, 0xFFFF);
  int rest = v.n % 16;
  v.set_word(v.words, rest == 0 ? 0xFFFF : static_cast<std::uint16_t>((1u << rest) - 1));
}

std::int16_t UTL_SET_DELETE(UTL_SET set, std::int16_t e) {
  SetView v = view(set);
  if (!v.bytes || e < 0 || e > v.n - 1) {
    UTL_ERROR_SIGNAL(LIB_PC, FAC_SET, SEV_F, ERR_OUT_RANGE, "UTL_SET_DELETE");
    return 0;
  }
  int i = e / 16 + 1;
  v.set_word(i, static_cast<std::uint16_t>(v.word(i) & ~(1u << (e % 16))));
  return 1;
}

std::int16_t UTL_SET_COUNT(UTL_SET set) {
  SetView v = view(set);
  std::int16_t count = 0;
  if (!v.bytes) return 0;
  for (int e = 0; e < v.n; ++e)
    if (v.member(e)) ++count;
  return count;
}

std::int16_t UTL_SET_FIRST(UTL_SET set) {
  return scan_from(view(set), 0);
}

std::int16_t UTL_SET_NEXT(UTL_SET set, std::int16_t e) {
  if (e < 0) return UTL_SET_FIRST(set);
  SetView v = view(set);
  if (e >= v.n - 1) return -1;
  return scan_from(v, e + 1);
}

molwb::FarPtr<std::int16_t> INT_ENLARGE_ARRAY(molwb::FarPtr<std::int16_t> array, std::int16_t count,
                                              std::int16_t extra) {
  return enlarge(array.as<void>(), count, extra, 2, "INT_ENLARGE_ARRAY").as<std::int16_t>();
}

molwb::FarPtr<char> CHAR_ENLARGE_ARRAY(molwb::FarPtr<char> array, std::int16_t count,
                                       std::int16_t extra) {
  if (extra < 1) extra = 1;  // room for the NUL at index count
  molwb::FarPtr<char> grown =
      enlarge(array.as<void>(), count, extra, 1, "CHAR_ENLARGE_ARRAY").as<char>();
  if (char* nul = grown.at(count).get()) *nul = '\0';
  return grown;
}

molwb::FarPtr<char> UTL_STR_SAVE(const char* s) {
  if (!s) s = "";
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
