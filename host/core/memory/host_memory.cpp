#include "host/core/memory/host_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "host/core/host_error.h"
#include "host/core/memory/cut_guard.h"
#include "lib/far_ptr.h"

namespace molwb {

HostMemory::HostMemory(std::uint32_t size) {
  if (size < 2 * kFirstAddress) throw HostError("host memory must be at least 8192 bytes");
  fd_ = memfd_create("molwb-host-memory", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd_ < 0) throw HostError(std::string("memfd_create: ") + std::strerror(errno));
  // Sealed at its size: a module that cuts its descriptor short would leave the host
  // touching pages that are gone (SIGBUS).
  if (ftruncate(fd_, size & ~(kAlign - 1)) != 0 ||
      fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    close(fd_);
    throw HostError(std::string("cannot size host memory: ") + std::strerror(errno));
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
  if (size < 2 * kFirstAddress) throw HostError("host memory must be at least 8192 bytes");
  session_ = std::make_unique<SessionFile>(session_file, size & ~(kAlign - 1));
  fd_ = session_->fd();
  map_arena(session_->arena_size());
  guard_cut_arena(base_, size_, fd_);
  live_ = session_->take_blocks();
  rebuild_free();
  arena_view() = ArenaView{base_, size_};
}

HostMemory::~HostMemory() {
  if (arena_view().base == base_) arena_view() = ArenaView{};
  keep_length();
  if (session_) msync(base_, size_, MS_SYNC);
  munmap(base_, size_);
  if (session_) forget_cut_arena(base_);
  if (session_)
    session_.reset();  // closes the file
  else
    close(fd_);
}

const std::string& HostMemory::arena_path() const {
  static const std::string none;
  return session_ ? session_->arena_path() : none;
}

void HostMemory::keep_length() {
  struct stat st {};
  if (session_ && fstat(fd_, &st) == 0 && st.st_size < static_cast<off_t>(size_))
    (void)!ftruncate(fd_, static_cast<off_t>(size_));
}

void HostMemory::map_arena(std::uint32_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED)
    throw HostError(std::string("cannot map host memory: ") + std::strerror(errno));
  base_ = static_cast<std::uint8_t*>(p);
  size_ = size;
}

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
  if (session_) session_->record(addr, need, live_);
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

bool HostMemory::free(std::uint32_t addr) {
  auto it = live_.find(addr);
  if (it == live_.end()) return false;
  std::uint32_t n = it->second;
  live_.erase(it);
  if (free_watch_) free_watch_(addr);
  // Coalesce with the free neighbours on both sides.
  std::uint32_t start = addr;
  auto next = free_by_addr_.find(addr + n);
  if (next != free_by_addr_.end()) {
    n += next->second;
    erase_free(next);
  }
  auto prev = free_by_addr_.lower_bound(addr);
  if (prev != free_by_addr_.begin()) {
    --prev;
    if (prev->first + prev->second == addr) {
      start = prev->first;
      n += prev->second;
      erase_free(prev);
    }
  }
  insert_free(start, n);
  if (session_) session_->record(addr, 0, live_);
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

void HostMemory::replace_blocks(const Blocks& live) {
  live_ = live;
  if (free_watch_) free_watch_(0);
  rebuild_free();
  if (session_) session_->compact(live_);
}

std::optional<std::string_view> HostMemory::text_view(std::uint32_t addr, std::size_t max) const {
  if (addr < kFirstAddress || addr >= size_) return std::nullopt;
  const char* p = reinterpret_cast<const char*>(base_ + addr);
  return std::string_view(p, strnlen(p, std::min<std::size_t>(max, size_ - addr)));
}

}  // namespace molwb
