#include "host/core/memory/session_file.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "host/core/host_error.h"
#include "host/core/memory/arena_layout.h"
#include "host/core/memory/file_checks.h"

namespace molwb {

namespace {

constexpr std::uint32_t kPage = 4096;
constexpr char kMagic[8] = {'M', 'O', 'L', 'W', 'B', 'S', 'E', 'S'};
constexpr std::uint32_t kVersion = 2;
// The arena in the session file itself: opened by moving the arena out.
constexpr std::uint32_t kVersionArenaInside = 1;

// Salts keep a word copied to the wrong place from passing its check.
enum Salt : std::uint64_t {
  kSaltHeader = 0x6d6f6c7762686472,
  kSaltSelect = 0x6a73656c,
  kSaltCount = 0x6a636e74,
  kSaltState = 0x7374617465,
  kSaltJournal = 0x6a726e6c,
  kSaltHistoryId = 0x686964,
  kSaltHistorySelect = 0x6873656c,
  kSaltHistoryCount = 0x68636e74,
  kSaltHistoryPending = 0x6870656e64,
};

using namespace file_checks;

std::uint64_t chain_seed(std::uint64_t generation) {
  return mix(generation ^ kSaltJournal);
}

std::uint32_t round_page(std::uint64_t n) {
  return static_cast<std::uint32_t>((n + kPage - 1) & ~std::uint64_t(kPage - 1));
}

// Whether [addr, addr + n) lies in the arena past its first page, clear of every block.
bool free_range(const SessionFile::Blocks& live, std::uint32_t addr, std::uint32_t n,
                std::uint32_t arena_size) {
  if (addr < arena::kFirstAddress || std::uint64_t(addr) + n > arena_size) return false;
  auto next = live.lower_bound(addr);
  if (next != live.end() && next->first < std::uint64_t(addr) + n) return false;
  if (next == live.begin()) return true;
  --next;
  return std::uint64_t(next->first) + next->second <= addr;
}

constexpr std::uint32_t kStateText = 24;  // the slot's record before its text
// Where in the control page the header's copy lies, out of the modules' reach: a file
// whose first page a module wrote over opens from it.
constexpr std::uint32_t kHeaderCopy = 64;
// Where in the control page the undo history's words lie (past the header's copy).
constexpr std::uint32_t kHistoryWords = 128;

// The check of a header: over the 32 bytes before its own.
std::uint64_t header_check(const void* h) {
  return hash_bytes(h, 32, kSaltHeader);
}

}  // namespace

// Each word is written with one store, so a host killed at any point leaves it whole.
struct SessionFile::Control {
  std::uint64_t journal_select;  // generation << 1 | live area
  std::uint64_t journal_count[2];
  std::uint64_t state_select;  // generation << 1 | live slot
};

struct SessionFile::HistoryWords {
  std::uint64_t id;
  std::uint64_t select;  // generation << 1 | live file
  std::uint64_t count[2];
  std::uint64_t pending;
};

struct __attribute__((packed)) SessionFile::StateSlot {
  std::uint64_t generation;
  std::uint32_t length;
  std::uint32_t reserved;
  std::uint64_t check;  // of generation, length and the text
};

SessionFile::Layout SessionFile::layout_for(std::uint32_t arena_size) {
  Layout l{};
  // At most one live block per 16 bytes, so a compacted journal always has room left.
  l.journal_entries = arena_size / arena::kAlign;
  l.control = round_page(arena_size);
  l.state[0] = l.control + kPage;
  l.state[1] = l.state[0] + kStateSlotBytes;
  l.journal[0] = l.state[1] + kStateSlotBytes;
  l.journal[1] = l.journal[0] + round_page(std::uint64_t(l.journal_entries) * 8);
  l.file_size = l.journal[1] + round_page(std::uint64_t(l.journal_entries) * 8);
  return l;
}

SessionFile::SessionFile(const std::string& path, std::uint32_t arena_size)
    : path_(path), arena_path_(arena_path_for(path)) {
  try {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) throw HostError("session file " + path + ": cannot open: " + std::strerror(errno));
    // Two hosts on one file would each take the other's free blocks.
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0)
      throw HostError("session file " + path + " is in use by another host");
    struct stat st {};
    if (fstat(fd_, &st) != 0) throw HostError("session file " + path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw refuse("is not a regular file");
    if (st.st_size == 0) {
      create(arena_size);
    } else if (std::uint32_t size =
                   cut_at_birth(static_cast<std::uint64_t>(st.st_size), arena_size)) {
      // A host went down while it was making this file, before its header: nothing in
      // it was saved, so it is made anew at the size it was being made at.
      if (ftruncate(fd_, 0) != 0)
        throw HostError("session file " + path + ": " + std::strerror(errno));
      create(size);
    } else {
      const std::uint32_t version = validate_and_load();
      open_arena(version);
      reopened_ = true;
      // Sound, both files: from here on they may be written.
      if (count_behind_)
        store(control_->journal_count[active_], seal(count_, kSaltCount + active_));
      // An arena file longer than its arena (a module wrote past its end) is cut back.
      struct stat arena_st {};
      if (fstat(arena_fd_, &arena_st) == 0 && arena_st.st_size > off_t(header_.arena_size) &&
          ftruncate(arena_fd_, header_.arena_size) != 0)
        throw HostError("session file " + path_ + ": its arena file " + arena_path_ +
                        " cannot be cut back to its arena: " + std::strerror(errno));
      // A file of version 1 switches to version 2 here, the header's copy after it. Its
      // control page holds no history words: it opens with no history.
      if (version == kVersionArenaInside) std::memset(history_, 0, sizeof *history_);
      header_.version = kVersion;
      header_.check = header_check(&header_);
      write_header();
      // What a file of version 1 held there, or what a host killed after the switch
      // left, goes: the arena's bytes are the arena file's.
      fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, arena::kFirstAddress,
                static_cast<off_t>(lay_.control - arena::kFirstAddress));
    }
  } catch (...) {
    if (trailer_) munmap(trailer_, trailer_bytes_);
    if (arena_fd_ >= 0) close(arena_fd_);
    if (fd_ >= 0) close(fd_);
    throw;
  }
}

