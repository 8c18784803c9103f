#include "host/script/script_runner.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <sstream>

#include "host/script/load.h"
#include "lib/molstore.h"

namespace molwb {

namespace {

std::vector<std::string> split_words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  for (std::string t; in >> t;) w.push_back(t);
  return w;
}

bool parse_int(const std::string& s, long& out) {
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, out);
  return ec == std::errc() && p == end;
}

std::string module_label(const std::string& program) {
  std::string m = program;
  auto dot = m.rfind('.');
  if (dot != std::string::npos) m.resize(dot);
  std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::tolower(c); });
  return m;
}

int window_number(const std::string& w) {
  return w == "main" ? 1 : w == "small" ? 2 : 0;
}

}  // namespace

bool ScriptRunner::fail(const std::string& message) {
  core_.transcript().record(json{{"ev", "error"}, {"line", line_no_}, {"message", message}});
  return false;
}

bool ScriptRunner::waiting() const {
  return proc_ && (proc_->state() == ModuleProcess::State::WaitsForEvent ||
                   proc_->state() == ModuleProcess::State::WaitsForLine);
}

int ScriptRunner::run(const std::vector<std::string>& lines) {
  for (const std::string& raw : lines) {
    ++line_no_;
    std::string line = raw;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto first = line.find_first_not_of(" \t\v\f\r");
    if (first == std::string::npos || line[first] == '#') continue;
    if (!execute(line.substr(first))) {
      if (proc_) proc_->kill_now();
      return 2;
    }
    core_.sync();
  }
  if (waiting()) {
    fail("the script ended while " + proc_->name() + " waits for the user");
    proc_->kill_now();
    core_.transcript().record(
        json{{"ev", "exit"}, {"module", proc_->name()}, {"signal", proc_->exit_info().status}});
    return 2;
  }
  return 0;
}

