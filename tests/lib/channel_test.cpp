// The channel's sleep and wake between two processes, as a host and its module use
// it: many round trips with pauses at random that send one side or the other from its
// spin to its futex, and the module's end (exit after its last answer, exit with a
// request posted, kill while a request is being answered) at a random round. A lost
// wake-up leaves a side waiting for ever, which the alarm ends as a failure.
#include "lib/channel.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <random>
#include <thread>

namespace {

using molwb::HostChannel;
namespace channel = molwb::channel;

// The channel and the answer the host writes before it answers: the module checks
// that the answer's data arrive with it.
struct Shared {
  alignas(64) HostChannel ch;
  alignas(64) std::uint32_t reply;
};

enum class End { ExitAfterLast, ExitWithPost, KilledWhileAnswering };

struct Case {
  const char* name;
  int rounds;
  int module_pause_us;  // the longest pause before a post, taken one round in 16
  int host_pause_us;    // the longest pause before an answer, taken one round in 16
  End end;
};

// A pause of up to max_us one round in 16; pauses past the spin time (100 us) send
// the other side to sleep.
void maybe_pause(std::mt19937& rng, int max_us) {
  if (max_us <= 0 || rng() % 16 != 0) return;
  std::this_thread::sleep_for(std::chrono::microseconds(rng() % static_cast<unsigned>(max_us)));
}

[[noreturn]] void module_side(Shared& sh, const Case& c, unsigned seed) {
  std::mt19937 rng(seed);
  for (int i = 1; i <= c.rounds; ++i) {
    maybe_pause(rng, c.module_pause_us);
    channel::post(sh.ch, static_cast<std::uint32_t>(i));
    if (c.end == End::ExitWithPost && i == c.rounds) _exit(0);
    if (!channel::wait_answer(sh.ch, -1)) _exit(2);
    if (std::atomic_ref<std::uint32_t>(sh.reply).load(std::memory_order_relaxed) !=
        static_cast<std::uint32_t>(i))
      _exit(3);
  }
  // An idle stretch before the end, about as long as the host spins: the end comes
  // while the host spins, while it goes to sleep or while it sleeps.
  std::this_thread::sleep_for(std::chrono::microseconds(rng() % 400));
  _exit(0);
}

TEST(Channel, NoWakeUpIsLostAndTheModulesEndIsAlwaysSeen) {
  const Case cases[] = {
      {"spins only", 5000, 0, 0, End::ExitAfterLast},
      {"module pauses", 1000, 300, 0, End::ExitAfterLast},
      {"host pauses", 1000, 0, 300, End::ExitAfterLast},
      {"both pause", 1000, 300, 300, End::ExitAfterLast},
      {"exit with a request posted", 500, 200, 200, End::ExitWithPost},
      {"killed while answering", 500, 200, 200, End::KilledWhileAnswering},
  };
  alarm(300);  // a lost wake-up hangs a side: this ends the test program instead
  void* mem =
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  for (const Case& c : cases) {
    for (unsigned trial = 0; trial < 24; ++trial) {
      SCOPED_TRACE(std::string(c.name) + ", trial " + std::to_string(trial));
      auto* sh = new (mem) Shared{};
      std::mt19937 rng(trial * 7919 + static_cast<unsigned>(c.rounds));
      const int kill_at = c.end == End::KilledWhileAnswering
                              ? 1 + static_cast<int>(rng() % static_cast<unsigned>(c.rounds))
                              : -1;
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) module_side(*sh, c, rng());
      // As the host watches its modules: the process descriptor marks the channel.
      const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
      ASSERT_GE(pidfd, 0);
      std::thread watcher([&] {
        pollfd p{pidfd, POLLIN, 0};
        while (poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        channel::mark_gone(sh->ch);
      });
      int served = 0;
      bool killed = false;
      while (channel::wait_request(sh->ch, -1)) {
        ++served;
        EXPECT_EQ(sh->ch.block, static_cast<std::uint32_t>(served));
        std::atomic_ref<std::uint32_t>(sh->reply).store(sh->ch.block, std::memory_order_relaxed);
        maybe_pause(rng, c.host_pause_us);
        if (served == kill_at) {
          // The answer races the mark of the module's end.
          kill(pid, SIGKILL);
          killed = true;
        }
        channel::answer(sh->ch);
      }
      EXPECT_TRUE(channel::gone(sh->ch));
      watcher.join();
      close(pidfd);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      if (killed) {
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(served, kill_at);
      } else if (c.end == End::ExitWithPost) {
        // A wait ends at once when the end is marked, request posted or not: the
        // last request is served only when the host took it before the mark.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_GE(served, c.rounds - 1);
        EXPECT_LE(served, c.rounds);
      } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(served, c.rounds);
      }
      // A later wait, with or without a timeout, ends at once.
      EXPECT_FALSE(channel::wait_request(sh->ch, -1));
      EXPECT_FALSE(channel::wait_request(sh->ch, 1000));
    }
  }
  alarm(0);
  munmap(mem, sizeof(Shared));
}

// A host's wait with a timeout ends at the timeout when nothing comes, and a module's
// wait for its answer the same; neither side then holds a sleep flag up.
TEST(Channel, WaitsEndAtTheirTimeout) {
  alignas(64) HostChannel ch{};
  EXPECT_FALSE(channel::wait_request(ch, 5));
  channel::post(ch, 4096);
  EXPECT_FALSE(channel::wait_answer(ch, 5));
  EXPECT_EQ(ch.host_sleeping, 0u);
  EXPECT_EQ(ch.module_sleeping, 0u);
  EXPECT_TRUE(channel::wait_request(ch, 5));
  channel::answer(ch);
  EXPECT_TRUE(channel::wait_answer(ch, 5));
  EXPECT_FALSE(channel::gone(ch));
}

}  // namespace
