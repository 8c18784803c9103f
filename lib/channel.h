// The cross-process request channel: a small record in host memory through which a
// module posts the address of a request block and the host answers. Both sides spin
// briefly (a round trip costs well under a microsecond while both are awake), for a
// bounded time, then sleep on a futex so that an idle side costs nothing. The host
// marks the channel when its module has exited, which wakes the host's wait at once.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "lib/transport.h"

namespace molwb {

// The control word leads the cache line that the request area starts on, so that a
// short request (a message text with its arguments) and its answer each move that one
// line between the cores. The sleep flags, written only when a side goes to sleep, and
// the gone mark, written once, sit on the line before, where the other side reads them
// from its own cached copy.
struct HostChannel {
  std::uint32_t host_sleeping;
  std::uint32_t module_sleeping;
  std::uint32_t gone;  // nonzero once the module has exited; set by the host only
  std::uint8_t reserved[52];
  std::uint32_t state;  // kIdle, kPosted or kAnswered, perhaps with kGone
  std::uint32_t block;  // address of the posted HOST_BLOCK
};
static_assert(sizeof(HostChannel) == 72);
static_assert(offsetof(HostChannel, gone) == 8);
static_assert(offsetof(HostChannel, state) == 64);
// The channel's start is cache-line aligned; its request area follows it at once.
constexpr std::uint32_t kChannelAlign = 64;

namespace channel {

constexpr std::uint32_t kIdle = 0;
constexpr std::uint32_t kPosted = 1;
constexpr std::uint32_t kAnswered = 2;
// Or-ed into the state when the host marks the channel gone, so that a side asleep on
// the state wakes. The state's copy of the mark may be written over by an answer
// under way at that moment; the gone word keeps it.
constexpr std::uint32_t kGone = 0x100;

// Environment variable through which the host names the channel to its module:
// "FD,SIZE,CHANNEL,REQUEST,REQUEST_SIZE,DATA,DATA_SIZE,HOST[,TOUCHED]": the host
// memory file descriptor and size, the addresses and sizes of the run's areas, the
// host's process id (the module's parent while the host lives) and the run's list of
// the molecules it changed (run_touched.h; absent or 0: none).
constexpr const char* kEnvName = "MOLWB_HOST";

// Module side: post a request and wait for its answer. A module whose parent is no
// longer the host process `host` ends (exit status 3): no answer will come.
void post_and_wait(HostChannel& ch, std::uint32_t block_addr, pid_t host);
constexpr int kHostGoneStatus = 3;
// The same in two steps: post, then wait up to timeout_ms (forever when negative) for
// the answer; false at the timeout.
void post(HostChannel& ch, std::uint32_t block_addr);
bool wait_answer(HostChannel& ch, int timeout_ms);

// Host side: wait up to timeout_ms (forever when negative) for a posted request; true
// when one is posted, false at the timeout or at once when the channel is marked gone.
bool wait_request(HostChannel& ch, int timeout_ms);
// Host side: the request has been carried out.
void answer(HostChannel& ch);
// Host side, from any thread: the module has exited; wakes a waiting wait_request.
void mark_gone(HostChannel& ch);
// Host side: whether mark_gone was called.
bool gone(const HostChannel& ch);

// Readies this process for the wake-up without a fence (channel.cpp). The kernel does
// it at once while the process has one thread, and waits for a grace period (tens of
// milliseconds) once it has more: a host calls it before it starts any thread. A
// process that does not is readied at its first wake-up.
void prepare_process();
// How long this process's waits spin before they sleep (100 us by default). A process
// that shares its cores with many others (a batch worker beside one a core) spins
// less, so that its waits do not take the cores its modules compute on.
void set_spin_time(std::chrono::nanoseconds t);

}  // namespace channel

// The module's side of the channel as a transport.
class ChannelTransport final : public HostTransport {
 public:
  // host: the host's process id; 0 takes the parent's as it is now.
  explicit ChannelTransport(std::uint32_t channel_addr, pid_t host = 0);
  void call(std::uint32_t block_addr) override;
  std::uint32_t channel_addr() const { return channel_; }
  pid_t host() const { return host_; }

 private:
  std::uint32_t channel_;
  pid_t host_;
};

}  // namespace molwb
