// The user's driver of the host: for every front end it starts modules and what they
// put on the program stack, hands the waiting module the user's events (through its
// event mask) and typed lines, does the host's LOAD, SAVE and UNDO, and keeps the
// windows' views. The front ends only read their input (script lines, the page's
// actions) and write their output; everything the user does is recorded in the host
// core's transcript here. An action the driver refuses throws HostError saying why.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/core/files/load.h"
#include "host/core/host_core.h"
#include "host/core/modules/module_process.h"
#include "host/core/requests/dispatcher.h"
#include "host/core/ui/view.h"

namespace molwb {

class UserDriver {
 public:
  explicit UserDriver(HostCore& core) : core_(core), views_(core) {}
  UserDriver(const UserDriver&) = delete;
  UserDriver& operator=(const UserDriver&) = delete;

  // A front end's look-in while a module runs (see ModuleProcess::Hook), set on every
  // module this driver starts; and what it does when one starts.
  void set_hook(ModuleProcess::Hook hook) { hook_ = std::move(hook); }
  void set_on_launch(std::function<void()> f) { on_launch_ = std::move(f); }
  // Called on another thread when a module's process has ended (a front end that
  // sleeps meanwhile wakes to show it).
  void set_on_module_exit(std::function<void()> f) { on_module_exit_ = std::move(f); }

  const ModuleProcess* module() const { return proc_.get(); }
  // A module waits for an event or a typed line.
  bool waiting() const;

  // Each of these hands the module something to do; run() does it.
  void start(const std::string& program);
  // An event for the waiting module; one its mask does not take is dropped (and
  // recorded as such): false then.
  bool event(const HostEvent& ev);
  // A typed line, nullopt the end of input.
  void line(const std::optional<std::string>& text);
  // Ends the module (and what it put on the program stack) at once.
  void stop();
  // Refuses what a menu event may not choose: any item but -1 and those of the menu
  // shown.
  void check_menu_item(int item) const;

  // Something for run() to do: a module started or answered.
  bool has_work() const { return pending_; }
  // Runs the module until it waits for the user or exits, then what the program stack
  // holds, last in first, each to its end or its wait.
  void run();
  // Asks the module running now (from the hook) to end; run() then drops the stack.
  void request_stop() { stop_requested_ = true; }
  bool stop_requested() const { return stop_requested_; }
  // Ends the module now (a session that ends under it), recording its exit or not.
  void end_module(bool record);

  // The host's commands; each refuses while a module waits for the user. A file that
  // cannot be read is no refusal: the transcript records why, and the HostError of
  // host_load goes on to the caller. LOAD records the file under the name given as shown.
  LoadedMolecules load(const std::string& path, const std::string& shown, int window);
  // The header of the molecule SAVE writes ("NAME" or "#id"); refused when there is
  // none.
  std::uint32_t molecule_to_save(const std::string& mol) const;
  // Writes it; throws HostError, after the transcript's save record and the message
  // line have told the user, when the file was not written.
  void save(std::uint32_t hdr, const std::string& file);
  // False, with the user told, when there is nothing to undo.
  bool undo();
  // False, with the user told, when there is nothing to redo.
  bool redo();

  // Refuses while a module waits for the user: the host's own commands wait for it.
  void ready_for_command() const;

  WindowViews& views() { return views_; }

 private:
  bool launch(const std::string& program);
  void record_exit();

  HostCore& core_;
  WindowViews views_;
  std::unique_ptr<ModuleProcess> proc_;
  ModuleProcess::Hook hook_;
  std::function<void()> on_module_exit_;
  std::function<void()> on_launch_;
  bool pending_ = false;  // a module was started, or its request answered
  bool resume_ = false;   // its waiting request has been answered
  bool stop_requested_ = false;
};

// "MOLKIT.EXE" -> "molkit": the name a module is known by in the transcript.
std::string module_label(const std::string& program);

}  // namespace molwb
