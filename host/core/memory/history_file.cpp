#include "host/core/memory/history_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>

#include "host/core/memory/file_checks.h"
#include "host/core/memory/session_file.h"

namespace molwb {

namespace {

using namespace file_checks;

constexpr std::uint32_t kPage = 4096;
constexpr char kMagic[8] = {'M', 'O', 'L', 'W', 'B', 'H', 'I', 'S'};
constexpr std::uint32_t kFileVersion = 1;
constexpr std::uint32_t kRecordMagic = 0x5248574d;  // "MWHR"
constexpr std::uint64_t kSaltHead = 0x6869737468656164, kSaltRecord = 0x68697374726563;

struct __attribute__((packed)) FileHead {
  char magic[8];
  std::uint32_t version;
  std::uint32_t arena_size;
  std::uint64_t id;
  std::uint64_t generation;
  std::uint8_t reserved[24];
  std::uint64_t check;  // of the bytes before it
};
static_assert(sizeof(FileHead) == HistoryFile::kFileHead && offsetof(FileHead, check) == 56);

// A record: this head, then its body: the step's name, the host's state (the lengths
// of what it keeps from the start and the end of the previous point's, then the
// bytes between; state_bytes counts those), the host
// blocks that went and came, the arena blocks that went (addresses) and came (address,
// size), the indices of the pages written and the pages (the last one as long as the
// used part reaches).
struct __attribute__((packed)) RecordHead {
  std::uint32_t magic;
  std::uint32_t op;
  std::uint64_t seq;  // 1 for a file's first record
  std::uint32_t dropped;
  std::uint32_t length;
  std::uint32_t name_bytes, state_bytes;
  std::uint32_t host_removed, host_added;
  std::uint32_t blocks_removed, blocks_added;
  std::uint32_t pages;
  std::uint32_t reserved;
  std::uint64_t body_bytes;
  std::uint64_t check;  // of the head before it and the body, seeded with the file's id
};
static_assert(sizeof(RecordHead) == 72 && offsetof(RecordHead, check) == 64);

std::uint64_t record_check(const RecordHead& h, const std::uint8_t* body, std::uint64_t id,
                           std::uint64_t generation) {
  const std::uint64_t seed = mix(id ^ mix(generation ^ kSaltRecord));
  return hash_bytes(body, h.body_bytes, hash_bytes(&h, offsetof(RecordHead, check), seed));
}

std::uint64_t head_check(const FileHead& h) {
  return hash_bytes(&h, offsetof(FileHead, check), kSaltHead);
}

template <class T>
void put(std::vector<std::uint8_t>& out, const T& v) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
  out.insert(out.end(), b, b + sizeof v);
}

void put_bytes(std::vector<std::uint8_t>& out, const void* p, std::size_t n) {
  if (n == 0) return;
  const auto* b = static_cast<const std::uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}

// Reads a record's body in order, refusing to run past its end.
struct Reader {
  const std::uint8_t* at;
  const std::uint8_t* end;
  bool take(void* out, std::size_t n) {
    if (static_cast<std::size_t>(end - at) < n) return false;
    if (n) std::memcpy(out, at, n);
    at += n;
    return true;
  }
  bool view(std::string_view& out, std::size_t n) {
    if (static_cast<std::size_t>(end - at) < n) return false;
    out = std::string_view(reinterpret_cast<const char*>(at), n);
    at += n;
    return true;
  }
};

bool write_all(int fd, const std::uint8_t* p, std::size_t n, std::uint64_t at) {
  while (n > 0) {
    const ssize_t w = pwrite(fd, p, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
    at += static_cast<std::uint64_t>(w);
  }
  return true;
}

bool read_all(int fd, void* out, std::size_t n, std::uint64_t at) {
  auto* p = static_cast<std::uint8_t*>(out);
  while (n > 0) {
    const ssize_t r = pread(fd, p, n, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
    at += static_cast<std::uint64_t>(r);
  }
  return true;
}

std::uint64_t fresh_id() {
  // The session file seals 48 bits.
  std::uint64_t id = 0;
  if (getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id))
    id = mix(static_cast<std::uint64_t>(getpid()) ^ static_cast<std::uint64_t>(time(nullptr)));
  id &= 0xFFFFFFFFFFFFull;
  return id ? id : 1;
}

}  // namespace

std::string HistoryFile::path_of(const std::string& session_path, int k) {
  return session_path + ".history" + std::to_string(k);
}

HistoryFile::HistoryFile(SessionFile& session, std::uint32_t arena_size, bool keep,
                         const Replay& replay, const std::function<void(const Point&)>& unfinished,
                         std::string& problem)
    : session_(session), arena_size_(arena_size), path_(session.path()) {
  bool damaged = false;
  const std::optional<SessionFile::HistoryMark> mark = session.history_mark(&damaged);
  if (keep && damaged) problem = "is named by damaged control words";
  if (keep && mark) {
    id_ = mark->id;
    generation_ = mark->generation;
    active_ = mark->file;
    if (!open_file(active_, false)) {
      problem = "cannot be read (" + path_of(path_, active_) + ": " + std::strerror(errno) + ")";
    } else {
      const bool pending = mark->count > 0 && session.history_pending() == mark->count;
      problem = replay_file(mark->count, replay, pending ? &unfinished : nullptr);
      // Records past the count were written by a host that went down before counting
      // them: they go (the unfinished one once its point is back).
      if (problem.empty() && (unfinished_ || ftruncate(fd_, static_cast<off_t>(end_)) == 0)) return;
      if (problem.empty()) problem = "cannot be written: " + std::string(std::strerror(errno));
      close(fd_);
      fd_ = -1;
    }
  }
  // A new history, in the file the last one did not use (a damaged one is left to be
  // looked at until the next rewrite).
  id_ = fresh_id();
  const int k = mark ? 1 - mark->file : 0;
  shadow_ = Shadow{};
  const std::uint64_t generation = (mark ? mark->generation : 0) + 1;
  if (!open_file(k, true) || !start(k, generation, fd_, shadow_)) {
    if (problem.empty())
      problem = "cannot be written (" + path_of(path_, k) + ": " + std::strerror(errno) + ")";
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    session_.forget_history();
  }
}

HistoryFile::~HistoryFile() {
  if (fd_ >= 0) close(fd_);
}

bool HistoryFile::open_file(int k, bool truncate) {
  if (fd_ >= 0) close(fd_);
  // A history to read must be there; a new one is made.
  fd_ = ::open(path_of(path_, k).c_str(), O_RDWR | O_CLOEXEC | (truncate ? O_CREAT | O_TRUNC : 0),
               0644);
  return fd_ >= 0;
}

// Writes a file's head into fd (an empty file) and names it, with no records, as the
// session's history.
bool HistoryFile::start(int k, std::uint64_t generation, int fd, Shadow& shadow) {
  FileHead h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.version = kFileVersion;
  h.arena_size = arena_size_;
  h.id = id_;
  h.generation = generation;
  h.check = head_check(h);
  if (!write_all(fd, reinterpret_cast<const std::uint8_t*>(&h), sizeof h, 0)) return false;
  written_ += sizeof h;
  shadow = Shadow{};
  active_ = k;
  generation_ = generation;
  count_ = 0;
  end_ = kFileHead;
  last_record_ = 0;
  session_.mark_history({id_, generation_, 0, k});
  return true;
}

std::string HistoryFile::replay_file(std::uint64_t count, const Replay& replay,
                                     const std::function<void(const Point&)>* unfinished) {
  FileHead h{};
  if (!read_all(fd_, &h, sizeof h, 0) || std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 ||
      h.check != head_check(h))
    return "has a damaged head";
  if (h.version != kFileVersion || h.id != id_ || h.generation != generation_ ||
      h.arena_size != arena_size_)
    return "is not the one this session names";
  std::uint64_t at = kFileHead;
  std::vector<std::uint8_t> body;
  std::vector<std::uint32_t> words;
  Shadow before_last;
  for (std::uint64_t seq = 1; seq <= count; ++seq) {
    const std::string which = " (record " + std::to_string(seq) + ")";
    RecordHead r{};
    if (!read_all(fd_, &r, sizeof r, at)) return "is cut short" + which;
    const bool last_unfinished = unfinished && seq == count &&
                                 (r.op == static_cast<std::uint32_t>(Op::kUndo) ||
                                  r.op == static_cast<std::uint32_t>(Op::kRedo));
    // Its point is decoded to be put back; the history goes on from the one before.
    if (last_unfinished) before_last = shadow_;
    if (r.magic != kRecordMagic || r.seq != seq || r.op < 1 || r.op > 4 ||
        r.length > arena_size_ - arena::kFirstAddress || r.body_bytes > (std::uint64_t(1) << 34))
      return "has a damaged record" + which;
    body.resize(r.body_bytes);
    if (!read_all(fd_, body.data(), body.size(), at + sizeof r)) return "is cut short" + which;
    if (r.check != record_check(r, body.data(), id_, generation_))
      return "has a damaged record" + which;

    Reader in{body.data(), body.data() + body.size()};
    std::string_view name, middle;
    std::uint32_t kept[2] = {};
    if (!in.view(name, r.name_bytes) || !in.take(kept, sizeof kept) ||
        !in.view(middle, r.state_bytes) || std::uint64_t(kept[0]) + kept[1] > shadow_.state.size())
      return "has a damaged record" + which;
    shadow_.state = shadow_.state.substr(0, kept[0])
                        .append(middle)
                        .append(shadow_.state, shadow_.state.size() - kept[1], kept[1]);
    const std::string_view state = shadow_.state;
    auto read_words = [&](std::size_t n) {
      words.resize(n);
      return in.take(words.data(), n * 4);
    };
    // What went and came, applied to the previous point's sets.
    if (!read_words(r.host_removed)) return "has a damaged record" + which;
    for (std::uint32_t a : words)
      if (shadow_.host_blocks.erase(a) != 1) return "does not add up" + which;
    if (!read_words(r.host_added)) return "has a damaged record" + which;
    for (std::uint32_t a : words)
      if (!shadow_.host_blocks.insert(a).second) return "does not add up" + which;
    if (!read_words(r.blocks_removed)) return "has a damaged record" + which;
    for (std::uint32_t a : words)
      if (shadow_.blocks.erase(a) != 1) return "does not add up" + which;
    if (!read_words(std::size_t(r.blocks_added) * 2)) return "has a damaged record" + which;
    for (std::size_t i = 0; i < words.size(); i += 2)
      if (!shadow_.blocks.emplace(words[i], words[i + 1]).second) return "does not add up" + which;
    // Every block in the arena past its first page, none over another, the used part
    // reaching the last one's end.
    std::uint64_t next = arena::kFirstAddress;
    for (auto [addr, size] : shadow_.blocks) {
      if (addr < next || size == 0 || size % arena::kAlign != 0 ||
          std::uint64_t(addr) + size > arena_size_)
        return "does not add up" + which;
      next = std::uint64_t(addr) + size;
    }
    if (next - arena::kFirstAddress != r.length) return "does not add up" + which;

    shadow_.bytes.resize(r.length);
    const std::uint32_t pages = (r.length + kPage - 1) / kPage;
    if (r.pages > pages || !read_words(r.pages)) return "has a damaged record" + which;
    std::uint32_t last = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::uint32_t p = words[i];
      if (p >= pages || (i > 0 && p <= last)) return "has a damaged record" + which;
      last = p;
      const std::size_t off = std::size_t(p) * kPage;
      if (!in.take(shadow_.bytes.data() + off, std::min<std::size_t>(kPage, r.length - off)))
        return "has a damaged record" + which;
    }
    if (in.at != in.end) return "has a damaged record" + which;

    Point pt{shadow_.bytes.data(), r.length, &shadow_.blocks,        state,
             &shadow_.host_blocks, name,     sizeof r + r.body_bytes};
    if (last_unfinished) {
      (*unfinished)(pt);
      shadow_ = std::move(before_last);
      unfinished_ = true;
      count_ = count - 1;
      end_ = at;
      return "";
    }
    if (!replay(static_cast<Op>(r.op), r.dropped, pt)) return "does not add up" + which;
    at += sizeof r + r.body_bytes;
    last_record_ = sizeof r + r.body_bytes;
  }
  count_ = count;
  end_ = at;
  return "";
}

