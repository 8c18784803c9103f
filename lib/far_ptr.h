// Host memory as this process sees it, and the typed far pointer that reaches it.
// A far pointer is a 32-bit arena address (0 is null); the arena is mapped at a
// different base in every process, so records hold addresses, never raw pointers.
// Every access to a shared record goes through FarPtr, which checks the bounds.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

static_assert(std::endian::native == std::endian::little, "shared records are little-endian");

namespace molwb {

// The mapping of host memory in this process: set by the host when it creates the
// arena, and by a module when it attaches to its host.
struct ArenaView {
  std::uint8_t* base = nullptr;
  std::uint32_t size = 0;
};

ArenaView& arena_view();

// The first page of host memory is never handed out: with a session file it holds the
// file's header. An address inside it is as null as 0, for reads and for answers.
constexpr std::uint32_t kArenaFirstAddress = 4096;

// Bytes [addr, addr + len) of host memory, or nullptr when null, in the first page or
// out of bounds.
inline std::uint8_t* arena_bytes(std::uint32_t addr, std::uint32_t len) {
  const ArenaView& v = arena_view();
  if (addr < kArenaFirstAddress || v.base == nullptr || addr > v.size || len > v.size - addr)
    return nullptr;
  return v.base + addr;
}

// The address `hops` links on along a chain of blocks of block_size bytes whose first
// field is the next block's address; 0 when the chain ends or leaves host memory on
// the way. Appends and lookups walk long chains: this is their inner loop, reading the
// mapping once.
inline std::uint32_t follow_links(std::uint32_t addr, std::uint32_t block_size, std::int64_t hops) {
  const ArenaView& v = arena_view();
  for (; hops > 0 && addr != 0; --hops) {
    if (addr < kArenaFirstAddress || v.base == nullptr || addr > v.size ||
        block_size > v.size - addr)
      return 0;
    std::memcpy(&addr, v.base + addr, sizeof addr);
  }
  return addr;
}

// The arena address of a pointer into this process's mapping; 0 when outside it.
inline std::uint32_t arena_addr_of(const void* p) {
  const ArenaView& v = arena_view();
  auto* b = static_cast<const std::uint8_t*>(p);
  if (v.base == nullptr || b < v.base + kArenaFirstAddress || b >= v.base + v.size) return 0;
  return static_cast<std::uint32_t>(b - v.base);
}

template <typename T>
struct __attribute__((packed)) FarPtr {
  std::uint32_t addr = 0;

  using Ref = std::add_lvalue_reference_t<T>;
  static constexpr std::uint32_t kSize =
      std::is_void_v<T> ? 1 : sizeof(std::conditional_t<std::is_void_v<T>, char, T>);

  constexpr FarPtr() = default;
  constexpr explicit FarPtr(std::uint32_t a) : addr(a) {}

  static FarPtr from(const void* p) { return FarPtr(arena_addr_of(p)); }

  explicit operator bool() const { return addr != 0; }
  bool null() const { return addr == 0; }
  bool operator==(const FarPtr& o) const { return addr == o.addr; }

  // The record, or nullptr when the address is null or the record would run past
  // the end of host memory.
  T* get() const { return reinterpret_cast<T*>(arena_bytes(addr, kSize)); }
  T* operator->() const { return get(); }
  Ref operator*() const { return *get(); }

  // Element i of an array of T that starts here.
  FarPtr at(std::int64_t i) const { return FarPtr(offset_addr(i * kSize)); }
  // A record of another type at a byte offset from this one.
  template <typename U>
  FarPtr<U> field(std::int64_t byte_offset) const {
    return FarPtr<U>(offset_addr(byte_offset));
  }
  template <typename U>
  FarPtr<U> as() const {
    return FarPtr<U>(addr);
  }
  // n bytes from here, or nullptr when they do not lie inside host memory.
  std::uint8_t* bytes(std::uint32_t n) const { return arena_bytes(addr, n); }

 private:
  std::uint32_t offset_addr(std::int64_t off) const {
    if (addr == 0) return 0;
    std::int64_t a = static_cast<std::int64_t>(addr) + off;
    return (a <= 0 || a > 0xFFFFFFFFll) ? 0 : static_cast<std::uint32_t>(a);
  }
};

using FarAddr = FarPtr<void>;

static_assert(sizeof(FarPtr<int>) == 4 && alignof(FarPtr<int>) == 1);
static_assert(std::is_trivially_copyable_v<FarPtr<int>>);

}  // namespace molwb