SessionFile::~SessionFile() {
  flush();
  munmap(trailer_, trailer_bytes_);
  close(arena_fd_);
  close(fd_);
}

HostError SessionFile::refuse_arena(const std::string& why) const {
  return HostError("session file " + path_ + ": its arena file " + arena_path_ + " " + why +
                   "; both were left as they are");
}

void SessionFile::lock_arena() {
  if (flock(arena_fd_, LOCK_EX | LOCK_NB) != 0)
    throw HostError("session file " + path_ + ": its arena file " + arena_path_ +
                    " is in use by another host");
}

void SessionFile::open_arena(std::uint32_t version) {
  if (version == kVersionArenaInside) move_arena_out();
  arena_fd_ = ::open(arena_path_.c_str(), O_RDWR | O_CLOEXEC);
  if (arena_fd_ < 0)
    throw refuse_arena(errno == ENOENT ? "is missing"
                       : errno == EISDIR
                           ? "is not a regular file"
                           : std::string("cannot be opened: ") + std::strerror(errno));
  lock_arena();
  struct stat st {};
  if (fstat(arena_fd_, &st) != 0) throw refuse_arena(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw refuse_arena("is not a regular file");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < header_.arena_size)
    throw refuse_arena("is truncated (" + std::to_string(size) + " bytes, " +
                       std::to_string(header_.arena_size) + " expected)");
}

