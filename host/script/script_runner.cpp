// The script lines (see script_runner.h): each is read here and carried out by the
// session driver; a line the driver refuses is a script error in the transcript.
#include "host/script/script_runner.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "host/core/files/format_table.h"
#include "host/core/host_error.h"
#include "host/core/memory/mol_table.h"
#include "host/core/views/cell_dump.h"
#include "host/core/views/dumps.h"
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

bool parse_number(const std::string& s, double& out) {
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return !s.empty() && *end == '\0' && std::isfinite(out);
}

int window_number(const std::string& w) {
  return w == "main" ? 1 : w == "small" ? 2 : 0;
}

}  // namespace

bool ScriptRunner::fail(const std::string& message) {
  core_.transcript().record(json{{"ev", "error"}, {"line", line_no_}, {"message", message}});
  return false;
}

bool ScriptRunner::drive() {
  driver_.run();
  return true;
}

int ScriptRunner::run(const std::vector<std::string>& lines) {
  // Undo copies are taken only for a script that has an undo line to use them.
  bool undo_line = false;
  for (const std::string& raw : lines) {
    const std::vector<std::string> w = split_words(raw);
    undo_line = undo_line || (!w.empty() && w[0] == "undo");
  }
  core_.set_undo_wanted(undo_line);
  for (const std::string& raw : lines) {
    ++line_no_;
    std::string line = raw;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto first = line.find_first_not_of(" \t\v\f\r");
    if (first == std::string::npos || line[first] == '#') continue;
    bool done = false;
    try {
      done = execute(line.substr(first));
    } catch (const HostError& e) {
      done = fail(e.what());
    }
    if (!done) {
      driver_.end_module(false);
      return 2;
    }
    core_.sync();
  }
  if (driver_.waiting()) {
    fail("the script ended while " + driver_.module()->name() + " waits for the user");
    driver_.end_module(true);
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
      core_.config().group_dir = std::filesystem::absolute(w[2], ec).string();
      return true;
    }
    (w[1] == "fragpath" ? core_.config().frag_path : core_.config().mol_path) = w[2];
    return true;
  }
  if (cmd == "start") {
    if (w.size() != 2) return fail("expected: start MODULE");
    driver_.start(w[1]);
    return drive();
  }
  if (cmd == "dump") return dump(w);
  if (cmd == "turn" || cmd == "zoom") return view(w);
  if (cmd == "load") {
    if (w.size() < 2 || w.size() > 3 || (w.size() == 3 && !window_number(w[2]) && w[2] != "none"))
      return fail("expected: load FILE [main|small|none] | load smiles:SMILES [main|small|none]");
    driver_.ready_for_command();
    std::error_code ec;
    if (!format_of_inline(w[1]) && !std::filesystem::is_regular_file(w[1], ec))
      return fail("no file " + w[1]);
    // A file that cannot be read is the user's to see, not a fault of the script.
    try {
      driver_.load(w[1], w[1], w.size() == 3 ? window_number(w[2]) : 1);
    } catch (const HostError&) {
      // A file LOAD cannot read is the user's to see (the load record, the message
      // line), not a fault of the script.
    }
    return true;
  }
  if (cmd == "save") {
    if (w.size() != 3) return fail("expected: save MOL FILE");
    const std::uint32_t hdr = driver_.molecule_to_save(w[1]);
    try {
      driver_.save(hdr, w[2]);
    } catch (const HostError&) {
      // A file not written is the user's to see too.
    }
    return true;
  }
  if (cmd == "menu") {
    long k = 0;
    if (w.size() != 2 || !parse_int(w[1], k)) return fail("expected: menu K");
    driver_.check_menu_item(static_cast<int>(k));
    HostEvent ev;
    ev.kind = HostEvent::Menu;
    ev.item = static_cast<std::int16_t>(k);
    driver_.event(ev);
    return drive();
  }
  if (cmd == "pick" || cmd == "press") {
    HostEvent ev;
    if (!pick_event(w, ev)) return false;
    if (cmd == "press") {
      ev.kind = HostEvent::Held;
      ev.held = 1;
      ev.result = w.back() == "+" ? 1 : 0;
    }
    driver_.event(ev);
    return drive();
  }
  if (cmd == "hold" || cmd == "release") {
    long n = 1;
    if (cmd == "hold" && (w.size() != 2 || !parse_int(w[1], n) || n < 0))
      return fail("expected: hold N");
    for (long i = 0; i < n; ++i) {
      HostEvent ev;
      ev.kind = HostEvent::Held;
      ev.held = cmd == "hold" ? 1 : 0;
      driver_.event(ev);
      drive();
    }
    return true;
  }
  if (cmd == "type") {
    auto pos = line.find("type");
    std::string text = line.size() > pos + 5 ? line.substr(pos + 5) : "";
    driver_.line(text);
    return drive();
  }
  if (cmd == "eof") {
    driver_.line(std::nullopt);
    return drive();
  }
  if (cmd == "undo") {
    if (w.size() != 1) return fail("expected: undo");
    // Nothing to undo is the user's to see, not a fault of the script.
    driver_.undo();
    return true;
  }
  if (cmd == "redo") {
    if (w.size() != 1) return fail("expected: redo");
    driver_.redo();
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
  const std::optional<std::uint32_t> entry = find_mol_entry(core_.memory(), core_.comm(), w[2]);
  if (!entry) return fail("no molecule " + w[2]);
  const MOL_HDR* h = FarPtr<FarPtr<MOL_HDR>>(*entry)->get();
  if (h->seg == 0) return fail("molecule " + w[2] + " is not shown");
  ev.seg = h->seg;
  ev.entry = *entry;
  ev.point = static_cast<std::int32_t>(b - 1);
  return true;
}

