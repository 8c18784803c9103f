// A module linked into the host (ModuleProcess::start_linked): its main routine runs on
// a stack of its own in the host's process, and the library's transport serves each
// request at once; a request that waits for the user switches back to the host, which
// answers it and switches in again. No thread and no process: a request costs a call.
// The process is the crash boundary: a crash of the module ends the host with it.
#include "host/core/modules/linked_run.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <cstdlib>
#include <exception>

#include "lib/molstore.h"
#include "lib/runtime.h"
#include "lib/transport.h"

#if defined(__SANITIZE_ADDRESS__)
#define MOLWB_FIBER_ANNOTATIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MOLWB_FIBER_ANNOTATIONS 1
#endif
#endif
#ifdef MOLWB_FIBER_ANNOTATIONS
#include <sanitizer/common_interface_defs.h>
#endif

namespace molwb {

namespace {

// As large as a module process's main stack; reserved, not committed, with a guard
// page below it so that an overflow faults.
constexpr std::size_t kStackSize = 8u << 20;
constexpr std::size_t kGuard = 4096;

// One stack serves every run (runs never overlap); an abandoned run keeps its own.
struct Stack {
  std::uint8_t* bottom = nullptr;  // above the guard page
};
Stack g_stack;
bool g_abandoned = false;

std::uint8_t* take_stack() {
  if (!g_stack.bottom) {
    void* p = mmap(nullptr, kStackSize + kGuard, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    mprotect(p, kGuard, PROT_NONE);
    g_stack.bottom = static_cast<std::uint8_t*>(p) + kGuard;
  }
  return g_stack.bottom;
}

}  // namespace

void ModuleProcess::LinkedRun::call(std::uint32_t block) {
  RequestDispatcher& requests = owner.core_.requests();
  switch (requests.serve(block)) {
    case RequestDispatcher::Outcome::Answered:
      return;
    case RequestDispatcher::Outcome::WaitsForEvent:
      owner.state_ = State::WaitsForEvent;
      break;
    case RequestDispatcher::Outcome::WaitsForLine:
      owner.state_ = State::WaitsForLine;
      break;
  }
  owner.waiting_block_ = block;
  to_host(false);  // back when the host has answered (resume)
}

void ModuleProcess::LinkedRun::to_module() {
#ifdef MOLWB_FIBER_ANNOTATIONS
  void* fake = nullptr;
  __sanitizer_start_switch_fiber(&fake, stack, kStackSize);
#endif
  swapcontext(&host_ctx, &module_ctx);
#ifdef MOLWB_FIBER_ANNOTATIONS
  __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
}

void ModuleProcess::LinkedRun::to_host(bool last) {
#ifdef MOLWB_FIBER_ANNOTATIONS
  void* fake = nullptr;
  __sanitizer_start_switch_fiber(last ? nullptr : &fake, host_stack, host_stack_size);
#endif
  swapcontext(&module_ctx, &host_ctx);
#ifdef MOLWB_FIBER_ANNOTATIONS
  __sanitizer_finish_switch_fiber(fake, &host_stack, &host_stack_size);
#else
  (void)last;
#endif
}

void ModuleProcess::LinkedRun::entry(unsigned hi, unsigned lo) {
  auto* run = reinterpret_cast<LinkedRun*>((static_cast<std::uintptr_t>(hi) << 32) | lo);
#ifdef MOLWB_FIBER_ANNOTATIONS
  __sanitizer_finish_switch_fiber(nullptr, &run->host_stack, &run->host_stack_size);
#endif
  try {
    run->status = run->module.main() & 0xFF;  // as a process's exit status reads
  } catch (...) {
    // A host request that threw (a fault of the host's): the host's to report.
    run->thrown = std::current_exception();
  }
  run->finished = true;
  run->to_host(true);
}

bool ModuleProcess::linked_module_abandoned() {
  return g_abandoned;
}

bool ModuleProcess::start_linked(const LinkedModule& module) {
  areas_ = core_.begin_run();
  std::uint8_t* stack = take_stack();
  if (!areas_.request_area || !stack) {
    core_.end_run(areas_);
    core_.notice("NOT ENOUGH HOST MEMORY TO START " + name_);
    return false;
  }
  linked_ = std::make_unique<LinkedRun>(*this, module);
  LinkedRun& run = *linked_;
  run.stack = stack;
  getcontext(&run.module_ctx);
  run.module_ctx.uc_stack.ss_sp = stack;
  run.module_ctx.uc_stack.ss_size = kStackSize;
  run.module_ctx.uc_link = nullptr;
  const auto self = reinterpret_cast<std::uintptr_t>(&run);
  makecontext(&run.module_ctx, reinterpret_cast<void (*)()>(&LinkedRun::entry), 2,
              static_cast<unsigned>(self >> 32), static_cast<unsigned>(self & 0xFFFFFFFFu));
  // The library as a module process finds it at its start.
  run.host_comm = g_comm;
  g_comm = FarPtr<COMM_AREA>();
  utl_error_reset();
  molstore_forget_lookups();
  if (module.reset) module.reset();
  link_module(ModuleLink{&run, areas_.request_area, areas_.request_size, areas_.data_area,
                         areas_.data_size, areas_.touched});
  state_ = State::Running;
  return true;
}

void ModuleProcess::end_linked(bool abandoned) {
  LinkedRun& run = *linked_;
  unlink_module();
  utl_error_reset();
  g_comm = run.host_comm;
  molstore_forget_lookups();
  if (abandoned) {
    // Its stack holds the frames of a module that never returns: not to be reused.
    g_abandoned = true;
    g_stack = Stack{};
    exit_ = ModuleExit{true, SIGKILL};
  } else {
    exit_ = ModuleExit{false, run.status};
  }
  state_ = State::Exited;
  waiting_block_ = 0;
  std::exception_ptr thrown = run.thrown;
  linked_.reset();
  areas_.ended_whole = !abandoned && !thrown;
  core_.end_run(areas_);
  if (thrown) std::rethrow_exception(thrown);
}

}  // namespace molwb