void SessionFile::move_arena_out() {
  const std::string part = arena_path_ + ".part";
  const int out = ::open(part.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0)
    throw HostError("session file " + path_ + ": cannot make its arena file " + part + ": " +
                    std::strerror(errno) + "; it was left as it is");
  const std::uint32_t size = header_.arena_size;
  bool ok = ftruncate(out, size) == 0;
  // The first page, the old header's, holds no block: it stays zero, as do the runs
  // of zeros (holes, where the file system makes them).
  std::vector<std::uint8_t> buf(std::size_t(1) << 16);
  for (std::uint64_t at = arena::kFirstAddress; ok && at < size; at += buf.size()) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - at));
    ok = pread(fd_, buf.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
    if (ok && std::any_of(buf.begin(), buf.begin() + static_cast<long>(n),
                          [](std::uint8_t b) { return b != 0; }))
      ok = pwrite(out, buf.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
  }
  // On disk before it takes the arena file's name: a file of that name is never half made.
  ok = ok && fsync(out) == 0 && rename(part.c_str(), arena_path_.c_str()) == 0;
  const int err = errno;
  close(out);
  if (!ok) {
    unlink(part.c_str());
    throw HostError("session file " + path_ + ": cannot move its arena into " + arena_path_ + ": " +
                    std::strerror(err) + "; it was left as it is");
  }
  std::string dir = arena_path_;
  if (const int d = ::open(dirname(dir.data()), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    fsync(d);
    close(d);
  }
}

// The smallest arena whose session file is at least file_size long (lengths rise with
// the arena).
std::uint32_t SessionFile::smallest_arena_of(std::uint64_t file_size) {
  std::uint64_t lo = 8192 / arena::kAlign, hi = 0xFFFFF000u / arena::kAlign;
  while (lo < hi) {
    const std::uint64_t mid = (lo + hi) / 2;
    if (layout_for(static_cast<std::uint32_t>(mid * arena::kAlign)).file_size < file_size)
      lo = mid + 1;
    else
      hi = mid;
  }
  return static_cast<std::uint32_t>(lo * arena::kAlign);
}

std::uint32_t SessionFile::cut_at_birth(std::uint64_t file_size, std::uint32_t wanted) const {
  // Its header page holds nothing, and its size is that of a new file.
  std::vector<std::uint8_t> page(kPage);
  if (pread(fd_, page.data(), page.size(), 0) != static_cast<ssize_t>(page.size())) return 0;
  if (std::any_of(page.begin(), page.end(), [](std::uint8_t b) { return b != 0; })) return 0;
  // A file whose header was made has its copy: its first page was written over later.
  if (header_copy(file_size)) return 0;
  if (layout_for(wanted).file_size == file_size) return wanted;
  // Made at another size.
  const std::uint32_t a = smallest_arena_of(file_size);
  return layout_for(a).file_size == file_size ? a : 0;
}

HostError SessionFile::refuse(const std::string& why) const {
  return HostError("session file " + path_ + " " + why + "; it was left as it is");
}

std::uint32_t SessionFile::arena_size() const {
  return header_.arena_size;
}

SessionFile::StateSlot* SessionFile::slot(int k) const {
  static_assert(sizeof(StateSlot) == kStateText && kStateTextMax == kStateSlotBytes - kStateText);
  return reinterpret_cast<StateSlot*>(at(lay_.state[k]));
}

bool SessionFile::map_trailer() {
  trailer_bytes_ = lay_.file_size - lay_.control;
  void* t = mmap(nullptr, trailer_bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                 static_cast<off_t>(lay_.control));
  if (t == MAP_FAILED) return false;
  trailer_ = static_cast<std::uint8_t*>(t);
  control_ = reinterpret_cast<Control*>(trailer_);
  static_assert(kHeaderCopy + sizeof(Header) <= kHistoryWords);
  history_ = reinterpret_cast<HistoryWords*>(trailer_ + kHistoryWords);
  for (int k = 0; k < 2; ++k) area_[k] = reinterpret_cast<std::uint64_t*>(at(lay_.journal[k]));
  return true;
}

void SessionFile::create(std::uint32_t arena_size) {
  lay_ = layout_for(arena_size);
  arena_fd_ = ::open(arena_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (arena_fd_ < 0)
    throw HostError("session file " + path_ + ": cannot make its arena file " + arena_path_ + ": " +
                    std::strerror(errno));
  lock_arena();
  // A new session's arena starts empty, whatever a file of that name held before.
  if (ftruncate(arena_fd_, 0) != 0 || ftruncate(arena_fd_, arena_size) != 0)
    throw HostError("session file " + path_ + ": cannot size its arena file " + arena_path_ + ": " +
                    std::strerror(errno));
  if (ftruncate(fd_, static_cast<off_t>(lay_.file_size)) != 0)
    throw HostError("session file " + path_ + ": cannot size it: " + std::strerror(errno));
  if (!map_trailer())
    throw HostError("session file " + path_ + ": cannot map it: " + std::strerror(errno));

  generation_ = 1;
  chain_ = chain_seed(1);
  store(control_->journal_count[0], seal(0, kSaltCount));
  store(control_->journal_count[1], seal(0, kSaltCount + 1));
  store(control_->journal_select, seal(generation_ << 1, kSaltSelect));
  state_active_ = 1;  // so that the first save lands in slot 0
  save_state("");

  std::memcpy(header_.magic, kMagic, sizeof kMagic);
  header_.version = kVersion;
  header_.arena_size = arena_size;
  header_.journal_entries = lay_.journal_entries;
  header_.state_slot_bytes = kStateSlotBytes;
  header_.check = header_check(&header_);
  // Last: a file cut before its header is made anew (cut_at_birth).
  write_header();
}

std::uint32_t SessionFile::validate_and_load() {
  struct stat st {};
  fstat(fd_, &st);
  const std::uint64_t file_size = static_cast<std::uint64_t>(st.st_size);
  Header h{};
  const ssize_t got = pread(fd_, &h, sizeof h, 0);
  if (got == static_cast<ssize_t>(sizeof h) && !header_sound(h)) {
    if (const auto copy = header_copy(file_size)) h = *copy;
  }
  if (got < static_cast<ssize_t>(sizeof kMagic) || std::memcmp(h.magic, kMagic, sizeof kMagic) != 0)
    throw refuse("is not a molwb session file");
  if (got < static_cast<ssize_t>(sizeof h))
    throw refuse("is truncated (" + std::to_string(file_size) + " bytes)");
  if (h.version != kVersion && h.version != kVersionArenaInside)
    throw refuse("has session format version " + std::to_string(h.version) +
                 "; this host reads versions " + std::to_string(kVersionArenaInside) + " and " +
                 std::to_string(kVersion));
  if (h.check != header_check(&h)) throw refuse("has a damaged header (its checksum is wrong)");
  if (h.arena_size < 2 * arena::kFirstAddress || h.arena_size % arena::kAlign != 0 ||
      h.arena_size > 0xFFFFF000u || h.state_slot_bytes != kStateSlotBytes ||
      h.journal_entries != layout_for(h.arena_size).journal_entries)
    throw refuse("has a header this host cannot use");
  header_ = h;
  lay_ = layout_for(h.arena_size);
  if (file_size != lay_.file_size)
    throw refuse(std::string(file_size < lay_.file_size ? "is truncated" : "is too long") + " (" +
                 std::to_string(file_size) + " bytes, " + std::to_string(lay_.file_size) +
                 " expected)");
  if (!map_trailer()) throw refuse(std::string("cannot be mapped: ") + std::strerror(errno));

  // Which journal area and state slot are live, and how many entries the area holds.
  std::uint64_t sel = 0, count = 0, state_sel = 0;
  if (!unseal(load(control_->journal_select), kSaltSelect, sel) || (sel >> 1) == 0)
    throw refuse("has a damaged control word (the journal selector)");
  active_ = static_cast<int>(sel & 1);
  generation_ = sel >> 1;
  if (!unseal(load(control_->journal_count[active_]), kSaltCount + active_, count) ||
      count > lay_.journal_entries)
    throw refuse("has a damaged control word (the journal count)");
  if (!unseal(load(control_->state_select), kSaltState, state_sel) || (state_sel >> 1) == 0)
    throw refuse("has a damaged control word (the state selector)");

  // Replays the journal: every entry must pass its check and name a block that can be
  // taken (an alloc) or is live (a free).
  Blocks live;
  const std::uint64_t* area = area_[active_];
  std::uint64_t chain = chain_seed(generation_);
  std::uint32_t i = 0;
  for (; i < lay_.journal_entries; ++i) {
    const std::uint64_t e = load(area[i]);
    if (e == 0) break;
    const std::uint64_t data = e & kEntryData;
    if (e != entry_of(data, chain))
      throw refuse("has a damaged block journal (entry " + std::to_string(i) + ")");
    const std::uint32_t addr = static_cast<std::uint32_t>(data & 0xFFFFFFF) << 4;
    const std::uint32_t n = static_cast<std::uint32_t>((data >> 28) & 0xFFFFFFF) << 4;
    const bool ok = n ? free_range(live, addr, n, h.arena_size) && live.emplace(addr, n).second
                      : live.erase(addr) == 1;
    if (!ok)
      throw refuse("has a block journal that does not add up (entry " + std::to_string(i) + ")");
    chain = mix(chain ^ e);
  }
  // The count is written just after its entry: a host killed between the two leaves
  // one entry more than the count says, never fewer.
  if (i != count && i != count + 1)
    throw refuse("has a block journal of " + std::to_string(i) + " entries where its count says " +
                 std::to_string(count));
  for (std::uint32_t j = i; j < lay_.journal_entries; ++j)
    if (load(area[j]) != 0)
      throw refuse("has a damaged block journal (entry " + std::to_string(j) + ")");

  state_active_ = static_cast<int>(state_sel & 1);
  state_generation_ = state_sel >> 1;
  const StateSlot* s = slot(state_active_);
  StateSlot head;
  std::memcpy(&head, s, sizeof head);
  if (head.generation != state_generation_ || head.length > kStateSlotBytes - kStateText)
    throw refuse("has damaged host state");
  const std::uint8_t* text = reinterpret_cast<const std::uint8_t*>(s) + kStateText;
  if (head.check != hash_bytes(text, head.length, mix(head.generation ^ kSaltState) ^ head.length))
    throw refuse("has damaged host state (its checksum is wrong)");

  chain_ = chain;
  count_ = i;
  count_behind_ = i == count + 1;
  blocks_ = std::move(live);
  return h.version;
}

bool SessionFile::header_sound(const Header& h) {
  return std::memcmp(h.magic, kMagic, sizeof kMagic) == 0 &&
         (h.version == kVersion || h.version == kVersionArenaInside) && h.check == header_check(&h);
}

std::optional<SessionFile::Header> SessionFile::header_copy(std::uint64_t file_size) const {
  // The arena size follows from the file's length. Arenas a page apart or less may
  // make files of one length; the copy names its own.
  const Layout l = layout_for(smallest_arena_of(file_size));
  if (l.file_size != file_size) return std::nullopt;
  Header h{};
  if (pread(fd_, &h, sizeof h, static_cast<off_t>(l.control + kHeaderCopy)) !=
          static_cast<ssize_t>(sizeof h) ||
      !header_sound(h) || h.arena_size < 2 * arena::kFirstAddress || h.arena_size > 0xFFFFF000u ||
      layout_for(h.arena_size).file_size != file_size ||
      layout_for(h.arena_size).control != l.control)
    return std::nullopt;
  return h;
}

void SessionFile::write_header() {
  // The first page before its copy: a host killed between the two leaves a sound header
  // in one of them, the older one in the copy.
  if (pwrite(fd_, &header_, sizeof header_, 0) != static_cast<ssize_t>(sizeof header_))
    throw HostError("session file " + path_ + ": cannot write its header: " + std::strerror(errno));
  std::memcpy(trailer_ + kHeaderCopy, &header_, sizeof header_);
}

void SessionFile::record(std::uint32_t addr, std::uint32_t n, const Blocks& live) {
  // The block set already holds this change; a compacted journal records it.
  if (count_ == lay_.journal_entries) return compact(live);
  const std::uint64_t data = (addr >> 4) | std::uint64_t(n >> 4) << 28;
  const std::uint64_t e = entry_of(data, chain_);
  store(area_[active_][count_], e);
  chain_ = mix(chain_ ^ e);
  ++count_;
  store(control_->journal_count[active_], seal(count_, kSaltCount + active_));
}

void SessionFile::compact(const Blocks& live) {
  const int b = 1 - active_;
  std::uint64_t* area = area_[b];
  const std::size_t bytes = round_page(std::uint64_t(lay_.journal_entries) * 8);
  // The idle area holds the journal before the last switch: empty it (a hole in the
  // file where the file system can make one).
  if (fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                static_cast<off_t>(lay_.journal[b]), static_cast<off_t>(bytes)) != 0)
    std::memset(area, 0, bytes);
  const std::uint64_t generation = generation_ + 1;
  std::uint64_t chain = chain_seed(generation);
  std::uint32_t n = 0;
  for (auto [addr, size] : live) {
    const std::uint64_t e = entry_of((addr >> 4) | std::uint64_t(size >> 4) << 28, chain);
    store(area[n++], e);
    chain = mix(chain ^ e);
  }
  store(control_->journal_count[b], seal(n, kSaltCount + b));
  // The switch: until this store the old journal stands.
  store(control_->journal_select,
        seal(generation << 1 | static_cast<std::uint64_t>(b), kSaltSelect));
  active_ = b;
  generation_ = generation;
  chain_ = chain;
  count_ = n;
}

std::uint32_t SessionFile::root(int k) const {
  return k == 0 ? header_.comm : k == 1 ? header_.window_info : 0;
}

void SessionFile::set_roots(std::uint32_t comm, std::uint32_t window_info) {
  header_.comm = comm;
  header_.window_info = window_info;
  header_.check = header_check(&header_);
  write_header();
}

void SessionFile::flush() {
  msync(trailer_, trailer_bytes_, MS_SYNC);
}

std::optional<SessionFile::HistoryMark> SessionFile::history_mark(bool* damaged) const {
  if (damaged) *damaged = false;
  // No history named: the selector never written, or cleared.
  if (load(history_->select) == 0) return std::nullopt;
  HistoryMark m;
  std::uint64_t sel = 0;
  if (!unseal(load(history_->id), kSaltHistoryId, m.id) || m.id == 0 ||
      !unseal(load(history_->select), kSaltHistorySelect, sel) || (sel >> 1) == 0 ||
      !unseal(load(history_->count[sel & 1]), kSaltHistoryCount + (sel & 1), m.count)) {
    if (damaged) *damaged = true;
    return std::nullopt;
  }
  m.file = static_cast<int>(sel & 1);
  m.generation = sel >> 1;
  return m;
}

void SessionFile::mark_history(const HistoryMark& m) {
  store(history_->pending, 0);
  store(history_->id, seal(m.id, kSaltHistoryId));
  store(history_->count[m.file & 1], seal(m.count, kSaltHistoryCount + (m.file & 1)));
  // The switch: until this store the history named before stands.
  store(history_->select,
        seal(m.generation << 1 | static_cast<std::uint64_t>(m.file & 1), kSaltHistorySelect));
}

void SessionFile::count_history(std::uint64_t count) {
  std::uint64_t sel = 0;
  unseal(load(history_->select), kSaltHistorySelect, sel);
  const int k = static_cast<int>(sel & 1);
  store(history_->count[k], seal(count, kSaltHistoryCount + k));
}

void SessionFile::forget_history() {
  store(history_->select, 0);
  store(history_->pending, 0);
}

std::uint64_t SessionFile::history_pending() const {
  std::uint64_t v = 0;
  return unseal(load(history_->pending), kSaltHistoryPending, v) ? v : 0;
}

void SessionFile::set_history_pending(std::uint64_t record) {
  store(history_->pending, record ? seal(record, kSaltHistoryPending) : 0);
}

std::string SessionFile::saved_state() const {
  const StateSlot* s = slot(state_active_);
  std::uint32_t length;
  std::memcpy(&length, reinterpret_cast<const std::uint8_t*>(s) + offsetof(StateSlot, length),
              sizeof length);
  return std::string(reinterpret_cast<const char*>(s) + kStateText, length);
}

bool SessionFile::save_state(std::string_view state) {
  if (state.size() > kStateSlotBytes - kStateText) return false;
  const int k = 1 - state_active_;
  const std::uint64_t generation = state_generation_ + 1;
  auto* s = reinterpret_cast<std::uint8_t*>(slot(k));
  std::memcpy(s + kStateText, state.data(), state.size());
  StateSlot head{};
  head.generation = generation;
  head.length = static_cast<std::uint32_t>(state.size());
  head.check = hash_bytes(state.data(), state.size(), mix(generation ^ kSaltState) ^ head.length);
  std::memcpy(s, &head, sizeof head);
  // The switch: until this store the other slot stands.
  store(control_->state_select, seal(generation << 1 | static_cast<std::uint64_t>(k), kSaltState));
  state_active_ = k;
  state_generation_ = generation;
  return true;
}

}  // namespace molwb
