// Host memory: one shared arena of bytes with 32-bit addresses (a memfd, or a session's
// arena file, mapped MAP_SHARED so that a module process maps the same bytes), and the
// allocator behind host requests 1, 2 and 3. The allocator's bookkeeping lives in the
// host process, out of the modules' reach, so a module that overruns a block cannot
// corrupt it. With a session file (session_file.h) every alloc and free is journalled
// there, so that the arena and its block set survive a restart or a crash of the host.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "host/core/memory/arena_layout.h"
#include "host/core/memory/session_file.h"
#include "lib/far_ptr.h"

namespace molwb {

class HostMemory {
 public:
  static constexpr std::uint32_t kFirstAddress = arena::kFirstAddress;
  static constexpr std::uint32_t kAlign = arena::kAlign;
  using Blocks = arena::Blocks;
  // Offsets of the session file that holds an arena of a size.
  using Layout = SessionFile::Layout;
  static Layout layout_for(std::uint32_t arena_size) { return SessionFile::layout_for(arena_size); }

  // Maps an arena of size bytes; throws HostError when it cannot.
  explicit HostMemory(std::uint32_t size);
  // Host memory in a session file: reopened when the file holds a session (its own
  // size then applies), made with size bytes when the file is new or empty. A file
  // that is corrupt, foreign or held by another host is refused with a
  // HostError naming it, and left as it was.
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
  const Blocks& blocks() const { return live_; }
  // The end of the highest live block: what lies above it is free.
  std::uint32_t used_end() const;
  // Takes this block set as it stands, the bytes being already in place (undo).
  void replace_blocks(const Blocks& live);
  // Told of each block freed, and of a block set put back (address 0: every block).
  void watch_frees(std::function<void(std::uint32_t)> watch) { free_watch_ = std::move(watch); }

  // The NUL-terminated text at addr as it stands (valid until it changes), at most max
  // bytes; nullopt for 0 or an address outside the arena.
  std::optional<std::string_view> text_view(std::uint32_t addr, std::size_t max) const;

  // The session file, null for memory only.
  SessionFile* session() const { return session_.get(); }
  bool persistent() const { return session_ != nullptr; }
  // True when the session file held a session at open.
  bool reopened() const { return session_ && session_->reopened(); }
  // The session's arena file (the one file of the session a module is given), empty
  // for memory only.
  const std::string& arena_path() const;
  // Gives a session's arena file its length back when a module cut it short (the pages
  // cut read as zeros); after every module run and before the file is closed.
  void keep_length();

 private:
  void insert_free(std::uint32_t addr, std::uint32_t n);
  void erase_free(std::map<std::uint32_t, std::uint32_t>::iterator it);
  void rebuild_free();
  void map_arena(std::uint32_t size);

  int fd_ = -1;  // the memfd, or the session's arena file
  std::uint8_t* base_ = nullptr;
  std::uint32_t size_ = 0;
  Blocks live_;                                                     // address -> size
  std::map<std::uint32_t, std::uint32_t> free_by_addr_;             // address -> size
  std::set<std::pair<std::uint32_t, std::uint32_t>> free_by_size_;  // (size, address)
  std::unique_ptr<SessionFile> session_;
  std::function<void(std::uint32_t)> free_watch_;
};

}  // namespace molwb
