#include "lib/transport.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/channel.h"
#include "lib/far_ptr.h"
#include "lib/host_requests.h"
#include "lib/run_touched.h"

namespace molwb {

namespace detail {
ArenaView g_arena;
std::uint64_t g_outside_writes = 0;
}  // namespace detail

ArenaView& arena_view() {
  return detail::g_arena;
}

namespace {

// Stands in for a host that is not there: message texts go to stderr so that the
// module's own report is seen, every other request fails as its table says.
class NoHostTransport final : public HostTransport {
 public:
  void call(std::uint32_t block_addr) override {
    FarPtr<HOST_BLOCK> blk(block_addr);
    if (blk->code == RQ_TEXT) {
      const char* text = reinterpret_cast<const char*>(arena_bytes(blk->slot[3], 1));
      if (text) std::fprintf(stderr, "%s", text);
      return;
    }
    if (blk->code == RQ_WAIT_EVENT) {  // the user's cancel: ends every event loop
      if (auto* item = FarPtr<std::int16_t>(blk->slot[3]).get()) *item = -1;
    }
    blk->slot[0] = 0;
  }
};

struct LinkState {
  ModuleLink link;
  bool linked = false;
  std::uint32_t data_used = 0;
  std::unique_ptr<ChannelTransport> channel;
  NoHostTransport no_host;
  bool has_host = false;
};

LinkState& state() {
  static LinkState s;
  return s;
}

bool attach_from_environment(LinkState& s) {
  const char* env = std::getenv(channel::kEnvName);
  if (!env) return false;
  int fd = -1, host = 0;
  unsigned long size = 0, ch = 0, req = 0, req_size = 0, data = 0, data_size = 0, touched = 0;
  if (std::sscanf(env, "%d,%lu,%lu,%lu,%lu,%lu,%lu,%d,%lu", &fd, &size, &ch, &req, &req_size, &data,
                  &data_size, &host, &touched) < 8 ||
      fd < 0 || size == 0 || size > 0xFFFFFFFFul || host <= 0)
    return false;
  // A host that went down before this module first asked for it answers nothing.
  if (getppid() != host) _exit(channel::kHostGoneStatus);
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return false;
  // The first page holds no block: a stray write there stops this module rather than
  // passing unseen.
  mprotect(base, kArenaFirstAddress, PROT_READ);
  arena_view() = ArenaView{static_cast<std::uint8_t*>(base), static_cast<std::uint32_t>(size)};
  auto u32 = [](unsigned long v) { return static_cast<std::uint32_t>(v); };
  if (!FarPtr<HostChannel>(u32(ch)).get() || !arena_bytes(u32(req), u32(req_size)) ||
      (data && !arena_bytes(u32(data), u32(data_size))) ||
      (touched && !arena_bytes(u32(touched), sizeof(RUN_TOUCHED))))
    return false;
  s.channel = std::make_unique<ChannelTransport>(u32(ch), static_cast<pid_t>(host));
  s.link =
      ModuleLink{s.channel.get(), u32(req), u32(req_size), u32(data), u32(data_size), u32(touched)};
  return true;
}

// A private stand-in for host memory, large enough for request blocks and copies.
void attach_without_host(LinkState& s) {
  constexpr std::uint32_t kSize = 1u << 17, kPage = 4096;
  static std::vector<std::uint8_t> memory(kSize);
  arena_view() = ArenaView{memory.data(), kSize};
  s.link = ModuleLink{&s.no_host, kPage, kSize - kPage, 0, 0};
}

}  // namespace

void link_module(const ModuleLink& link) {
  detail::g_frame_area = detail::FrameArea{};
  LinkState& s = state();
  s.link = link;
  s.linked = true;
  s.has_host = true;
  s.data_used = 0;
}

void unlink_module() {
  detail::g_frame_area = detail::FrameArea{};
  LinkState& s = state();
  s.linked = false;
  s.has_host = false;
  s.data_used = 0;
}

const ModuleLink& module_link() {
  LinkState& s = state();
  if (!s.linked) {
    s.has_host = attach_from_environment(s);
    if (!s.has_host) attach_without_host(s);
    s.linked = true;
  }
  return s.link;
}

namespace detail {

FrameArea g_frame_area;

const FrameArea& resolve_frame_area() {
  const ModuleLink& link = module_link();
  FrameArea a;
  a.view_base = arena_view().base;
  a.block = link.request_area;
  a.transport = link.transport;
  a.base = arena_bytes(link.request_area, link.request_size);
  if (!a.base || link.request_size < sizeof(HOST_BLOCK)) a.base = nullptr;
  a.limit = a.base ? link.request_size : 0;
  if (const auto* ch = dynamic_cast<const ChannelTransport*>(link.transport)) {
    a.channel = FarPtr<HostChannel>(ch->channel_addr()).get();
    a.host = ch->host();
    if (!a.channel) a.transport = nullptr;  // as the transport's own call would do nothing
  }
  g_frame_area = a;
  return g_frame_area;
}

}  // namespace detail

bool module_has_host() {
  module_link();
  return state().has_host;
}

std::uint32_t RequestFrame::reserve(std::uint32_t n) {
  std::uint32_t off = take(n);
  if (!off) return 0;
  std::memset(base_ + off, 0, n);
  return block_ + off;
}

void RequestFrame::copy_in(std::uint32_t a, const void* src, std::size_t n) {
  if (auto* p = arena_bytes(a, static_cast<std::uint32_t>(n))) std::memcpy(p, src, n);
}

void RequestFrame::copy_out(std::uint32_t a, void* dst, std::size_t n) const {
  if (auto* p = arena_bytes(a, static_cast<std::uint32_t>(n))) std::memcpy(dst, p, n);
}

std::uint32_t module_data_text(const char* text) {
  if (!text) return 0;
  LinkState& s = state();
  const ModuleLink& link = module_link();
  std::size_t n = std::strlen(text) + 1;
  if (link.data_area == 0 || n > link.data_size - s.data_used) return 0;
  std::uint32_t a = link.data_area + s.data_used;
  std::memcpy(arena_bytes(a, static_cast<std::uint32_t>(n)), text, n);
  s.data_used += static_cast<std::uint32_t>(n);
  return a;
}

}  // namespace molwb
