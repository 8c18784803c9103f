#include "lib/channel.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "lib/far_ptr.h"

namespace molwb::channel {
namespace {

// Spins long enough to cover a host request's service time (a few microseconds) and
// the module's short stretches between requests, then sleeps: a side that waits for
// long costs no core. Bounded by time, not by rounds, so that it is the same on
// every processor.
constexpr auto kSpinTime = std::chrono::microseconds(100);
constexpr int kRoundsPerClockRead = 64;

std::atomic_ref<std::uint32_t> at(std::uint32_t& w) {
  return std::atomic_ref<std::uint32_t>(w);
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Shared (not process-private) futexes: the word lives in a MAP_SHARED mapping.
void futex_wait(std::uint32_t* word, std::uint32_t expected, const timespec* timeout) {
  syscall(SYS_futex, word, FUTEX_WAIT, expected, timeout, nullptr, 0);
}
void futex_wake_all(std::uint32_t* word) {
  syscall(SYS_futex, word, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

enum class Wait { Reached, Gone, Pending };

Wait check(std::uint32_t s, std::uint32_t want) {
  if (s == want) return Wait::Reached;
  return (s & kGone) ? Wait::Gone : Wait::Pending;
}

// Waits until ch.state == want or the channel is marked gone; sleeping_flag tells
// the other side to wake us. False at the timeout (timeout_ms >= 0) or when gone.
bool wait_for_state(HostChannel& ch, std::uint32_t want, std::uint32_t& sleeping_flag,
                    int timeout_ms) {
  auto state = at(ch.state);
  // The clock is first read after a stretch of rounds: most answers come within it,
  // and a round trip should not pay for a clock read.
  std::chrono::steady_clock::time_point deadline{};
  for (;;) {
    for (int i = 0; i < kRoundsPerClockRead; ++i) {
      const Wait w = check(state.load(std::memory_order_acquire), want);
      if (w != Wait::Pending) return w == Wait::Reached;
      cpu_relax();
    }
    const auto now = std::chrono::steady_clock::now();
    if (deadline == std::chrono::steady_clock::time_point{})
      deadline = now + kSpinTime;
    else if (now >= deadline)
      break;
  }
  timespec ts{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
  for (;;) {
    at(sleeping_flag).store(1, std::memory_order_seq_cst);
    std::uint32_t s = state.load(std::memory_order_seq_cst);
    if (check(s, want) != Wait::Pending) {
      at(sleeping_flag).store(0, std::memory_order_relaxed);
      return check(s, want) == Wait::Reached;
    }
    futex_wait(&ch.state, s, timeout_ms < 0 ? nullptr : &ts);
    at(sleeping_flag).store(0, std::memory_order_relaxed);
    const Wait w = check(state.load(std::memory_order_acquire), want);
    if (w != Wait::Pending) return w == Wait::Reached;
    if (timeout_ms >= 0) return false;
  }
}

// The new state, keeping the gone mark (which the host may set at any moment).
void publish(HostChannel& ch, std::uint32_t new_state, std::uint32_t& other_sleeping) {
  auto state = at(ch.state);
  std::uint32_t old = state.load(std::memory_order_relaxed);
  while (!state.compare_exchange_weak(old, (old & kGone) | new_state, std::memory_order_seq_cst))
    ;
  if (at(other_sleeping).load(std::memory_order_seq_cst)) futex_wake_all(&ch.state);
}

}  // namespace

// How often a module waiting for its answer checks that its host is still there.
constexpr int kHostCheckMs = 200;
void post_and_wait(HostChannel& ch, std::uint32_t block_addr, pid_t host) {
  if (ch.block != block_addr) ch.block = block_addr;  // a module posts the same block each time
  publish(ch, kPosted, ch.host_sleeping);
  while (!wait_for_state(ch, kAnswered, ch.module_sleeping, kHostCheckMs))
    if (getppid() != host) _exit(kHostGoneStatus);
}

bool wait_request(HostChannel& ch, int timeout_ms) {
  return wait_for_state(ch, kPosted, ch.host_sleeping, timeout_ms);
}

void answer(HostChannel& ch) {
  publish(ch, kAnswered, ch.module_sleeping);
}

void mark_gone(HostChannel& ch) {
  at(ch.state).fetch_or(kGone, std::memory_order_seq_cst);
  futex_wake_all(&ch.state);
}

bool gone(HostChannel& ch) {
  return (at(ch.state).load(std::memory_order_acquire) & kGone) != 0;
}

}  // namespace molwb::channel

namespace molwb {

ChannelTransport::ChannelTransport(std::uint32_t channel_addr, pid_t host)
    : channel_(channel_addr), host_(host ? host : getppid()) {}

void ChannelTransport::call(std::uint32_t block_addr) {
  if (HostChannel* ch = FarPtr<HostChannel>(channel_).get())
    channel::post_and_wait(*ch, block_addr, host_);
}

}  // namespace molwb
