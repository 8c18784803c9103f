#include "host/core/host_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "lib/far_ptr.h"

namespace molwb {

namespace {

constexpr std::uint32_t kPage = 4096;
constexpr char kMagic[8] = {'M', 'O', 'L', 'W', 'B', 'S', 'E', 'S'};
constexpr std::uint32_t kVersion = 1;

struct __attribute__((packed)) SessionHeader {
  char magic[8];
  std::uint32_t version;
  std::uint32_t arena_size;
  std::uint32_t journal_entries;
  std::uint32_t state_slot_bytes;
  std::uint32_t comm;
  std::uint32_t window_info;
  std::uint64_t check;  // of the bytes before it
};
static_assert(sizeof(SessionHeader) == 40 && offsetof(SessionHeader, check) == 32);

// Each word is written with one store, so a host killed at any point leaves it whole.
struct Control {
  std::uint64_t journal_select;  // generation << 1 | live area
  std::uint64_t journal_count[2];
  std::uint64_t state_select;  // generation << 1 | live slot
};

struct __attribute__((packed)) StateSlot {
  std::uint64_t generation;
  std::uint32_t length;
  std::uint32_t reserved;
  std::uint64_t check;  // of generation, length and the text
};
constexpr std::uint32_t kStateText = sizeof(StateSlot);

// Salts keep a word copied to the wrong place from passing its check.
enum Salt : std::uint64_t {
  kSaltHeader = 0x6d6f6c7762686472,
  kSaltSelect = 0x6a73656c,
  kSaltCount = 0x6a636e74,
  kSaltState = 0x7374617465,
  kSaltJournal = 0x6a726e6c,
};

std::uint64_t mix(std::uint64_t x) {
  // The finaliser of MurmurHash3: every input bit reaches every output bit.
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

std::uint64_t hash_bytes(const void* p, std::size_t n, std::uint64_t seed) {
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

std::uint64_t seal(std::uint64_t v, std::uint64_t salt) {
  return v << 16 | (mix(v ^ salt) & 0xFFFF);
}

bool unseal(std::uint64_t w, std::uint64_t salt, std::uint64_t& v) {
  v = w >> 16;
  return (mix(v ^ salt) & 0xFFFF) == (w & 0xFFFF);
}

std::uint64_t load(const std::uint64_t& w) {
  return std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(w))
      .load(std::memory_order_relaxed);
}
void store(std::uint64_t& w, std::uint64_t v) {
  std::atomic_ref<std::uint64_t>(w).store(v, std::memory_order_release);
}

// A journal entry: address / 16 in bits 0-27, size / 16 in bits 28-55 (0: a free),
// and a check byte: the XOR of the other seven bytes, which catches any one changed
// byte, with the low byte of the chain over every entry before it.
constexpr std::uint64_t kEntryData = (1ull << 56) - 1;
std::uint8_t xor7(std::uint64_t data) {
  std::uint8_t x = 0;
  for (int i = 0; i < 7; ++i) x ^= static_cast<std::uint8_t>(data >> (8 * i));
  return x;
}
std::uint64_t entry_of(std::uint64_t data, std::uint64_t chain) {
  return data | std::uint64_t(xor7(data) ^ static_cast<std::uint8_t>(chain)) << 56;
}
std::uint64_t chain_seed(std::uint64_t generation) {
  return mix(generation ^ kSaltJournal);
}

std::uint64_t header_check(const SessionHeader& h) {
  return hash_bytes(&h, offsetof(SessionHeader, check), kSaltHeader);
}

std::uint32_t round_page(std::uint64_t n) {
  return static_cast<std::uint32_t>((n + kPage - 1) & ~std::uint64_t(kPage - 1));
}

}  // namespace

struct HostMemory::Session {
  std::string path;
  SessionHeader header{};
  Layout lay{};
  std::uint8_t* trailer = nullptr;
  std::size_t trailer_bytes = 0;
  Control* control = nullptr;
  std::uint64_t* area[2] = {};
  int active = 0;
  std::uint64_t generation = 0, chain = 0;
  std::uint32_t count = 0;
  int state_active = 0;
  std::uint64_t state_generation = 0;

