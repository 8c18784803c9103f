// The checks the session file keeps its words with, so that a word half written, copied
// to the wrong place or changed by a stray write is known: a hash of bytes, a 16-bit seal
// on a 48-bit value, the journal entries' check byte, and one-store reads and writes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace molwb::file_checks {

inline std::uint64_t mix(std::uint64_t x) {
  // The finaliser of MurmurHash3: every input bit reaches every output bit.
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

inline std::uint64_t hash_bytes(const void* p, std::size_t n, std::uint64_t seed) {
  auto* b = static_cast<const std::uint8_t*>(p);
  std::uint64_t h = mix(seed ^ n);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, b + i, 8);
    h = mix(h ^ w);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, b + i, n - i);
  return mix(h ^ tail ^ 0x80);
}

inline std::uint64_t seal(std::uint64_t v, std::uint64_t salt) {
  return v << 16 | (mix(v ^ salt) & 0xFFFF);
}

inline bool unseal(std::uint64_t w, std::uint64_t salt, std::uint64_t& v) {
  v = w >> 16;
  return (mix(v ^ salt) & 0xFFFF) == (w & 0xFFFF);
}

inline std::uint64_t load(const std::uint64_t& w) {
  return std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(w))
      .load(std::memory_order_relaxed);
}
inline void store(std::uint64_t& w, std::uint64_t v) {
  std::atomic_ref<std::uint64_t>(w).store(v, std::memory_order_release);
}

// A journal entry: address / 16 in bits 0-27, size / 16 in bits 28-55 (0: a free),
// and a check byte: the XOR of the other seven bytes, which catches any one changed
// byte, with the low byte of the chain over every entry before it.
inline constexpr std::uint64_t kEntryData = (1ull << 56) - 1;
inline std::uint8_t xor7(std::uint64_t data) {
  std::uint8_t x = 0;
  for (int i = 0; i < 7; ++i) x ^= static_cast<std::uint8_t>(data >> (8 * i));
  return x;
}
inline std::uint64_t entry_of(std::uint64_t data, std::uint64_t chain) {
  return data | std::uint64_t(xor7(data) ^ static_cast<std::uint8_t>(chain)) << 56;
}

}  // namespace molwb::file_checks