namespace {

// What went from `was` and what came into `now` (both sorted): keys of entries gone
// or changed, and the entries new or changed.
template <class Set, class Key, class Emit>
void changes(const Set& was, const Set& now, Key key, std::vector<std::uint32_t>& removed,
             Emit added) {
  auto a = was.begin(), b = now.begin();
  while (a != was.end() || b != now.end()) {
    if (b == now.end() || (a != was.end() && key(*a) < key(*b))) {
      removed.push_back(key(*a++));
    } else if (a == was.end() || key(*b) < key(*a)) {
      added(*b++);
    } else {
      if (!(*a == *b)) {
        removed.push_back(key(*a));
        added(*b);
      }
      ++a;
      ++b;
    }
  }
}

}  // namespace

std::vector<std::uint8_t> HistoryFile::encode(Op op, std::uint32_t dropped, const Point& p,
                                              std::uint64_t seq, std::uint64_t generation,
                                              Shadow& shadow) const {
  RecordHead r{};
  r.magic = kRecordMagic;
  r.op = static_cast<std::uint32_t>(op);
  r.seq = seq;
  r.dropped = dropped;
  r.length = p.length;
  r.name_bytes = static_cast<std::uint32_t>(p.name.size());
  // The state kept from the previous point's start and end.
  const std::string_view was = shadow.state;
  std::uint32_t kept[2] = {};
  const std::size_t most = std::min(was.size(), p.state.size());
  while (kept[0] < most && was[kept[0]] == p.state[kept[0]]) ++kept[0];
  while (kept[0] + kept[1] < most &&
         was[was.size() - 1 - kept[1]] == p.state[p.state.size() - 1 - kept[1]])
    ++kept[1];
  const std::string_view middle = p.state.substr(kept[0], p.state.size() - kept[0] - kept[1]);
  r.state_bytes = static_cast<std::uint32_t>(middle.size());

  std::vector<std::uint32_t> host_removed, host_added, blocks_removed, blocks_added;
  auto self = [](std::uint32_t a) { return a; };
  changes(shadow.host_blocks, *p.host_blocks, self, host_removed,
          [&](std::uint32_t a) { host_added.push_back(a); });
  changes(
      shadow.blocks, *p.blocks, [](const auto& e) { return e.first; }, blocks_removed,
      [&](const auto& e) {
        blocks_added.push_back(e.first);
        blocks_added.push_back(e.second);
      });
  r.host_removed = static_cast<std::uint32_t>(host_removed.size());
  r.host_added = static_cast<std::uint32_t>(host_added.size());
  r.blocks_removed = static_cast<std::uint32_t>(blocks_removed.size());
  r.blocks_added = static_cast<std::uint32_t>(blocks_added.size() / 2);

  // The pages that differ from the previous point's (a part it did not reach reads as
  // zeros, so all-zero pages there are left out). A page no live block reaches holds
  // only free bytes, whose contents do not matter: it is left out as well.
  shadow.bytes.resize(p.length);
  std::vector<std::uint32_t> pages;
  auto block = p.blocks->begin();
  for (std::uint32_t off = 0; off < p.length; off += kPage) {
    const std::size_t n = std::min<std::size_t>(kPage, p.length - off);
    const std::uint64_t from = std::uint64_t(off) + arena::kFirstAddress, to = from + n;
    while (block != p.blocks->end() && std::uint64_t(block->first) + block->second <= from) ++block;
    if (block == p.blocks->end() || block->first >= to) continue;
    if (std::memcmp(p.bytes + off, shadow.bytes.data() + off, n) != 0) {
      pages.push_back(off / kPage);
      std::memcpy(shadow.bytes.data() + off, p.bytes + off, n);
    }
  }
  r.pages = static_cast<std::uint32_t>(pages.size());

  std::vector<std::uint8_t> out;
  out.reserve(sizeof r + p.name.size() + middle.size() + std::size_t(pages.size()) * kPage);
  put(out, r);
  put_bytes(out, p.name.data(), p.name.size());
  put_bytes(out, kept, sizeof kept);
  put_bytes(out, middle.data(), middle.size());
  for (const auto* v : {&host_removed, &host_added, &blocks_removed, &blocks_added, &pages})
    put_bytes(out, v->data(), v->size() * 4);
  for (std::uint32_t pg : pages) {
    const std::size_t off = std::size_t(pg) * kPage;
    put_bytes(out, p.bytes + off, std::min<std::size_t>(kPage, p.length - off));
  }
  auto* head = reinterpret_cast<RecordHead*>(out.data());
  head->body_bytes = out.size() - sizeof r;
  head->check = record_check(*head, out.data() + sizeof r, id_, generation);
  // The shadow takes the changes (a copy of a large block set would cost more).
  for (std::uint32_t a : host_removed) shadow.host_blocks.erase(a);
  shadow.host_blocks.insert(host_added.begin(), host_added.end());
  for (std::uint32_t a : blocks_removed) shadow.blocks.erase(a);
  for (std::size_t i = 0; i < blocks_added.size(); i += 2)
    shadow.blocks.emplace(blocks_added[i], blocks_added[i + 1]);
  shadow.state = p.state;
  return out;
}