  std::uint8_t* at(std::uint64_t file_offset) const {
    return trailer + (file_offset - lay.control);
  }
  StateSlot* slot(int k) const { return reinterpret_cast<StateSlot*>(at(lay.state[k])); }
  std::runtime_error refuse(const std::string& why) const {
    return std::runtime_error("session file " + path + " " + why + "; it was left as it is");
  }
};

HostMemory::Layout HostMemory::layout_for(std::uint32_t arena_size) {
  Layout l{};
  // At most one live block per 16 bytes, so a compacted journal always has room left.
  l.journal_entries = arena_size / kAlign;
  l.control = round_page(arena_size);
  l.state[0] = l.control + kPage;
  l.state[1] = l.state[0] + kStateSlotBytes;
  l.journal[0] = l.state[1] + kStateSlotBytes;
  l.journal[1] = l.journal[0] + round_page(std::uint64_t(l.journal_entries) * 8);
  l.file_size = l.journal[1] + round_page(std::uint64_t(l.journal_entries) * 8);
  return l;
}

HostMemory::HostMemory(std::uint32_t size) {
  if (size < 2 * kFirstAddress) throw std::runtime_error("host memory must be at least 8192 bytes");
  fd_ = memfd_create("molwb-host-memory", MFD_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error(std::string("memfd_create: ") + std::strerror(errno));
  if (ftruncate(fd_, size & ~(kAlign - 1)) != 0) {
    close(fd_);
    throw std::runtime_error(std::string("cannot size host memory: ") + std::strerror(errno));
  }
  try {
    map_arena(size & ~(kAlign - 1));
  } catch (...) {
    close(fd_);
    throw;
  }
  insert_free(kFirstAddress, size_ - kFirstAddress);
  arena_view() = ArenaView{base_, size_};
}

HostMemory::HostMemory(std::uint32_t size, const std::string& session_file) {
  if (size < 2 * kFirstAddress) throw std::runtime_error("host memory must be at least 8192 bytes");
  try {
    open_session(size & ~(kAlign - 1), session_file);
  } catch (...) {
    if (session_ && session_->trailer) munmap(session_->trailer, session_->trailer_bytes);
    if (base_) munmap(base_, size_);
    if (fd_ >= 0) close(fd_);
    throw;
  }
  arena_view() = ArenaView{base_, size_};
}

HostMemory::~HostMemory() {
  if (arena_view().base == base_) arena_view() = ArenaView{};
  if (session_) {
    check_header();
    msync(base_, size_, MS_SYNC);
    msync(session_->trailer, session_->trailer_bytes, MS_SYNC);
    munmap(session_->trailer, session_->trailer_bytes);
  }
  munmap(base_, size_);
  close(fd_);
}

void HostMemory::map_arena(std::uint32_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED)
    throw std::runtime_error(std::string("cannot map host memory: ") + std::strerror(errno));
  base_ = static_cast<std::uint8_t*>(p);
  size_ = size;
}

// ---------------------------------------------------------------- allocator

void HostMemory::insert_free(std::uint32_t addr, std::uint32_t n) {
  free_by_addr_[addr] = n;
  free_by_size_.insert({n, addr});
}

void HostMemory::erase_free(std::map<std::uint32_t, std::uint32_t>::iterator it) {
  free_by_size_.erase({it->second, it->first});
  free_by_addr_.erase(it);
}

void HostMemory::rebuild_free() {
  free_by_addr_.clear();
  free_by_size_.clear();
  std::uint32_t at = kFirstAddress;
  for (auto [a, n] : live_) {
    if (a > at) insert_free(at, a - at);
    at = a + n;
  }
  if (at < size_) insert_free(at, size_ - at);
}

std::uint32_t HostMemory::alloc(std::uint64_t n) {
  if (n == 0) n = 1;
  if (n > size_) return 0;
  std::uint32_t need = static_cast<std::uint32_t>((n + kAlign - 1) & ~std::uint64_t(kAlign - 1));
  // Best fit keeps large free runs whole for large requests.
  auto fit = free_by_size_.lower_bound({need, 0});
  if (fit == free_by_size_.end()) return 0;
  std::uint32_t addr = fit->second, have = fit->first;
  erase_free(free_by_addr_.find(addr));
  if (have > need) insert_free(addr + need, have - need);
  live_[addr] = need;
  if (session_) journal(addr, need);
  return addr;
}

std::uint32_t HostMemory::alloc_zero(std::int64_t a, std::int64_t b) {
  if (a < 0 || b < 0) return 0;
  std::uint64_t n;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(b), &n))
    return 0;
  std::uint32_t addr = alloc(n);
  if (addr) std::memset(base_ + addr, 0, live_[addr]);
  return addr;
}

