// Host memory: one shared arena of bytes with 32-bit addresses (a memfd, or a session
// file, mapped MAP_SHARED so that a module process maps the same bytes), and the
// allocator behind host requests 1, 2 and 3. The allocator's bookkeeping lives in the
// host process, out of the modules' reach, so a module that overruns a block cannot
// corrupt it. In a session file it is also kept past the end of the arena, where
// modules do not map, as a journal of allocations and frees, so that the arena and
// its block set survive a restart or a crash of the host.
//
// Session file layout (all little-endian; T = arena size rounded up to a page):
//   [0, 4096)            header (SessionHeader): magic, version, sizes, the host's roots
//   [4096, arena size)   the arena's blocks
//   [T, T + 4096)        control words, each sealed with its own 16-bit check: which
//                        journal area is live, each area's entry count, which state
//                        slot is live
//   2 state slots        the host's own state (HostCore's tables), written whole into
//                        the idle slot, then switched to with one store
//   2 journal areas      8-byte entries, one per alloc or free, each written with one
//                        store and carrying a check chained over every entry before it;
//                        a full area is compacted into the other (the live blocks only),
//                        then switched to with one store
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace molwb {

class HostMemory {
 public:
  static constexpr std::uint32_t kFirstAddress = 4096;  // the first page is never handed out
  static constexpr std::uint32_t kAlign = 16;
  static constexpr std::uint32_t kStateSlotBytes = 1u << 20;

  // Maps an arena of size bytes; throws std::runtime_error when it cannot.
  explicit HostMemory(std::uint32_t size);
  // Host memory in a session file: reopened when the file holds a session (its own
  // size then applies), made with size bytes when the file is new or empty. A file
  // that is corrupt, foreign or held by another host is refused with a
  // std::runtime_error naming it, and left as it was.
  HostMemory(std::uint32_t size, const std::string& session_file);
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
  const std::map<std::uint32_t, std::uint32_t>& blocks() const { return live_; }
  // The end of the highest live block: what lies above it is free.
  std::uint32_t used_end() const;

  // ---- session file
  bool persistent() const { return session_ != nullptr; }
  // True when the session file held a session at open.
  bool reopened() const { return reopened_; }
  const std::string& session_path() const;
  // The host's records, kept in the header: 0 the communication area, 1 the window
  // record. Set once when the session is made.
  std::uint32_t root(int k) const;
  void set_roots(std::uint32_t comm, std::uint32_t window_info);
  // The host's own state as last saved (empty for a new session), and a new one.
  std::string saved_state() const;
  // False when it does not fit a state slot.
  bool save_state(std::string_view state);
  // Rewrites the header from the host's copy when a module has written over it.
  void check_header();

  // ---- copies for undo: the used part of the arena and the block set
  struct Copy {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::uint32_t length = 0, capacity = 0;  // bytes from kFirstAddress
    std::map<std::uint32_t, std::uint32_t> live;
  };
  void copy_to(Copy& copy) const;
  // Puts the arena's used part and block set back as the copy holds them.
  void restore(const Copy& copy);

  // Offsets in a session file of an arena of this size (for tests and tools).
  struct Layout {
    std::uint64_t control, state[2], journal[2], file_size;
    std::uint32_t journal_entries;
  };
  static Layout layout_for(std::uint32_t arena_size);

 private:
  struct Session;

  void insert_free(std::uint32_t addr, std::uint32_t n);
  void erase_free(std::map<std::uint32_t, std::uint32_t>::iterator it);
  void rebuild_free();
  // Takes [addr, addr + n) out of the free run that holds it; false when none does.
  bool claim(std::uint32_t addr, std::uint32_t n);
  bool release(std::uint32_t addr);
  void map_arena(std::uint32_t size);
  void open_session(std::uint32_t size, const std::string& path);
  void create_session(std::uint32_t size);
  void validate_and_load();  // throws, writing nothing, when the file is not sound
  void journal(std::uint32_t addr, std::uint32_t n);
  void compact();

  int fd_ = -1;
  std::uint8_t* base_ = nullptr;
  std::uint32_t size_ = 0;
  std::map<std::uint32_t, std::uint32_t> live_;                     // address -> size
  std::map<std::uint32_t, std::uint32_t> free_by_addr_;             // address -> size
  std::set<std::pair<std::uint32_t, std::uint32_t>> free_by_size_;  // (size, address)
  std::unique_ptr<Session> session_;
  bool reopened_ = false;
};

}  // namespace molwb
