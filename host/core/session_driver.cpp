// The session driver (see session_driver.h): the one place that moves a module
// between running and waiting for the user.
#include "host/core/session_driver.h"

#include <algorithm>
#include <cctype>

#include "lib/molstore.h"

namespace molwb {

std::string module_label(const std::string& program) {
  std::string m = program;
  if (auto dot = m.rfind('.'); dot != std::string::npos) m.resize(dot);
  std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::tolower(c); });
  return m;
}

bool SessionDriver::waiting() const {
  return proc_ && (proc_->state() == ModuleProcess::State::WaitsForEvent ||
                   proc_->state() == ModuleProcess::State::WaitsForLine);
}

DriverReply SessionDriver::ready_for_command() const {
  if (waiting()) return DriverReply::refused(proc_->name() + " is still waiting for the user");
  return {};
}

DriverReply SessionDriver::start(const std::string& program) {
  if (program.empty()) return DriverReply::refused("expected a module");
  if (DriverReply r = ready_for_command(); !r.ok) return r;
  if (!launch(program)) return DriverReply::refused("no module " + program);
  return {};
}

bool SessionDriver::launch(const std::string& program) {
  const std::string exe = core_.module_executable(program);
  if (exe.empty()) {
    core_.notice("PROGRAM NOT FOUND: " + program);
    return false;
  }
  core_.snapshot();  // what UNDO puts back
  proc_ = std::make_unique<ModuleProcess>(core_, module_label(program));
  if (hook_) proc_->set_hook(hook_);
  if (on_module_exit_) proc_->set_on_exit(on_module_exit_);
  core_.transcript().record(json{{"ev", "start"}, {"module", proc_->name()}});
  if (on_launch_) on_launch_();
  stop_requested_ = false;
  if (!proc_->start(exe)) {  // the user was told why
    proc_.reset();
    return false;
  }
  pending_ = true;
  return true;
}

DriverReply SessionDriver::check_menu_item(int item) const {
  if (item == -1 || !waiting()) return {};
  const HostMenu* m = core_.shown_menu();
  if (!m || item < 1 || item > static_cast<int>(m->items.size()))
    return DriverReply::refused("no item " + std::to_string(item) + " in the menu shown");
  return {};
}

DriverReply SessionDriver::event(const HostEvent& ev) {
  if (!proc_ || proc_->state() != ModuleProcess::State::WaitsForEvent)
    return DriverReply::refused(waiting() ? proc_->name() + " waits for typed input, not an event"
                                          : "no module waits for an event");
  const std::int16_t mask = core_.event_mask(proc_->waiting_block());
  const std::int16_t bit = ev.kind == HostEvent::Menu   ? kMaskMenu
                           : ev.kind == HostEvent::Pick ? kMaskPick
                                                        : kMaskHeld;
  // A press is a pick as well; its held events need the held mask.
  const bool wanted =
      (mask & bit) || (ev.kind == HostEvent::Held && ev.seg != 0 && (mask & kMaskPick));
  if (!wanted) {
    core_.transcript().record(json{{"ev", "dropped"}, {"mask", mask}});
    return DriverReply::no_effect();
  }
  core_.answer_event(proc_->waiting_block(), ev);
  pending_ = resume_ = true;
  return {};
}

DriverReply SessionDriver::line(const std::optional<std::string>& text) {
  if (!proc_ || proc_->state() != ModuleProcess::State::WaitsForLine)
    return DriverReply::refused(waiting() ? proc_->name() + " waits for an event, not typed input"
                                          : "no module waits for typed input");
  core_.answer_line(proc_->waiting_block(), text);
  pending_ = resume_ = true;
  return {};
}

DriverReply SessionDriver::stop() {
  if (!proc_) return DriverReply::refused("no module runs");
  proc_->kill_now();
  stop_requested_ = pending_ = true;
  return {};
}

void SessionDriver::record_exit() {
  const ModuleExit& x = proc_->exit_info();
  json rec{{"ev", "exit"}, {"module", proc_->name()}};
  rec[x.signalled ? "signal" : "status"] = x.status;
  core_.transcript().record(rec);
  proc_.reset();
}

void SessionDriver::run() {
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
        while (core_.programs_pending()) core_.pop_program();
      stop_requested_ = false;
    }
    if (proc_ || !core_.programs_pending()) return;
    launch(core_.pop_program());
  }
}

void SessionDriver::end_module(bool record) {
  if (!proc_) return;
  proc_->kill_now();
  if (record) record_exit();
}

DriverReply SessionDriver::load(const std::string& path, const std::string& shown, int window,
                                LoadResult& result) {
  if (DriverReply r = ready_for_command(); !r.ok) return r;
  core_.snapshot();
  result = host_load(core_, path, window);
  json rec{{"ev", "load"}, {"file", shown}, {"id", result.ids.empty() ? 0 : result.ids.front()}};
  if (result.ids.size() > 1) rec["ids"] = result.ids;
  if (!result.notes.empty()) rec["notes"] = result.notes;
  if (!result.error.empty()) rec["error"] = result.error;
  core_.transcript().record(rec);
  return {};
}

DriverReply SessionDriver::save(const std::string& mol, const std::string& file,
                                std::string* error_out) {
  if (DriverReply r = ready_for_command(); !r.ok) return r;
  const std::uint32_t hdr = core_.find_mol(mol);
  if (!hdr) return DriverReply::refused("no molecule " + mol);
  const int mol_id = FarPtr<MOL_HDR>(hdr)->id;
  const std::string error = host_save(core_, hdr, file);
  json rec{{"ev", "save"}, {"mol", mol_id}, {"file", file}};
  if (!error.empty()) rec["error"] = error;
  core_.transcript().record(rec);
  if (error_out) *error_out = error;
  return {};
}

DriverReply SessionDriver::undo() {
  if (DriverReply r = ready_for_command(); !r.ok) return r;
  if (!core_.undo()) {
    core_.notice("NOTHING TO UNDO");
    return DriverReply::no_effect();
  }
  core_.transcript().record(json{{"ev", "undo"}});
  return {};
}

}  // namespace molwb