bool HistoryFile::append(Op op, std::uint32_t dropped, const Point& p) {
  if (fd_ < 0) return false;
  drop_unfinished();
  const std::vector<std::uint8_t> rec = encode(op, dropped, p, count_ + 1, generation_, shadow_);
  if (!write_all(fd_, rec.data(), rec.size(), end_)) {
    // The file no longer follows the history: none is named from here on.
    session_.forget_history();
    close(fd_);
    fd_ = -1;
    return false;
  }
  written_ += rec.size();
  end_ += rec.size();
  last_record_ = rec.size();
  ++count_;
  // The commit: until this store the record does not count.
  session_.count_history(count_);
  return true;
}

void HistoryFile::restoring() {
  if (fd_ >= 0) session_.set_history_pending(count_);
}

void HistoryFile::restored() {
  if (fd_ >= 0) session_.set_history_pending(0);
}

void HistoryFile::drop_unfinished() {
  if (!unfinished_ || fd_ < 0) return;
  // Host memory and the host's state are back as before the record: it stops counting.
  session_.count_history(count_);
  session_.set_history_pending(0);
  unfinished_ = false;
  if (ftruncate(fd_, static_cast<off_t>(end_)) != 0) {
    // Past the count: a later open cuts it.
  }
}

bool HistoryFile::rewrite(const std::vector<Point>& undo, const std::vector<Point>& redo,
                          std::vector<std::uint64_t>& record_bytes) {
  record_bytes.clear();
  if (fd_ < 0) return false;
  drop_unfinished();
  const int k = 1 - active_;
  const int fd = ::open(path_of(path_, k).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::uint64_t generation = generation_ + 1;
  Shadow shadow;
  std::uint64_t at = kFileHead, seq = 0, last = 0;
  bool ok = true;
  {
    FileHead h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.version = kFileVersion;
    h.arena_size = arena_size_;
    h.id = id_;
    h.generation = generation;
    h.check = head_check(h);
    ok = write_all(fd, reinterpret_cast<const std::uint8_t*>(&h), sizeof h, 0);
  }
  for (int stack = 0; stack < 2 && ok; ++stack)
    for (const Point& p : stack == 0 ? undo : redo) {
      const std::vector<std::uint8_t> rec =
          encode(stack == 0 ? Op::kTake : Op::kPushRedo, 0, p, ++seq, generation, shadow);
      if (!(ok = write_all(fd, rec.data(), rec.size(), at))) break;
      at += rec.size();
      last = rec.size();
      record_bytes.push_back(rec.size());
    }
  if (!ok) {
    close(fd);  // the old history stands
    return false;
  }
  written_ += at;
  // The switch: until this store the old file stands.
  session_.mark_history({id_, generation, seq, k});
  close(fd_);
  fd_ = fd;
  // The old file's bytes are not needed any more.
  if (const int old = ::open(path_of(path_, 1 - k).c_str(), O_RDWR | O_CLOEXEC); old >= 0) {
    if (ftruncate(old, 0) != 0) {
      // Left as it is: it no longer counts.
    }
    close(old);
  }
  active_ = k;
  generation_ = generation;
  count_ = seq;
  end_ = at;
  last_record_ = last;
  shadow_ = std::move(shadow);
  return true;
}

std::uint64_t HistoryFile::whole_bytes() const {
  std::uint64_t n = 0;
  for (std::size_t off = 0; off < shadow_.bytes.size(); off += kPage) {
    const std::size_t len = std::min<std::size_t>(kPage, shadow_.bytes.size() - off);
    const std::uint8_t* b = shadow_.bytes.data() + off;
    if (b[0] != 0 || std::memcmp(b, b + 1, len - 1) != 0) n += len;
  }
  return n;
}

}  // namespace molwb
