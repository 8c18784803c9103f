// The user's driver (see user_driver.h): the one place that moves a module
// between running and waiting for the user.
#include "host/core/user_driver.h"

#include <algorithm>
#include <cctype>

#include "host/core/host_error.h"
#include "host/core/memory/mol_table.h"
#include "lib/molstore.h"

namespace molwb {

std::string module_label(const std::string& program) {
  std::string m = program;
  if (auto dot = m.rfind('.'); dot != std::string::npos) m.resize(dot);
  std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::tolower(c); });
  return m;
}

bool UserDriver::waiting() const {
  return proc_ && (proc_->state() == ModuleProcess::State::WaitsForEvent ||
                   proc_->state() == ModuleProcess::State::WaitsForLine);
}

void UserDriver::ready_for_command() const {
  if (waiting()) throw HostError(proc_->name() + " is still waiting for the user");
}

void UserDriver::start(const std::string& program) {
  if (program.empty()) throw HostError("expected a module");
  ready_for_command();
  if (!launch(program)) throw HostError("no module " + program);
}

bool UserDriver::launch(const std::string& program) {
  const HostOptions& opts = core_.options();
  const std::optional<std::string> exe =
      find_module_executable(opts.module_dir, program, opts.allow_test_modules);
  if (!exe) {
    core_.notice("PROGRAM NOT FOUND: " + program);
    return false;
  }
  core_.snapshot(program);  // what UNDO puts back
  proc_ = std::make_unique<ModuleProcess>(core_, module_label(program));
  if (hook_) proc_->set_hook(hook_);
  if (on_module_exit_) proc_->set_on_exit(on_module_exit_);
  core_.transcript().record(json{{"ev", "start"}, {"module", proc_->name()}});
  if (on_launch_) on_launch_();
  stop_requested_ = false;
  // A module linked into the host runs inside it, unless a front end looks in.
  const auto linked = opts.linked_modules.find(proc_->name());
  const bool started = linked != opts.linked_modules.end() && !hook_
                           ? proc_->start_linked(linked->second)
                           : proc_->start(*exe);
  if (!started) {  // the user was told why
    proc_.reset();
    return false;
  }
  pending_ = true;
  return true;
}

void UserDriver::check_menu_item(int item) const {
  if (item == -1 || !waiting()) return;
  const HostMenu* m = core_.menus().shown();
  if (!m || item < 1 || item > static_cast<int>(m->items.size()))
    throw HostError("no item " + std::to_string(item) + " in the menu shown");
}

bool UserDriver::event(const HostEvent& ev) {
  if (!proc_ || proc_->state() != ModuleProcess::State::WaitsForEvent)
    throw HostError(waiting() ? proc_->name() + " waits for typed input, not an event"
                              : "no module waits for an event");
  const std::int16_t mask = core_.requests().event_mask(proc_->waiting_block());
  const std::int16_t bit = ev.kind == HostEvent::Menu   ? kMaskMenu
                           : ev.kind == HostEvent::Pick ? kMaskPick
                                                        : kMaskHeld;
  // A press is a pick as well; its held events need the held mask.
  const bool wanted =
      (mask & bit) || (ev.kind == HostEvent::Held && ev.seg != 0 && (mask & kMaskPick));
  if (!wanted) {
    core_.transcript().record(json{{"ev", "dropped"}, {"mask", mask}});
    return false;
  }
  core_.requests().answer_event(proc_->waiting_block(), ev);
  pending_ = resume_ = true;
  return true;
}

void UserDriver::line(const std::optional<std::string>& text) {
  if (!proc_ || proc_->state() != ModuleProcess::State::WaitsForLine)
    throw HostError(waiting() ? proc_->name() + " waits for an event, not typed input"
                              : "no module waits for typed input");
  core_.requests().answer_line(proc_->waiting_block(), text);
  pending_ = resume_ = true;
}

void UserDriver::stop() {
  if (!proc_) throw HostError("no module runs");
  proc_->kill_now();
  stop_requested_ = pending_ = true;
}

void UserDriver::record_exit() {
  const ModuleExit& x = proc_->exit_info();
  json rec{{"ev", "exit"}, {"module", proc_->name()}};
  rec[x.signalled ? "signal" : "status"] = x.status;
  core_.transcript().record(rec);
  proc_.reset();
}

void UserDriver::run() {
  pending_ = false;
  for (;;) {
    if (proc_) {
      if (proc_->state() == ModuleProcess::State::Running) {
        proc_->advance();
      } else if (waiting() && resume_) {
        resume_ = false;
        proc_->resume();
      }
    }
    if (proc_ && proc_->state() == ModuleProcess::State::Exited) {
      record_exit();
      // The user's Stop ends what the module put on the program stack too.
      if (stop_requested_)
        while (core_.programs().pending()) core_.programs().pop();
      stop_requested_ = false;
    }
    if (proc_ || !core_.programs().pending()) return;
    launch(core_.programs().pop());
  }
}

void UserDriver::end_module(bool record) {
  if (!proc_) return;
  proc_->kill_now();
  if (record) record_exit();
}

LoadedMolecules UserDriver::load(const std::string& path, const std::string& shown, int window) {
  ready_for_command();
  core_.snapshot("load " + shown);
  json rec{{"ev", "load"}, {"file", shown}};
  LoadedMolecules loaded;
  try {
    loaded = host_load(core_, path, window);
  } catch (const HostError& e) {
    rec["id"] = 0;
    rec["error"] = e.what();
    core_.transcript().record(rec);
    throw;
  }
  rec["id"] = loaded.ids.empty() ? 0 : loaded.ids.front();
  if (loaded.ids.size() > 1) rec["ids"] = loaded.ids;
  if (!loaded.notes.empty()) rec["notes"] = loaded.notes;
  core_.transcript().record(rec);
  return loaded;
}

std::uint32_t UserDriver::molecule_to_save(const std::string& mol) const {
  ready_for_command();
  const std::optional<std::uint32_t> hdr = find_mol(core_.memory(), core_.comm(), mol);
  if (!hdr) throw HostError("no molecule " + mol);
  return *hdr;
}

void UserDriver::save(std::uint32_t hdr, const std::string& file) {
  ready_for_command();
  const int mol_id = FarPtr<MOL_HDR>(hdr)->id;
  json rec{{"ev", "save"}, {"mol", mol_id}, {"file", file}};
  try {
    host_save(core_, hdr, file);
  } catch (const HostError& e) {
    rec["error"] = e.what();
    core_.transcript().record(rec);
    throw;
  }
  core_.transcript().record(rec);
}

bool UserDriver::undo() {
  ready_for_command();
  if (!core_.undo()) {
    core_.notice("NOTHING TO UNDO");
    return false;
  }
  core_.transcript().record(json{{"ev", "undo"}});
  return true;
}

bool UserDriver::redo() {
  ready_for_command();
  if (!core_.redo()) {
    core_.notice("NOTHING TO REDO");
    return false;
  }
  core_.transcript().record(json{{"ev", "redo"}});
  return true;
}

}  // namespace molwb