bool HostMemory::claim(std::uint32_t addr, std::uint32_t n) {
  auto it = free_by_addr_.upper_bound(addr);
  if (it == free_by_addr_.begin()) return false;
  --it;
  const std::uint32_t run = it->first;
  const std::uint64_t run_end = std::uint64_t(run) + it->second;
  if (std::uint64_t(addr) + n > run_end) return false;
  erase_free(it);
  if (addr > run) insert_free(run, addr - run);
  if (addr + std::uint64_t(n) < run_end)
    insert_free(addr + n, static_cast<std::uint32_t>(run_end - addr - n));
  live_[addr] = n;
  return true;
}

bool HostMemory::release(std::uint32_t addr) {
  auto it = live_.find(addr);
  if (it == live_.end()) return false;
  std::uint32_t n = it->second;
  live_.erase(it);
  // Coalesce with the free neighbours on both sides.
  auto next = free_by_addr_.find(addr + n);
  if (next != free_by_addr_.end()) {
    n += next->second;
    erase_free(next);
  }
  auto prev = free_by_addr_.lower_bound(addr);
  if (prev != free_by_addr_.begin()) {
    --prev;
    if (prev->first + prev->second == addr) {
      addr = prev->first;
      n += prev->second;
      erase_free(prev);
    }
  }
  insert_free(addr, n);
  return true;
}

bool HostMemory::free(std::uint32_t addr) {
  if (!release(addr)) return false;
  if (session_) journal(addr, 0);
  return true;
}

std::uint32_t HostMemory::block_size(std::uint32_t addr) const {
  auto it = live_.find(addr);
  return it == live_.end() ? 0 : it->second;
}

std::uint64_t HostMemory::bytes_free() const {
  std::uint64_t n = 0;
  for (auto& [a, s] : free_by_addr_) n += s;
  return n;
}

std::uint32_t HostMemory::used_end() const {
  if (live_.empty()) return kFirstAddress;
  auto last = live_.rbegin();
  return last->first + last->second;
}

// ---------------------------------------------------------------- copies

void HostMemory::copy_to(Copy& copy) const {
  const std::uint32_t n = used_end() - kFirstAddress;
  if (copy.capacity < n) {
    copy.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(n);
    copy.capacity = n;
  }
  std::memcpy(copy.bytes.get(), base_ + kFirstAddress, n);
  copy.length = n;
  copy.live = live_;
}

void HostMemory::restore(const Copy& copy) {
  // Above the copy's used part lies what is free in it: its contents do not matter.
  std::memcpy(base_ + kFirstAddress, copy.bytes.get(), copy.length);
  live_ = copy.live;
  rebuild_free();
  if (session_) compact();
}

// ---------------------------------------------------------------- session file

const std::string& HostMemory::session_path() const {
  static const std::string none;
  return session_ ? session_->path : none;
}

