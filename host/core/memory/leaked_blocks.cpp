#include "host/core/memory/leaked_blocks.h"

#include <algorithm>
#include <cstring>

namespace molwb {

namespace {

class Candidates {
 public:
  explicit Candidates(std::vector<std::uint32_t> blocks) : blocks_(std::move(blocks)) {
    std::sort(blocks_.begin(), blocks_.end());
    blocks_.erase(std::unique(blocks_.begin(), blocks_.end()), blocks_.end());
    kept_.assign(blocks_.size(), false);
  }
  bool empty() const { return blocks_.empty(); }
  // The index of a candidate at addr, or -1.
  long find(std::uint32_t addr) const {
    if (blocks_.empty() || addr < blocks_.front() || addr > blocks_.back() ||
        addr % HostMemory::kAlign != 0)
      return -1;
    auto it = std::lower_bound(blocks_.begin(), blocks_.end(), addr);
    return it != blocks_.end() && *it == addr ? it - blocks_.begin() : -1;
  }
  // Marks the candidate at addr kept; true when it was not before.
  bool keep(std::uint32_t addr) {
    const long k = find(addr);
    if (k < 0 || kept_[static_cast<std::size_t>(k)]) return false;
    kept_[static_cast<std::size_t>(k)] = true;
    return true;
  }
  const std::vector<std::uint32_t>& blocks() const { return blocks_; }
  bool kept(std::size_t k) const { return kept_[k]; }

 private:
  std::vector<std::uint32_t> blocks_;
  std::vector<bool> kept_;
};

// Every word of the bytes, at every byte offset: the candidates it names are kept
// (and returned, for their own words to be looked at in turn).
void scan(const std::uint8_t* p, std::uint32_t n, Candidates& c,
          std::vector<std::uint32_t>& newly) {
  for (std::uint32_t i = 0; i + 4 <= n; ++i) {
    std::uint32_t w;
    std::memcpy(&w, p + i, 4);
    if (c.keep(w)) newly.push_back(w);
  }
}

void numbers_of(const json& j, Candidates& c, std::vector<std::uint32_t>& newly) {
  if (j.is_number_unsigned() || j.is_number_integer()) {
    const auto v = j.get<std::int64_t>();
    if (v > 0 && v <= 0xFFFFFFFFll && c.keep(static_cast<std::uint32_t>(v)))
      newly.push_back(static_cast<std::uint32_t>(v));
  } else if (j.is_array() || j.is_object()) {
    for (const json& e : j) numbers_of(e, c, newly);
  }
}

}  // namespace

int free_unreferenced_blocks(HostMemory& mem, std::vector<std::uint32_t> allocated,
                             const json& saved_state) {
  std::erase_if(allocated, [&](std::uint32_t a) { return !mem.live(a); });
  Candidates c(std::move(allocated));
  if (c.empty()) return 0;
  std::vector<std::uint32_t> newly;
  numbers_of(saved_state, c, newly);
  for (const auto& [addr, size] : mem.blocks())
    if (c.find(addr) < 0) scan(mem.base() + addr, size, c, newly);
  // What a kept block refers to is kept too.
  while (!newly.empty()) {
    const std::uint32_t a = newly.back();
    newly.pop_back();
    scan(mem.base() + a, mem.block_size(a), c, newly);
  }
  int freed = 0;
  for (std::size_t k = 0; k < c.blocks().size(); ++k)
    if (!c.kept(k) && mem.free(c.blocks()[k])) ++freed;
  return freed;
}

void LeakCandidates::allocated(const HostMemory& mem, std::uint32_t addr) {
  const std::uint32_t n = mem.block_size(addr);
  if (n == 0) return;
  auto [it, added] = blocks_.try_emplace(addr, n);
  if (!added) {
    bytes_ -= it->second;
    it->second = n;
  }
  bytes_ += n;
}

void LeakCandidates::freed(std::uint32_t addr) {
  if (addr == 0) {
    blocks_.clear();
    bytes_ = 0;
    return;
  }
  if (auto it = blocks_.find(addr); it != blocks_.end()) {
    bytes_ -= it->second;
    blocks_.erase(it);
  }
}

bool LeakCandidates::due(const HostMemory& mem) const {
  if (blocks_.empty()) return false;
  const std::uint64_t used = mem.used_end() - HostMemory::kFirstAddress;
  const std::uint64_t room = mem.size() - mem.used_end();
  return bytes_ * kShareOfUsed >= used || room * 8 < mem.size();
}

std::vector<std::uint32_t> LeakCandidates::take() {
  std::vector<std::uint32_t> out;
  out.reserve(blocks_.size());
  for (const auto& [addr, size] : blocks_) out.push_back(addr);
  blocks_.clear();
  bytes_ = 0;
  return out;
}

}  // namespace molwb