bool ScriptRunner::execute(const std::string& line) {
  std::vector<std::string> w = split_words(line);
  const std::string& cmd = w[0];
  if (cmd == "set") {
    if (w.size() != 3 || (w[1] != "fragpath" && w[1] != "molpath" && w[1] != "groupdir"))
      return fail("expected: set fragpath DIR | set molpath DIR | set groupdir DIR");
    if (w[1] == "groupdir") {
      std::error_code ec;
      if (!std::filesystem::is_directory(w[2], ec)) return fail("no directory " + w[2]);
      core_.group_dir = std::filesystem::absolute(w[2], ec).string();
      return true;
    }
    (w[1] == "fragpath" ? core_.frag_path : core_.mol_path) = w[2];
    return true;
  }
  if (cmd == "start") {
    if (w.size() != 2) return fail("expected: start MODULE");
    if (waiting()) return fail(proc_->name() + " is still waiting for the user");
    return start_module(w[1]);
  }
  if (cmd == "dump") return dump(w);
  if (cmd == "load") {
    if (w.size() < 2 || w.size() > 3 || (w.size() == 3 && !window_number(w[2]) && w[2] != "none"))
      return fail("expected: load FILE [main|small|none]");
    if (waiting()) return fail(proc_->name() + " is still waiting for the user");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(w[1], ec)) return fail("no file " + w[1]);
    int window = w.size() == 3 ? window_number(w[2]) : 1;
    core_.snapshot();
    LoadResult r = host_load(core_, w[1], window);
    // A file that cannot be read is the user's to see, not a fault of the script.
    json rec{{"ev", "load"}, {"file", w[1]}, {"id", r.ids.empty() ? 0 : r.ids.front()}};
    if (r.ids.size() > 1) rec["ids"] = r.ids;
    if (!r.notes.empty()) rec["notes"] = r.notes;
    if (!r.error.empty()) rec["error"] = r.error;
    core_.transcript().record(rec);
    return true;
  }
  if (cmd == "save") {
    if (w.size() != 3) return fail("expected: save MOL FILE");
    if (waiting()) return fail(proc_->name() + " is still waiting for the user");
    std::uint32_t hdr = core_.find_mol(w[1]);
    if (!hdr) return fail("no molecule " + w[1]);
    const int mol_id = FarPtr<MOL_HDR>(hdr)->id;
    std::string error = host_save(core_, hdr, w[2]);
    json rec{{"ev", "save"}, {"mol", mol_id}, {"file", w[2]}};
    if (!error.empty()) rec["error"] = error;
    core_.transcript().record(rec);
    return true;
  }
  if (cmd == "menu") {
    long k = 0;
    if (w.size() != 2 || !parse_int(w[1], k)) return fail("expected: menu K");
    HostEvent ev;
    ev.kind = HostEvent::Menu;
    ev.item = static_cast<std::int16_t>(k);
    if (k != -1 && waiting()) {
      const HostMenu* m = core_.shown_menu();
      if (!m || k < 1 || k > static_cast<long>(m->items.size()))
        return fail("no item " + w[1] + " in the menu shown");
    }
    return deliver_event(ev);
  }
  if (cmd == "pick" || cmd == "press") {
    HostEvent ev;
    if (!pick_event(w, ev)) return false;
    if (cmd == "press") {
      ev.kind = HostEvent::Held;
      ev.held = 1;
      ev.result = w.back() == "+" ? 1 : 0;
    }
    return deliver_event(ev);
  }
  if (cmd == "hold" || cmd == "release") {
    long n = 1;
    if (cmd == "hold" && (w.size() != 2 || !parse_int(w[1], n) || n < 0))
      return fail("expected: hold N");
    for (long i = 0; i < n; ++i) {
      HostEvent ev;
      ev.kind = HostEvent::Held;
      ev.held = cmd == "hold" ? 1 : 0;
      if (!deliver_event(ev)) return false;
    }
    return true;
  }
  if (cmd == "type") {
    auto pos = line.find("type");
    std::string text = line.size() > pos + 5 ? line.substr(pos + 5) : "";
    return deliver_line(text);
  }
  if (cmd == "eof") return deliver_line(std::nullopt);
  if (cmd == "undo") {
    if (w.size() != 1) return fail("expected: undo");
    if (waiting()) return fail(proc_->name() + " is still waiting for the user");
    // Nothing to undo is the user's to see, not a fault of the script.
    if (core_.undo())
      core_.transcript().record(json{{"ev", "undo"}});
    else
      core_.notice("NOTHING TO UNDO");
    return true;
  }
  return fail("unknown script line: " + cmd);
}

bool ScriptRunner::pick_event(const std::vector<std::string>& w, HostEvent& ev) {
  ev.kind = HostEvent::Pick;
  if (w.size() < 3 || !window_number(w[1]))
    return fail("expected: " + w[0] + " main|small MOL ATOM, none, or seg SEG POINT");
  ev.window = static_cast<std::int16_t>(window_number(w[1]));
  if (w[2] == "none") {
    ev.seg = 0;
    return true;
  }
  long a = 0, b = 0;
  if (w[2] == "seg") {
    if (w.size() < 5 || !parse_int(w[3], a) || !parse_int(w[4], b) || a < -32768 || a > 32767 ||
        b < INT32_MIN || b > INT32_MAX)
      return fail("expected: pick main|small seg SEG POINT");
    ev.seg = static_cast<std::int16_t>(a);
    ev.point = static_cast<std::int32_t>(b);
    return true;
  }
  if (w.size() < 4 || !parse_int(w[3], b) || b < 1 || b > 32767)
    return fail("expected: pick main|small MOL ATOM (ATOM 1 to 32767)");
  std::uint32_t hdr = core_.find_mol(w[2]);
  if (!hdr) return fail("no molecule " + w[2]);
  const MOL_HDR* h = FarPtr<MOL_HDR>(hdr).get();
  if (h->seg == 0) return fail("molecule " + w[2] + " is not shown");
  ev.seg = h->seg;
  ev.point = static_cast<std::int32_t>(b - 1);
  return true;
}