void HostMemory::open_session(std::uint32_t size, const std::string& path) {
  session_ = std::make_unique<Session>();
  Session& s = *session_;
  s.path = path;
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0)
    throw std::runtime_error("session file " + path + ": cannot open: " + std::strerror(errno));
  // Two hosts on one file would each take the other's free blocks.
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0)
    throw std::runtime_error("session file " + path + " is in use by another host");
  struct stat st {};
  if (fstat(fd_, &st) != 0)
    throw std::runtime_error("session file " + path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw s.refuse("is not a regular file");
  if (st.st_size == 0) {
    create_session(size);
  } else {
    validate_and_load();
    reopened_ = true;
  }
}

void HostMemory::create_session(std::uint32_t size) {
  Session& s = *session_;
  s.lay = layout_for(size);
  if (ftruncate(fd_, static_cast<off_t>(s.lay.file_size)) != 0)
    throw std::runtime_error("session file " + s.path +
                             ": cannot size it: " + std::strerror(errno));
  map_arena(size);
  s.trailer_bytes = s.lay.file_size - s.lay.control;
  void* t = mmap(nullptr, s.trailer_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                 static_cast<off_t>(s.lay.control));
  if (t == MAP_FAILED)
    throw std::runtime_error("session file " + s.path + ": cannot map it: " + std::strerror(errno));
  s.trailer = static_cast<std::uint8_t*>(t);
  s.control = reinterpret_cast<Control*>(s.trailer);
  for (int k = 0; k < 2; ++k) s.area[k] = reinterpret_cast<std::uint64_t*>(s.at(s.lay.journal[k]));

  insert_free(kFirstAddress, size_ - kFirstAddress);
  s.generation = 1;
  s.chain = chain_seed(1);
  store(s.control->journal_count[0], seal(0, kSaltCount));
  store(s.control->journal_count[1], seal(0, kSaltCount + 1));
  store(s.control->journal_select, seal(s.generation << 1, kSaltSelect));
  s.state_active = 1;  // so that the first save lands in slot 0
  save_state("");

  std::memcpy(s.header.magic, kMagic, sizeof kMagic);
  s.header.version = kVersion;
  s.header.arena_size = size;
  s.header.journal_entries = s.lay.journal_entries;
  s.header.state_slot_bytes = kStateSlotBytes;
  s.header.check = header_check(s.header);
  std::memcpy(base_, &s.header, sizeof s.header);
}

