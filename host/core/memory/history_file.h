// The undo history kept beside a session file, so that a reopened session (after a
// clean stop or a crash of the host) undoes and redoes as before: records appended to
// one of two files (SESSION.history0 and SESSION.history1) that mirror UndoHistory's
// operations, each carrying one point (the arena's used part, its block set, the
// host's state and the step's name). A point's arena is written as the pages that
// differ from the previous record's point (the first whole, all-zero pages left out)
// and its block sets and state text as what changed, so a step costs what it changed, not the
// session's size. The session file's control page names the live file, its
// generation and how many records count (one store after a record is written); the
// history is rewritten into the other file (live points only), then switched to with
// one store. An undo or redo is marked in the control page until host memory holds
// it: a session whose host went down in between is put back as it was before it. A
// history that does not check out is dropped, never the session.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/memory/arena_layout.h"

namespace molwb {

class SessionFile;

class HistoryFile {
 public:
  // What a record does to the history's two stacks: take (a new point on the undo
  // stack, the redo stack emptied), undo (the top of the undo stack goes, the point
  // on the redo stack), redo (the other way), and, from a rewrite only, a point put
  // straight on the redo stack. Each then drops `dropped` points, oldest first.
  enum class Op : std::uint32_t { kTake = 1, kUndo = 2, kRedo = 3, kPushRedo = 4 };

  // A point as written and as read back (views valid during the call only).
  struct Point {
    const std::uint8_t* bytes = nullptr;  // from the arena's first address
    std::uint32_t length = 0;
    const arena::Blocks* blocks = nullptr;
    std::string_view state;  // the host's state, as JSON text
    const std::set<std::uint32_t>* host_blocks = nullptr;
    std::string_view name;
    std::uint64_t record_bytes = 0;  // of the record read
  };
  // Takes one record; false when it does not fit the history so far.
  using Replay = std::function<bool(Op, std::uint32_t dropped, const Point&)>;

  // The history of the session in `session` (arena of arena_size bytes): with `keep`,
  // the records it holds are handed to replay in order; without, or when the session
  // names none, a new empty history is started. `problem` is set to why a history was
  // dropped (replay may have been handed a part of it: its receiver starts again).
  // When the last record is an undo or redo that host memory may not hold yet (a host
  // killed in between), it is not replayed: `unfinished` is handed its point, the
  // state to put back, and the record stays until drop_unfinished().
  HistoryFile(SessionFile& session, std::uint32_t arena_size, bool keep, const Replay& replay,
              const std::function<void(const Point&)>& unfinished, std::string& problem);
  ~HistoryFile();
  HistoryFile(const HistoryFile&) = delete;
  HistoryFile& operator=(const HistoryFile&) = delete;

  // Appends one record and counts it; false (the history left as it was before the
  // record) when the file cannot be written.
  bool append(Op op, std::uint32_t dropped, const Point& p);
  // Around putting host memory back after an undo or redo record: until restored(),
  // a reopened session takes the record back (host memory as it was before it).
  void restoring();
  void restored();
  // Drops the record an unfinished undo or redo left, its point put back.
  void drop_unfinished();
  // Writes the points (undo stack oldest first, then the redo stack, the next redo
  // last) into the idle file and switches to it; false when it cannot be written
  // (the old history stands).
  // record_bytes gets each point's record size, in the same order.
  bool rewrite(const std::vector<Point>& undo, const std::vector<Point>& redo,
               std::vector<std::uint64_t>& record_bytes);
  // Bytes of records in the live file, and of the last record written (to weigh what
  // a rewrite would save).
  std::uint64_t bytes() const { return end_ - kFileHead; }
  std::uint64_t last_record_bytes() const { return last_record_; }
  // The arena bytes the last point holds that are not all zero: what a rewrite writes
  // whole.
  std::uint64_t whole_bytes() const;
  // Bytes written since open, for the benchmarks.
  std::uint64_t bytes_written() const { return written_; }

  static std::string path_of(const std::string& session_path, int k);
  static constexpr std::uint64_t kFileHead = 64;

 private:
  struct Shadow {
    std::vector<std::uint8_t> bytes;
    arena::Blocks blocks;
    std::set<std::uint32_t> host_blocks;
    std::string state;
  };
  bool open_file(int k, bool truncate);
  std::string replay_file(std::uint64_t count, const Replay& replay,
                          const std::function<void(const Point&)>* unfinished);
  // Encodes p against shadow (which then holds p) as the record numbered seq.
  std::vector<std::uint8_t> encode(Op op, std::uint32_t dropped, const Point& p, std::uint64_t seq,
                                   std::uint64_t generation, Shadow& shadow) const;
  bool start(int k, std::uint64_t generation, int fd, Shadow& shadow);

  SessionFile& session_;
  std::uint32_t arena_size_;
  std::string path_;
  int fd_ = -1;
  int active_ = 0;
  std::uint64_t id_ = 0, generation_ = 0, count_ = 0, end_ = kFileHead, last_record_ = 0;
  std::uint64_t written_ = 0;
  bool unfinished_ = false;  // the record past count_ is an unfinished undo or redo
  Shadow shadow_;
};

}  // namespace molwb