bool ScriptRunner::deliver_event(const HostEvent& ev) {
  if (!proc_ || proc_->state() != ModuleProcess::State::WaitsForEvent)
    return fail(waiting() ? proc_->name() + " waits for typed input, not an event"
                          : "no module waits for an event");
  std::int16_t mask = core_.event_mask(proc_->waiting_block());
  std::int16_t bit = ev.kind == HostEvent::Menu   ? kMaskMenu
                     : ev.kind == HostEvent::Pick ? kMaskPick
                                                  : kMaskHeld;
  // A press is a pick as well; its held events need the held mask.
  bool wanted = (mask & bit) || (ev.kind == HostEvent::Held && ev.seg != 0 && (mask & kMaskPick));
  if (!wanted) {
    core_.transcript().record(json{{"ev", "dropped"}, {"mask", mask}});
    return true;
  }
  core_.answer_event(proc_->waiting_block(), ev);
  proc_->resume();
  drive();
  return true;
}

bool ScriptRunner::deliver_line(const std::optional<std::string>& line) {
  if (!proc_ || proc_->state() != ModuleProcess::State::WaitsForLine)
    return fail(waiting() ? proc_->name() + " waits for an event, not typed input"
                          : "no module waits for typed input");
  core_.answer_line(proc_->waiting_block(), line);
  proc_->resume();
  drive();
  return true;
}

bool ScriptRunner::launch(const std::string& program, bool from_stack) {
  std::string exe = core_.module_executable(program);
  if (exe.empty()) {
    core_.notice("PROGRAM NOT FOUND: " + program);
    return from_stack;
  }
  // Undo puts back host memory as it was before this run.
  core_.snapshot();
  proc_ = std::make_unique<ModuleProcess>(core_, module_label(program));
  core_.transcript().record(json{{"ev", "start"}, {"module", proc_->name()}});
  if (!proc_->start(exe)) return from_stack;
  proc_->advance();
  return true;
}

void ScriptRunner::drive() {
  for (;;) {
    if (proc_ && proc_->state() == ModuleProcess::State::Exited) {
      const ModuleExit& x = proc_->exit_info();
      json rec{{"ev", "exit"}, {"module", proc_->name()}};
      rec[x.signalled ? "signal" : "status"] = x.status;
      core_.transcript().record(rec);
      proc_.reset();
    }
    if (proc_ || !core_.programs_pending()) return;
    // What the module put on the program stack runs now, last in first.
    launch(core_.pop_program(), true);
  }
}

bool ScriptRunner::start_module(const std::string& name) {
  if (!launch(name, false)) return fail("no module " + name);
  drive();
  return true;
}

bool ScriptRunner::dump(const std::vector<std::string>& w) {
  if (w.size() < 2) return fail("expected: dump mols|mol MOL|labels MOL|screen|menu|comm");
  const std::string& what = w[1];
  Transcript& t = core_.transcript();
  if (what == "comm") {
    t.record(core_.dump_comm());
  } else if (what == "mols") {
    t.record(core_.dump_mols());
  } else if (what == "mol") {
    if (w.size() != 3) return fail("expected: dump mol MOL");
    std::uint32_t hdr = core_.find_mol(w[2]);
    if (!hdr) return fail("no molecule " + w[2]);
    t.record(core_.dump_mol(hdr, true));
  } else if (what == "labels") {
    if (w.size() != 3) return fail("expected: dump labels MOL");
    std::uint32_t hdr = core_.find_mol(w[2]);
    if (!hdr) return fail("no molecule " + w[2]);
    t.record(core_.dump_labels(hdr));
  } else if (what == "screen") {
    t.record(core_.dump_screen());
  } else if (what == "menu") {
    t.record(core_.dump_menu());
  } else {
    return fail("unknown dump: " + what);
  }
  return true;
}

}  // namespace molwb
