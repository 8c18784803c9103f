// The transport under the host requests: how a module's request block reaches the
// host core. Two implementations sit behind HostTransport: the cross-process channel
// (a module run as a child of the host) and a direct call (the host itself, and unit
// tests, which thereby run the library against the real host core).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/far_ptr.h"

namespace molwb {

struct HostChannel;
namespace channel {
void post_and_wait(HostChannel& ch, std::uint32_t block_addr, pid_t host);
}

class HostTransport {
 public:
  virtual ~HostTransport() = default;
  // Carries out the request whose HOST_BLOCK is at this host-memory address; returns
  // when the host has answered.
  virtual void call(std::uint32_t block_addr) = 0;
};

// What a module run is given: its transport, the request area in which request
// blocks and argument copies are built, and the module data area for what the host
// keeps beyond one request (released when the run ends).
struct ModuleLink {
  HostTransport* transport = nullptr;
  std::uint32_t request_area = 0;
  std::uint32_t request_size = 0;
  std::uint32_t data_area = 0;
  std::uint32_t data_size = 0;
  // The run's list of the molecules it changed (run_touched.h); 0: none is kept.
  std::uint32_t touched = 0;
};

// Connects the library to a host in this process (host memory must already be mapped).
void link_module(const ModuleLink& link);
// Forgets the link; the next request attaches afresh.
void unlink_module();
// The current link. On first use without link_module, a module attaches to the host
// named in its environment, or, started outside any host, to a stand-in that prints
// message texts on stderr and answers every other request with failure.
const ModuleLink& module_link();
// True when the module runs under a real host.
bool module_has_host();

namespace detail {
// The run's request area as resolved in this process's mapping of host memory, kept
// so that a request pays for neither the link lookup nor the bounds of the area: a
// progress loop's text request is a few dozen instructions on the module's side.
// Under a cross-process transport the channel is resolved too, and a request posts on
// it directly.
struct FrameArea {
  const std::uint8_t* view_base = nullptr;  // the mapping it was resolved in
  std::uint8_t* base = nullptr;             // the request area, null when unusable
  std::uint32_t block = 0;
  std::uint32_t limit = 0;
  HostTransport* transport = nullptr;
  HostChannel* channel = nullptr;
  pid_t host = 0;
};
extern FrameArea g_frame_area;
// Attaches when not yet linked and resolves the area anew.
const FrameArea& resolve_frame_area();
// What arena_view() returns, read without a call.
extern ArenaView g_arena;
inline const std::uint8_t* mapped_base() {
  return g_arena.base;
}
// Counts the times host memory may have been written by someone other than this
// process's library: every host request but an allocation or a free (the host may
// change any record while it serves one) and every note_outside_writes().
extern std::uint64_t g_outside_writes;
}  // namespace detail

// Tells the library that host memory may have changed behind it, so that what it
// remembers of the molecules' block chains is checked afresh: the host calls it for
// every request a module process makes, at the end of a module's run and when it puts
// memory back (undo).
inline void note_outside_writes() {
  ++detail::g_outside_writes;
}
inline std::uint64_t outside_writes() {
  return detail::g_outside_writes;
}

// Scratch space of one request in the request area: a bump allocator reset at the
// start of every request (requests are synchronous and never nest).
class RequestFrame {
 public:
  // A request that reads only its first `slots` slots may have its argument copies
  // laid over the rest of the block, so that a short request fits in the cache line
  // that the channel's control word leads (see lib/channel.h).
  explicit RequestFrame(std::int16_t code, int slots = kAllSlots) {
    const detail::FrameArea* a = &detail::g_frame_area;
    if (a->view_base == nullptr || a->view_base != detail::mapped_base())
      a = &detail::resolve_frame_area();
    if (!a->base) return;
    base_ = a->base;
    block_ = a->block;
    limit_ = a->limit;
    transport_ = a->transport;
    channel_ = a->channel;
    host_ = a->host;
    slots = slots < 0 ? 0 : slots > kAllSlots ? kAllSlots : slots;
    used_ = static_cast<std::uint32_t>(kSlotsAt + 4 * slots);
    code_ = code;
    store(0, code);
  }
  static constexpr int kAllSlots = 11;
  // The block's slot k.
  std::uint32_t slot(int k) const {
    std::uint32_t v = 0;
    if (base_) std::memcpy(&v, base_ + kSlotsAt + 4 * k, sizeof v);
    return v;
  }
  void set(int k, std::uint32_t v) {
    if (base_) store(static_cast<std::uint32_t>(kSlotsAt + 4 * k), v);
  }
  // Room for n bytes, zero-filled; its address, 0 when the area is full.
  std::uint32_t reserve(std::uint32_t n);
  // A copy of a value; its address.
  template <typename T>
  std::uint32_t put(const T& v) {
    std::uint32_t off = take(sizeof(T), alignof(T));
    if (!off) return 0;
    store(off, v);
    return block_ + off;
  }
  template <typename T>
  T get(std::uint32_t a) const {
    T v{};
    if (a) copy_out(a, &v, sizeof(T));
    return v;
  }
  // A NUL-terminated copy of text (0 for a null text); cut to fit the area. Inline, as
  // the rest of a short request's frame, so that the frame lives in registers.
  std::uint32_t put_text(const char* text) {
    if (!text) return 0;
    std::uint32_t room = limit_ > used_ + 8 ? limit_ - used_ - 8 : 0;
    if (room == 0) return 0;
    std::size_t n = strnlen(text, room - 1);
    std::uint32_t off = take(static_cast<std::uint32_t>(n + 1), 1);
    if (!off) return 0;
    // The same text as the last request's (a progress loop's) is left as it is: a
    // store would draw the line from the host's wait before the request is posted.
    // text[n] is readable (its NUL or the first character cut off).
    if (std::memcmp(base_ + off, text, n + 1) != 0) {
      std::memcpy(base_ + off, text, n);
      base_[off + n] = '\0';
    }
    return block_ + off;
  }
  void copy_in(std::uint32_t a, const void* src, std::size_t n);
  void copy_out(std::uint32_t a, void* dst, std::size_t n) const;
  void call() {
    if (channel_)
      channel::post_and_wait(*channel_, block_, host_);
    else if (transport_)
      transport_->call(block_);
    // An allocation hands out free memory and writes no record; the library's
    // HOST_FREE forgets what it knew of the block it frees.
    if (code_ < kFirstMemoryRequest || code_ > kLastMemoryRequest) note_outside_writes();
  }

