#include "host/core/memory/cut_guard.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace molwb {

namespace {

// A few arenas at once (tests hold several cores); read by the handler without locks.
struct Guarded {
  std::atomic<std::uint8_t*> base{nullptr};
  std::atomic<std::size_t> size{0};
  std::atomic<int> fd{-1};
};
constexpr int kSlots = 16;
Guarded g_guarded[kSlots];
struct sigaction g_previous {};

void on_bus_error(int sig, siginfo_t* info, void* context) {
  auto* at = static_cast<std::uint8_t*>(info->si_addr);
  for (Guarded& g : g_guarded) {
    std::uint8_t* base = g.base.load();
    const std::size_t size = g.size.load();
    if (base && at >= base && at < base + size &&
        ftruncate(g.fd.load(), static_cast<off_t>(size)) == 0)
      return;  // the touch is made again, now within the file
  }
  // Not ours: as before the guard.
  if ((g_previous.sa_flags & SA_SIGINFO) && g_previous.sa_sigaction) {
    g_previous.sa_sigaction(sig, info, context);
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(sig);
  } else {
    signal(SIGBUS, SIG_DFL);
    raise(SIGBUS);
  }
}

void install_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_sigaction = on_bus_error;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &g_previous);
  });
}

}  // namespace

void guard_cut_arena(std::uint8_t* base, std::size_t size, int fd) {
  install_once();
  for (Guarded& g : g_guarded) {
    std::uint8_t* none = nullptr;
    if (g.base.load() == nullptr) {
      g.size.store(size);
      g.fd.store(fd);
      if (g.base.compare_exchange_strong(none, base)) return;
    }
  }
}

void forget_cut_arena(std::uint8_t* base) {
  for (Guarded& g : g_guarded) {
    std::uint8_t* mine = base;
    if (g.base.compare_exchange_strong(mine, nullptr)) return;
  }
}

}  // namespace molwb
