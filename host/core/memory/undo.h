// Undo and redo of the completed steps: a copy of host memory's used part and block
// set, taken before each module run and each host LOAD with the host's own state beside
// it and the step's name. Undo puts the last copy back and keeps the state it replaced
// for redo; a new step drops what could be redone. At most kMaxSteps copies, and no
// more than kMaxBytes of them: the oldest go first. HostCore::snapshot, undo and redo
// take and restore the state. With a session file the history is kept beside it too
// (history_file.h), each operation written before host memory changes, so that a
// reopened session undoes and redoes as before.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/core/memory/history_file.h"
#include "host/core/memory/host_memory.h"

namespace molwb {

struct ArenaCopy {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::uint32_t length = 0, capacity = 0;  // bytes from HostMemory::kFirstAddress
  HostMemory::Blocks live;
};

// Copies the used part of the arena and its block set; the copy's buffer is reused
// when it is large enough.
void copy_arena(const HostMemory& mem, ArenaCopy& copy);
// Puts the arena's used part and block set back as the copy holds them.
void restore_arena(HostMemory& mem, const ArenaCopy& copy);

class UndoHistory {
 public:
  // What a copy holds besides host memory: the host's own state (saved_state.h) and
  // the blocks of its own lists.
  struct Beside {
    nlohmann::ordered_json state;
    std::set<std::uint32_t> host_blocks;
  };

  static constexpr std::size_t kMaxSteps = 100;
  static constexpr std::uint64_t kMaxBytes = 256ull << 20;

  // Takes the copy of the state before the step `name`; what could be redone goes.
  void take(const HostMemory& mem, Beside beside, std::string name);
  bool ready() const { return !undo_.empty(); }
  bool can_redo() const { return !redo_.empty(); }
  // The name of the step undo (redo) would take back (do again); "" when none.
  std::string undo_name() const { return undo_.empty() ? "" : undo_.back()->name; }
  std::string redo_name() const { return redo_.empty() ? "" : redo_.back()->name; }
  std::size_t undo_steps() const { return undo_.size(); }
  // Puts host memory back as it was before the last step, `now` (the state it leaves)
  // kept for redo; what was kept beside the copy. Only when ready().
  Beside put_back(HostMemory& mem, Beside now);
  // Puts host memory back as it was after the step last undone, `now` kept for undo.
  // Only when can_redo().
  Beside put_forward(HostMemory& mem, Beside now);
  // Nothing to put back or do again (a session that takes no copies).
  void forget();

  // Keeps the history in the files beside the session file from now on, first taking
  // what they hold when `keep` (a reopened session). "" or why the history they held
  // was dropped (the session itself is not touched).
  std::string keep_in(SessionFile& session, std::uint32_t arena_size, bool keep);
  // After put_back or put_forward, once the host's state is back too (and saved): until
  // then a reopened session takes the step back.
  void restored();
  // A session whose host went down in the middle of an undo or redo: puts host memory
  // back as it was before it (what its record holds), and gives the host's side.
  std::optional<Beside> put_back_unfinished(HostMemory& mem);
  // Once the host's state is back too: the unfinished step's record goes.
  void drop_unfinished();
  // Why the history stopped being written to its file, once; "" when it was not.
  std::string take_file_problem() { return std::exchange(file_problem_, ""); }
  const HistoryFile* file() const { return file_.get(); }

 private:
  struct Point {
    ArenaCopy memory;
    Beside beside;
    std::string name;
    std::uint64_t record_bytes = 0;  // of the record that wrote it to the history file
  };
  using Points = std::vector<std::unique_ptr<Point>>;
  // Moves the last point of `from` into host memory, the present state going onto `to`.
  Beside swap_in(HostMemory& mem, Beside now, Points& from, Points& to);
  // How many of the oldest points went.
  std::uint32_t keep_within_bounds();
  // Writes the operation that left p on top of its stack to the history file, and
  // rewrites the file when most of it no longer counts.
  void write(HistoryFile::Op op, std::uint32_t dropped, Point& p);
  static std::unique_ptr<Point> point_of(const HistoryFile::Point& r);
  void rewrite_when_mostly_dead();
  bool replay(HistoryFile::Op op, std::uint32_t dropped, const HistoryFile::Point& p);
  void lose_file(const std::string& why);
  Points undo_, redo_;
  std::unique_ptr<Point> spare_;  // a buffer to reuse
  std::unique_ptr<HistoryFile> file_;
  std::unique_ptr<Point> unfinished_;
  std::string file_problem_;
};

}  // namespace molwb
