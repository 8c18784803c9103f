// A module linked into the host, run by ModuleProcess::start_linked (linked_run.cpp):
// the run's transport, which serves each request at once, and the two contexts it
// switches between.
#pragma once

#include <ucontext.h>

#include <cstdint>
#include <exception>

#include "host/core/modules/module_process.h"
#include "lib/molstore.h"
#include "lib/transport.h"

namespace molwb {

struct ModuleProcess::LinkedRun final : HostTransport {
  explicit LinkedRun(ModuleProcess& o, const LinkedModule& m) : owner(o), module(m) {}

  ModuleProcess& owner;
  LinkedModule module;
  ucontext_t host_ctx{}, module_ctx{};
  std::uint8_t* stack = nullptr;
  bool entered = false, finished = false;
  int status = 0;
  std::exception_ptr thrown;
  FarPtr<COMM_AREA> host_comm;       // the host's own, put back at the end
  const void* host_stack = nullptr;  // for the address sanitizer's stack switches
  std::size_t host_stack_size = 0;

  // A request: served, or, when it waits for the user, back to the host until answered.
  void call(std::uint32_t block) override;
  // Runs the module until it waits for the user or ends.
  void to_module();
  void to_host(bool last);
  static void entry(unsigned hi, unsigned lo);
};

}  // namespace molwb