void HostMemory::validate_and_load() {
  Session& s = *session_;
  struct stat st {};
  fstat(fd_, &st);
  const std::uint64_t file_size = static_cast<std::uint64_t>(st.st_size);
  SessionHeader h{};
  const ssize_t got = pread(fd_, &h, sizeof h, 0);
  if (got < static_cast<ssize_t>(sizeof kMagic) || std::memcmp(h.magic, kMagic, sizeof kMagic) != 0)
    throw s.refuse("is not a molwb session file");
  if (got < static_cast<ssize_t>(sizeof h))
    throw s.refuse("is truncated (" + std::to_string(file_size) + " bytes)");
  if (h.version != kVersion)
    throw s.refuse("has session format version " + std::to_string(h.version) +
                   "; this host reads version " + std::to_string(kVersion));
  if (h.check != header_check(h)) throw s.refuse("has a damaged header (its checksum is wrong)");
  if (h.arena_size < 2 * kFirstAddress || h.arena_size % kAlign != 0 ||
      h.arena_size > 0xFFFFF000u || h.state_slot_bytes != kStateSlotBytes ||
      h.journal_entries != layout_for(h.arena_size).journal_entries)
    throw s.refuse("has a header this host cannot use");
  s.header = h;
  s.lay = layout_for(h.arena_size);
  if (file_size != s.lay.file_size)
    throw s.refuse(std::string(file_size < s.lay.file_size ? "is truncated" : "is too long") +
                   " (" + std::to_string(file_size) + " bytes, " + std::to_string(s.lay.file_size) +
                   " expected)");

  map_arena(h.arena_size);
  s.trailer_bytes = s.lay.file_size - s.lay.control;
  void* t = mmap(nullptr, s.trailer_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                 static_cast<off_t>(s.lay.control));
  if (t == MAP_FAILED) throw s.refuse(std::string("cannot be mapped: ") + std::strerror(errno));
  s.trailer = static_cast<std::uint8_t*>(t);
  s.control = reinterpret_cast<Control*>(s.trailer);
  for (int k = 0; k < 2; ++k) s.area[k] = reinterpret_cast<std::uint64_t*>(s.at(s.lay.journal[k]));

  // Which journal area and state slot are live, and how many entries the area holds.
  std::uint64_t sel = 0, count = 0, state_sel = 0;
  if (!unseal(load(s.control->journal_select), kSaltSelect, sel) || (sel >> 1) == 0)
    throw s.refuse("has a damaged control word (the journal selector)");
  s.active = static_cast<int>(sel & 1);
  s.generation = sel >> 1;
  if (!unseal(load(s.control->journal_count[s.active]), kSaltCount + s.active, count) ||
      count > s.lay.journal_entries)
    throw s.refuse("has a damaged control word (the journal count)");
  if (!unseal(load(s.control->state_select), kSaltState, state_sel) || (state_sel >> 1) == 0)
    throw s.refuse("has a damaged control word (the state selector)");

  // Replays the journal: every entry must pass its check and name a block that can be
  // taken (an alloc) or is live (a free).
  insert_free(kFirstAddress, size_ - kFirstAddress);
  const std::uint64_t* area = s.area[s.active];
  std::uint64_t chain = chain_seed(s.generation);
  std::uint32_t i = 0;
  for (; i < s.lay.journal_entries; ++i) {
    const std::uint64_t e = load(area[i]);
    if (e == 0) break;
    const std::uint64_t data = e & kEntryData;
    if (e != entry_of(data, chain))
      throw s.refuse("has a damaged block journal (entry " + std::to_string(i) + ")");
    const std::uint32_t addr = static_cast<std::uint32_t>(data & 0xFFFFFFF) << 4;
    const std::uint32_t n = static_cast<std::uint32_t>((data >> 28) & 0xFFFFFFF) << 4;
    const bool ok = n ? addr >= kFirstAddress && claim(addr, n) : release(addr);
    if (!ok)
      throw s.refuse("has a block journal that does not add up (entry " + std::to_string(i) + ")");
    chain = mix(chain ^ e);
  }
  // The count is written just after its entry: a host killed between the two leaves
  // one entry more than the count says, never fewer.
  if (i != count && i != count + 1)
    throw s.refuse("has a block journal of " + std::to_string(i) +
                   " entries where its count says " + std::to_string(count));
  for (std::uint32_t j = i; j < s.lay.journal_entries; ++j)
    if (load(area[j]) != 0)
      throw s.refuse("has a damaged block journal (entry " + std::to_string(j) + ")");

  s.state_active = static_cast<int>(state_sel & 1);
  s.state_generation = state_sel >> 1;
  const StateSlot* slot = s.slot(s.state_active);
  StateSlot head;
  std::memcpy(&head, slot, sizeof head);
  if (head.generation != s.state_generation || head.length > kStateSlotBytes - kStateText)
    throw s.refuse("has damaged host state");
  const std::uint8_t* text = reinterpret_cast<const std::uint8_t*>(slot) + kStateText;
  if (head.check != hash_bytes(text, head.length, mix(head.generation ^ kSaltState) ^ head.length))
    throw s.refuse("has damaged host state (its checksum is wrong)");

  // Sound: from here on the file may be written.
  s.chain = chain;
  s.count = i;
  if (i == count + 1) store(s.control->journal_count[s.active], seal(i, kSaltCount + s.active));
}

