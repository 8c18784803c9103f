// A fixed table of lock-free slots: a signal handler may read it at any moment.
#include "host/core/modules/live_modules.h"

#include <signal.h>

#include <atomic>

namespace molwb::live_modules {

namespace {

constexpr int kSlots = 16;
std::atomic<std::int32_t> g_pids[kSlots];

extern "C" void end_modules_and_host(int sig) {
  for (auto& p : g_pids)
    if (std::int32_t pid = p.load(); pid > 0) kill(pid, SIGKILL);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void started(std::int32_t pid) {
  if (pid <= 0) return;
  for (auto& p : g_pids) {
    std::int32_t empty = 0;
    if (p.compare_exchange_strong(empty, pid)) return;
  }
}

void ended(std::int32_t pid) {
  if (pid <= 0) return;
  for (auto& p : g_pids) {
    std::int32_t mine = pid;
    p.compare_exchange_strong(mine, 0);
  }
}

void end_with_host_on_signals() {
  struct sigaction sa {};
  sa.sa_handler = end_modules_and_host;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

}  // namespace molwb::live_modules
