#include "lib/channel.h"

#include <linux/futex.h>
#include <linux/membarrier.h>
#include <pthread.h>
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
std::atomic<std::int64_t> g_spin_ns{100000};
constexpr int kRoundsPerClockRead = 64;
// How long a sleeper sleeps at a time when it could not make sure that its waker
// sees its sleep flag (see sleep_barrier): a wake-up it misses costs it no more.
constexpr long kUncoveredSleepNs = 1000000;

std::atomic_ref<std::uint32_t> at(std::uint32_t& w) {
  return std::atomic_ref<std::uint32_t>(w);
}
std::uint32_t load_gone(const HostChannel& ch, std::memory_order order) {
  return std::atomic_ref<const std::uint32_t>(ch.gone).load(order);
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

long membarrier(int cmd) {
  return syscall(SYS_membarrier, cmd, 0, 0);
}

// A waker stores the new state and then reads the other side's sleep flag; a sleeper
// sets its flag and then reads the state. Each must see the other's store, which
// takes a full fence between the store and the load on both sides. The waker is on
// every round trip's path and the sleeper is not: in a process registered for
// process-wide barriers the waker leaves its fence out, and the sleeper, before it
// reads the state, has the kernel run a barrier on every thread of every registered
// process that is running (one that is not has passed through the scheduler's).
// 1 registered, 0 not possible, -1 not yet tried (also in a child after fork, whose
// registration is its own).
std::atomic<int> g_registered{-1};

bool register_for_barriers() {
  static const bool reset_at_fork = [] {
    pthread_atfork(nullptr, nullptr, [] { g_registered.store(-1, std::memory_order_relaxed); });
    return true;
  }();
  (void)reset_at_fork;
  const long cmds = membarrier(MEMBARRIER_CMD_QUERY);
  const bool ok = cmds > 0 && (cmds & MEMBARRIER_CMD_GLOBAL_EXPEDITED) &&
                  (cmds & MEMBARRIER_CMD_REGISTER_GLOBAL_EXPEDITED) &&
                  membarrier(MEMBARRIER_CMD_REGISTER_GLOBAL_EXPEDITED) == 0;
  g_registered.store(ok ? 1 : 0, std::memory_order_relaxed);
  return ok;
}

inline void wake_fence() {
  const int r = g_registered.load(std::memory_order_relaxed);
  if (r > 0 || (r < 0 && register_for_barriers()))
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the sleeper's barrier covers it
  else
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// The sleeper's half: false when a waker that left its fence out may not have been
// reached (the kernel refused the barrier).
bool sleep_barrier() {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return membarrier(MEMBARRIER_CMD_GLOBAL_EXPEDITED) == 0;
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
  // The state's own mark wakes a spin at once; the gone word, which an answer cannot
  // write over, is read between stretches of rounds.
  if (load_gone(ch, std::memory_order_acquire)) return false;
  // The clock is first read after a stretch of rounds: most answers come within it,
  // and a round trip should not pay for a clock read.
  std::chrono::steady_clock::time_point deadline{};
  for (;;) {
    for (int i = 0; i < kRoundsPerClockRead; ++i) {
      const Wait w = check(state.load(std::memory_order_acquire), want);
      if (w != Wait::Pending) return w == Wait::Reached;
      cpu_relax();
    }
    if (load_gone(ch, std::memory_order_acquire)) return false;
    const auto now = std::chrono::steady_clock::now();
    if (deadline == std::chrono::steady_clock::time_point{})
      deadline = now + std::chrono::nanoseconds(g_spin_ns.load(std::memory_order_relaxed));
    else if (now >= deadline)
      break;
  }
  const auto sleep_deadline = timeout_ms < 0 ? std::chrono::steady_clock::time_point::max()
                                             : deadline + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    at(sleeping_flag).store(1, std::memory_order_seq_cst);
    const bool covered = sleep_barrier();
    // Read after the fence: a gone mark whose copy in the state an answer wrote over
    // is seen here (the word's store precedes the mark, which precedes the answer).
    const bool is_gone = load_gone(ch, std::memory_order_seq_cst) != 0;
    const std::uint32_t s = state.load(std::memory_order_seq_cst);
    if (is_gone || check(s, want) != Wait::Pending) {
      at(sleeping_flag).store(0, std::memory_order_relaxed);
      return !is_gone && check(s, want) == Wait::Reached;
    }
    long ns = timeout_ms < 0 ? -1 : static_cast<long>(timeout_ms) * 1000000L;
    if (!covered && (ns < 0 || ns > kUncoveredSleepNs)) ns = kUncoveredSleepNs;
    const timespec ts{ns / 1000000000L, ns % 1000000000L};
    futex_wait(&ch.state, s, ns < 0 ? nullptr : &ts);
    at(sleeping_flag).store(0, std::memory_order_relaxed);
    const Wait w = check(state.load(std::memory_order_acquire), want);
    if (w != Wait::Pending) return w == Wait::Reached;
    if (load_gone(ch, std::memory_order_acquire)) return false;
    if (timeout_ms >= 0 && (covered || std::chrono::steady_clock::now() >= sleep_deadline))
      return false;
  }
}

// The new state, then the other side woken if it sleeps. The state's gone mark may
// be dropped here (an answer racing the mark): the gone word keeps it.
inline void publish(HostChannel& ch, std::uint32_t new_state, std::uint32_t& other_sleeping) {
  at(ch.state).store(new_state, std::memory_order_release);
  wake_fence();
  if (at(other_sleeping).load(std::memory_order_relaxed)) futex_wake_all(&ch.state);
}

}  // namespace

void set_spin_time(std::chrono::nanoseconds t) {
  g_spin_ns.store(t.count(), std::memory_order_relaxed);
}

// How often a module waiting for its answer checks that its host is still there.
constexpr int kHostCheckMs = 200;

void post(HostChannel& ch, std::uint32_t block_addr) {
  if (ch.block != block_addr) ch.block = block_addr;  // a module posts the same block each time
  publish(ch, kPosted, ch.host_sleeping);
}

bool wait_answer(HostChannel& ch, int timeout_ms) {
  return wait_for_state(ch, kAnswered, ch.module_sleeping, timeout_ms);
}

void post_and_wait(HostChannel& ch, std::uint32_t block_addr, pid_t host) {
  post(ch, block_addr);
  while (!wait_answer(ch, kHostCheckMs))
    if (getppid() != host) _exit(kHostGoneStatus);
}

bool wait_request(HostChannel& ch, int timeout_ms) {
  return wait_for_state(ch, kPosted, ch.host_sleeping, timeout_ms);
}

void answer(HostChannel& ch) {
  publish(ch, kAnswered, ch.module_sleeping);
}

void mark_gone(HostChannel& ch) {
  // The word first: a side that reads the state's mark, or an answer stored over it,
  // and then the word, finds it set.
  at(ch.gone).store(1, std::memory_order_seq_cst);
  // A change of the futex word, so that a sleeper about to sleep on its old value
  // does not.
  at(ch.state).fetch_or(kGone, std::memory_order_seq_cst);
  futex_wake_all(&ch.state);
}

void prepare_process() {
  if (g_registered.load(std::memory_order_relaxed) < 0) register_for_barriers();
}

bool gone(const HostChannel& ch) {
  return load_gone(ch, std::memory_order_acquire) != 0;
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
