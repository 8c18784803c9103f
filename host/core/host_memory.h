// Host memory: one shared arena of bytes with 32-bit addresses (a memfd mapped
// MAP_SHARED, so that a module process maps the same bytes), and the allocator behind
// host requests 1, 2 and 3. The allocator's bookkeeping lives in the host process,
// out of the modules' reach, so a module that overruns a block cannot corrupt it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace molwb {

class HostMemory {
 public:
  static constexpr std::uint32_t kFirstAddress = 4096;  // the first page is never handed out
  static constexpr std::uint32_t kAlign = 16;

  // Maps an arena of size bytes; throws std::runtime_error when it cannot.
  explicit HostMemory(std::uint32_t size);
  ~HostMemory();
  HostMemory(const HostMemory&) = delete;
  HostMemory& operator=(const HostMemory&) = delete;

  std::uint32_t size() const { return size_; }
  int fd() const { return fd_; }
  std::uint8_t* base() const { return base_; }

  // A block of n bytes (contents undefined), or 0 when none is left.
  std::uint32_t alloc(std::uint64_t n);
  // A zero-filled block of a x b bytes, or 0; the product is checked for overflow.
  std::uint32_t alloc_zero(std::int64_t a, std::int64_t b);
  // Frees a live block; false for anything else (a stale, inner or foreign address).
  bool free(std::uint32_t addr);
  bool live(std::uint32_t addr) const { return live_.count(addr) != 0; }
  // Size of the live block at addr, 0 when there is none.
  std::uint32_t block_size(std::uint32_t addr) const;
  std::uint64_t bytes_free() const;
  std::size_t live_blocks() const { return live_.size(); }

 private:
  void insert_free(std::uint32_t addr, std::uint32_t n);
  void erase_free(std::map<std::uint32_t, std::uint32_t>::iterator it);

  int fd_ = -1;
  std::uint8_t* base_ = nullptr;
  std::uint32_t size_ = 0;
  std::map<std::uint32_t, std::uint32_t> live_;                     // address -> size
  std::map<std::uint32_t, std::uint32_t> free_by_addr_;             // address -> size
  std::set<std::pair<std::uint32_t, std::uint32_t>> free_by_size_;  // (size, address)
};

}  // namespace molwb