 private:
  // Requests 1 to 3 allocate and free host memory.
  static constexpr std::int16_t kFirstMemoryRequest = 1, kLastMemoryRequest = 3;
  // Where the slots start in the block (after its 16-bit code).
  static constexpr std::uint32_t kSlotsAt = 2;
  // Writes v at offset off of the block unless it is there already: the block's first
  // line is the channel's, and a request like the last (a progress loop's) then dirties
  // no more of it than it must while the host's wait reads it.
  template <typename T>
  void store(std::uint32_t off, const T& v) {
    if (std::memcmp(base_ + off, &v, sizeof(T)) != 0) std::memcpy(base_ + off, &v, sizeof(T));
  }
  // Room for n bytes at a multiple of align (a power of two) from the block, not
  // cleared; its offset from the block, 0 when the area is full.
  std::uint32_t take(std::uint32_t n, std::uint32_t align = 8) {
    std::uint32_t aligned = (used_ + align - 1) & ~(align - 1);
    if (!base_ || aligned > limit_ || n > limit_ - aligned) return 0;
    used_ = aligned + n;
    return aligned;
  }

  std::uint8_t* base_ = nullptr;
  std::int16_t code_ = 0;
  std::uint32_t block_ = 0;
  std::uint32_t limit_ = 0;
  std::uint32_t used_ = 0;
  HostTransport* transport_ = nullptr;
  HostChannel* channel_ = nullptr;
  pid_t host_ = 0;
};

// A copy of text in the module data area, for the host to keep for the rest of the
// run; 0 when text is null or the area is full.
std::uint32_t module_data_text(const char* text);

}  // namespace molwb
