// The session file: host memory kept in files, so that the arena and its block set
// survive a restart or a crash of the host. The arena's bytes are in a file of their
// own beside the session file, the only one handed to modules; the session file holds
// the header and the host's bookkeeping, out of the modules' reach: a journal of
// allocations and frees and two slots of the host's own state.
//
// The arena file, "<session file>.arena": the arena at its own addresses, arena size
// bytes long; its first page holds no block (modules map it read-only).
//
// The session file (all little-endian; T = arena size rounded up to a page):
//   [0, 4096)            header (SessionHeader): magic, version, sizes, the host's roots
//   [4096, T)            reserved, a hole (where a file of version 1 held the arena)
//   [T, T + 4096)        control words, each sealed with its own 16-bit check: which
//                        journal area is live, each area's entry count, which state
//                        slot is live; at T + 64 a copy of the header, from which a
//                        file whose first page is damaged is opened;
//                        at T + 128 the words that name the undo history kept
//                        beside the file (history_file.h)
//   2 state slots        the host's own state (HostCore's tables), written whole into
//                        the idle slot, then switched to with one store
//   2 journal areas      8-byte entries, one per alloc or free, each written with one
//                        store and carrying a check chained over every entry before it;
//                        a full area is compacted into the other (the live blocks only),
//                        then switched to with one store
//
// A file of version 1 (the arena in the session file, at its own offsets) is opened by
// copying its arena into a new arena file, renamed into place, then switching the
// header to version 2: a host killed at any point leaves a file of either version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/host_error.h"
#include "host/core/memory/arena_layout.h"

namespace molwb {

class SessionFile {
 public:
  static constexpr std::uint32_t kStateSlotBytes = 1u << 20;
  // The longest state a slot holds (its record before the text takes 24 bytes).
  static constexpr std::uint32_t kStateTextMax = kStateSlotBytes - 24;
  using Blocks = arena::Blocks;

  // Offsets in a session file of an arena of this size (for tests and tools).
  struct Layout {
    std::uint64_t control, state[2], journal[2], file_size;
    std::uint32_t journal_entries;
  };
  static Layout layout_for(std::uint32_t arena_size);

  // The arena file of the session file at path.
  static std::string arena_path_for(const std::string& path) { return path + ".arena"; }

  // Opens the session in path and its arena file, or makes both, of an arena of
  // arena_size bytes, when the session file is new or empty. A session file that is
  // corrupt, foreign or held by another host, or whose arena file is missing or short, is
  // refused with a HostError naming it, and both files are left as they were.
  SessionFile(const std::string& path, std::uint32_t arena_size);
  ~SessionFile();
  SessionFile(const SessionFile&) = delete;
  SessionFile& operator=(const SessionFile&) = delete;

  // The arena file, to be mapped MAP_SHARED from offset 0 for arena_size() bytes.
  int fd() const { return arena_fd_; }
  std::uint32_t arena_size() const;
  const std::string& path() const { return path_; }
  const std::string& arena_path() const { return arena_path_; }
  // True when the file held a session at open; its blocks are then those the journal
  // gives (taken once by the allocator).
  bool reopened() const { return reopened_; }
  Blocks take_blocks() { return std::move(blocks_); }

  // One alloc (size n) or free (n 0); the allocator's block set, which already holds
  // the change, is what a full journal is compacted to.
  void record(std::uint32_t addr, std::uint32_t n, const Blocks& live);
  // Rewrites the journal as the live blocks only (after the arena was put back whole).
  void compact(const Blocks& live);

  // The host's records, kept in the header: 0 the communication area, 1 the window
  // record. Set once when the session is made.
  std::uint32_t root(int k) const;
  void set_roots(std::uint32_t comm, std::uint32_t window_info);
  // The host's own state as last saved (empty for a new session), and a new one;
  // false when it does not fit a state slot.
  std::string saved_state() const;
  bool save_state(std::string_view state);
  // The undo history kept beside this file (history_file.h): the id that ties it to
  // this session, which of its two files is live, that file's generation and how many
  // of its records count; nullopt when the file names none (a new session, or one
  // made by a host of format version 1, or whose words do not check out: damaged is
  // then set).
  struct HistoryMark {
    std::uint64_t id = 0, generation = 0, count = 0;
    int file = 0;
  };
  std::optional<HistoryMark> history_mark(bool* damaged = nullptr) const;
  // Names a history: its id and its file's count first, then, with one store, the
  // file and generation (until then the history named before stands).
  void mark_history(const HistoryMark& m);
  // The live history file's record count, with one store.
  void count_history(std::uint64_t count);
  // Names no history (one store): a reopened session starts with none.
  void forget_history();
  // The live history file's record (its number) whose undo or redo host memory may not
  // hold yet: set after the record is counted, cleared once memory and the host's
  // state hold what it did; 0 for none.
  std::uint64_t history_pending() const;
  void set_history_pending(std::uint64_t record);
  // Writes the bookkeeping through to the file (the arena is its mapper's to flush).
  void flush();

 private:
  struct __attribute__((packed)) Header {
    char magic[8];
    std::uint32_t version;
    std::uint32_t arena_size;
    std::uint32_t journal_entries;
    std::uint32_t state_slot_bytes;
    std::uint32_t comm;
    std::uint32_t window_info;
    std::uint64_t check;  // of the bytes before it
  };
  static_assert(sizeof(Header) == 40 && offsetof(Header, check) == 32);
  struct Control;
  struct StateSlot;
  struct HistoryWords;

  // Magic, a version this host opens, and the check.
  static bool header_sound(const Header& h);
  // The header's copy in the control page, for a file whose first page is damaged.
  std::optional<Header> header_copy(std::uint64_t file_size) const;
  void create(std::uint32_t arena_size);
  // Throws, writing nothing, when the file is not sound; the version it holds.
  std::uint32_t validate_and_load();
  // The arena file of a sound session file, opened, locked and checked (throws, writing
  // nothing, when it is missing or short); for a file of version 1 it is made first.
  void open_arena(std::uint32_t version);
  void lock_arena();
  // Copies a version 1 file's arena into a new arena file, renamed into place.
  void move_arena_out();
  // The arena size of a file cut short while it was made (its header page still all
  // zero, its length that of a new file); 0 for any other file.
  std::uint32_t cut_at_birth(std::uint64_t file_size, std::uint32_t wanted) const;
  static std::uint32_t smallest_arena_of(std::uint64_t file_size);
  bool map_trailer();
  HostError refuse(const std::string& why) const;
  HostError refuse_arena(const std::string& why) const;
  std::uint8_t* at(std::uint64_t file_offset) const {
    return trailer_ + (file_offset - lay_.control);
  }
  StateSlot* slot(int k) const;
  void write_header();

  std::string path_, arena_path_;
  int fd_ = -1, arena_fd_ = -1;
  Header header_{};
  Layout lay_{};
  std::uint8_t* trailer_ = nullptr;
  std::size_t trailer_bytes_ = 0;
  Control* control_ = nullptr;
  HistoryWords* history_ = nullptr;
  std::uint64_t* area_[2] = {};
  int active_ = 0;
  std::uint64_t generation_ = 0, chain_ = 0;
  std::uint32_t count_ = 0;
  int state_active_ = 0;
  std::uint64_t state_generation_ = 0;
  bool reopened_ = false;
  bool count_behind_ = false;  // the journal holds one entry more than its count says
  Blocks blocks_;
};

}  // namespace molwb
