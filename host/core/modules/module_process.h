// A module run as a child process: spawned with host memory and its request channel,
// served request by request until it waits for the user or exits. A module that
// crashes or is killed only ends its own run. A watcher thread waits on the child's
// process descriptor and marks the channel when the child exits, so that the host's
// wait for the next request ends at once instead of at its next liveness check.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "host/core/host_core.h"
#include "host/core/requests/dispatcher.h"

namespace molwb {

// Keeps process `other` on the cores that share the closest cache with the caller's
// core (that core excluded), and the calling thread on its core when pin_self, so that
// the channel's lines move between cores that share a cache. False, changing nothing,
// when the topology cannot be read or no other core shares a cache with this one.
bool place_beside(pid_t other, bool pin_self);

// Environment variable that turns that placement on for modules: "cache" (off by
// default: on a loaded machine a module kept off the free cores waits for its own).
constexpr const char* kPlacementEnvName = "MOLWB_MODULE_PLACEMENT";

struct ModuleExit {
  bool signalled = false;
  int status = 0;  // exit status, or the signal number when signalled
};

class ModuleProcess {
 public:
  enum class State { Running, WaitsForEvent, WaitsForLine, Exited };

  ModuleProcess(HostCore& core, std::string name);
  ~ModuleProcess();
  ModuleProcess(const ModuleProcess&) = delete;
  ModuleProcess& operator=(const ModuleProcess&) = delete;

  // Starts the executable; false (with a notice on the message area) when it cannot.
  bool start(const std::string& exe);
  // Runs a module linked into the host on a stack of its own, in this process: its
  // requests are served as it makes them, and a wait for the user comes back here
  // until it is answered. The library's process-wide state (its link to the host, the
  // communication area pointer, the error stack, the lookups) is set up as a started
  // module finds it and, at the end, put back as the host had it. No front end's hook
  // looks in. False (with a notice) when host memory has no room for the run.
  bool start_linked(const LinkedModule& module);
  // A linked module ended while it waited (kill_now) is left where it stood, its
  // state and the library's no longer those of a start: the process should end soon
  // (a batch worker does, after the molecule in hand).
  static bool linked_module_abandoned();
  // Serves requests until the module waits for the user or exits.
  State advance();
  // Answers the waiting request (after RequestDispatcher::answer_event/answer_line) and goes on.
  State resume();
  // Ends a module that is still running.
  void kill_now();

  // A front end's look-in while the module runs: called after each request is carried
  // out and before it is answered (block: its address), and while a silent module
  // computes (block 0). The module is held meanwhile; returning false ends it.
  using Hook = std::function<bool(std::uint32_t block)>;
  void set_hook(Hook hook) { hook_ = std::move(hook); }

  // A module shown waiting that has ended since (it posted its wait and exited) is
  // running again: the next advance() reaps it.
  State state() const {
    const bool waits = state_ == State::WaitsForEvent || state_ == State::WaitsForLine;
    return waits && ended_by_kernel() ? State::Running : state_;
  }
  // Called on another thread once the kernel reports the child's end (set before start).
  void set_on_exit(std::function<void()> f) { on_exit_ = std::move(f); }
  std::uint32_t waiting_block() const { return waiting_block_; }
  const ModuleExit& exit_info() const { return exit_; }
  const std::string& name() const { return name_; }

 private:
  // True once the child's process descriptor reports its end (false without one).
  bool ended_by_kernel() const;
  struct LinkedRun;
  void reap(int wstatus);
  void end_linked(bool abandoned);
  void watch_exit();
  void stop_watching();

  HostCore& core_;
  std::string name_;
  RunAreas areas_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::thread watcher_;
  State state_ = State::Exited;
  std::uint32_t waiting_block_ = 0;
  ModuleExit exit_;
  Hook hook_;
  std::function<void()> on_exit_;
  std::unique_ptr<LinkedRun> linked_;
};

}  // namespace molwb