void HostMemory::journal(std::uint32_t addr, std::uint32_t n) {
  Session& s = *session_;
  // The block set already holds this change; a compacted journal records it.
  if (s.count == s.lay.journal_entries) return compact();
  const std::uint64_t data = (addr >> 4) | std::uint64_t(n >> 4) << 28;
  const std::uint64_t e = entry_of(data, s.chain);
  store(s.area[s.active][s.count], e);
  s.chain = mix(s.chain ^ e);
  ++s.count;
  store(s.control->journal_count[s.active], seal(s.count, kSaltCount + s.active));
}

void HostMemory::compact() {
  Session& s = *session_;
  const int b = 1 - s.active;
  std::uint64_t* area = s.area[b];
  const std::size_t bytes = round_page(std::uint64_t(s.lay.journal_entries) * 8);
  // The idle area holds the journal before the last switch: empty it (a hole in the
  // file where the file system can make one).
  if (fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                static_cast<off_t>(s.lay.journal[b]), static_cast<off_t>(bytes)) != 0)
    std::memset(area, 0, bytes);
  const std::uint64_t generation = s.generation + 1;
  std::uint64_t chain = chain_seed(generation);
  std::uint32_t n = 0;
  for (auto [addr, size] : live_) {
    const std::uint64_t e = entry_of((addr >> 4) | std::uint64_t(size >> 4) << 28, chain);
    store(area[n++], e);
    chain = mix(chain ^ e);
  }
  store(s.control->journal_count[b], seal(n, kSaltCount + b));
  // The switch: until this store the old journal stands.
  store(s.control->journal_select,
        seal(generation << 1 | static_cast<std::uint64_t>(b), kSaltSelect));
  s.active = b;
  s.generation = generation;
  s.chain = chain;
  s.count = n;
}

std::uint32_t HostMemory::root(int k) const {
  if (!session_) return 0;
  return k == 0 ? session_->header.comm : k == 1 ? session_->header.window_info : 0;
}

void HostMemory::set_roots(std::uint32_t comm, std::uint32_t window_info) {
  if (!session_) return;
  session_->header.comm = comm;
  session_->header.window_info = window_info;
  session_->header.check = header_check(session_->header);
  std::memcpy(base_, &session_->header, sizeof session_->header);
}

void HostMemory::check_header() {
  if (session_ && std::memcmp(base_, &session_->header, sizeof session_->header) != 0)
    std::memcpy(base_, &session_->header, sizeof session_->header);
}

std::string HostMemory::saved_state() const {
  if (!session_) return {};
  const StateSlot* slot = session_->slot(session_->state_active);
  std::uint32_t length;
  std::memcpy(&length, reinterpret_cast<const std::uint8_t*>(slot) + offsetof(StateSlot, length),
              sizeof length);
  return std::string(reinterpret_cast<const char*>(slot) + kStateText, length);
}

bool HostMemory::save_state(std::string_view state) {
  if (!session_) return true;
  Session& s = *session_;
  if (state.size() > kStateSlotBytes - kStateText) return false;
  const int k = 1 - s.state_active;
  const std::uint64_t generation = s.state_generation + 1;
  auto* slot = reinterpret_cast<std::uint8_t*>(s.slot(k));
  std::memcpy(slot + kStateText, state.data(), state.size());
  StateSlot head{};
  head.generation = generation;
  head.length = static_cast<std::uint32_t>(state.size());
  head.check = hash_bytes(state.data(), state.size(), mix(generation ^ kSaltState) ^ head.length);
  std::memcpy(slot, &head, sizeof head);
  // The switch: until this store the other slot stands.
  store(s.control->state_select, seal(generation << 1 | static_cast<std::uint64_t>(k), kSaltState));
  s.state_active = k;
  s.state_generation = generation;
  return true;
}

}  // namespace molwb