// `turn main|small x|y|z DEGREES`, `turn main|small reset`, `zoom main|small FACTOR`:
// the views as a drag and the wheel change them on the page; a module may be waiting.
bool ScriptRunner::view(const std::vector<std::string>& w) {
  WindowViews& views = driver_.views();
  const int window = w.size() >= 2 ? window_number(w[1]) : 0;
  double x = 0;
  if (w[0] == "zoom") {
    if (w.size() != 3 || !window || !parse_number(w[2], x) || x <= 0)
      return fail("expected: zoom main|small FACTOR (a number above 0)");
    views.zoom_by(window, x);
    return true;
  }
  if (w.size() == 3 && window && w[2] == "reset") return views.reset(window);
  const std::string axis = w.size() == 4 ? w[2] : "";
  if (!window || (axis != "x" && axis != "y" && axis != "z") || !parse_number(w[3], x))
    return fail("expected: turn main|small x|y|z DEGREES, or turn main|small reset");
  return views.turn(window, rotation_about(axis == "x"   ? Axis::X
                                           : axis == "y" ? Axis::Y
                                                         : Axis::Z,
                                           x));
}

bool ScriptRunner::dump(const std::vector<std::string>& w) {
  if (w.size() < 2)
    return fail(
        "expected: dump mols|mol MOL|labels MOL|cell MOL|screen|menu|comm|profile|view main|small");
  const std::string& what = w[1];
  Transcript& t = core_.transcript();
  if (what == "comm") {
    t.record(dump_comm(core_));
  } else if (what == "mols") {
    t.record(dump_mols(core_));
  } else if (what == "mol") {
    if (w.size() != 3) return fail("expected: dump mol MOL");
    const std::optional<std::uint32_t> hdr = find_mol(core_.memory(), core_.comm(), w[2]);
    if (!hdr) return fail("no molecule " + w[2]);
    t.record(dump_mol(core_, *hdr, true));
  } else if (what == "labels") {
    if (w.size() != 3) return fail("expected: dump labels MOL");
    const std::optional<std::uint32_t> hdr = find_mol(core_.memory(), core_.comm(), w[2]);
    if (!hdr) return fail("no molecule " + w[2]);
    t.record(dump_labels(core_, *hdr));
  } else if (what == "cell") {
    if (w.size() != 3) return fail("expected: dump cell MOL");
    const std::optional<std::uint32_t> hdr = find_mol(core_.memory(), core_.comm(), w[2]);
    if (!hdr) return fail("no molecule " + w[2]);
    t.record(dump_cell(core_.comm_addr(), *hdr, true));
  } else if (what == "screen") {
    t.record(dump_screen(core_));
  } else if (what == "menu") {
    t.record(dump_menu(core_));
  } else if (what == "profile") {
    t.record(dump_profile(core_));
  } else if (what == "view") {
    if (w.size() != 3 || !window_number(w[2])) return fail("expected: dump view main|small");
    t.record(driver_.views().dump(window_number(w[2])));
  } else {
    return fail("unknown dump: " + what);
  }
  return true;
}

}  // namespace molwb
