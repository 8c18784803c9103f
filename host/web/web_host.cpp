#include "host/web/web_host.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

#include "host/script/load.h"
#include "host/web/request_checks.h"
#include "lib/display_records.h"
#include "lib/host_requests.h"
#include "lib/molstore.h"

namespace molwb::web {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kPublishEvery = std::chrono::milliseconds(100);
constexpr auto kReplyWithin = std::chrono::milliseconds(100);
constexpr std::size_t kLogKept = 200;
constexpr std::size_t kReportsSent = 200;
// The modules of the system, shown first in the command bar when present.
const char* const kKnownModules[] = {"molkit", "chiral", "crystal", "delmol", "ctrmol", "ctratom"};
// What LOAD offers from the data folder.
const char* const kMoleculeExtensions[] = {".FRG", ".GRP", ".MOL", ".SDF", ".MOL2", ".PDB", ".XYZ"};

json ok() {
  return json{{"ok", true}};
}
json refused(const std::string& why) {
  return json{{"ok", false}, {"error", why}};
}

std::string module_label(const std::string& program) {
  std::string m = program;
  if (auto dot = m.rfind('.'); dot != std::string::npos) m.resize(dot);
  std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::tolower(c); });
  return m;
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

int window_of(const json& a) {
  const json w = a.value("window", json(1));
  if (w.is_number_integer()) return w.get<int>() == 1 || w.get<int>() == 2 ? w.get<int>() : 0;
  if (w.is_string()) return w == "main" ? 1 : w == "small" ? 2 : 0;
  return 0;
}

// Reads and writes the view words of a segment record: 9 rotation terms with 30
// fraction bits, high word first, then the translation in display units.
struct View {
  double r[9];
  double t[3];
};

View read_view(const VIEW_XFORM& v) {
  View out{};
  for (int k = 0; k < 9; ++k) {
    const std::int32_t term = static_cast<std::int32_t>(
        (static_cast<std::uint32_t>(static_cast<std::uint16_t>(v.word[2 * k])) << 16) |
        static_cast<std::uint16_t>(v.word[2 * k + 1]));
    out.r[k] = term / 1073741824.0;
  }
  for (int k = 0; k < 3; ++k) out.t[k] = v.word[18 + k];
  return out;
}

void write_view(VIEW_XFORM& v, const View& in) {
  for (int k = 0; k < 9; ++k) {
    const double x = std::clamp(in.r[k], -1.999999999, 1.999999999) * 1073741824.0;
    const auto term = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(x)));
    v.word[2 * k] = static_cast<std::int16_t>(term >> 16);
    v.word[2 * k + 1] = static_cast<std::int16_t>(term & 0xFFFF);
  }
  for (int k = 0; k < 3; ++k)
    v.word[18 + k] = static_cast<std::int16_t>(std::clamp(std::lround(in.t[k]), -32768L, 32767L));
}

// Keeps a turned rotation a rotation: Gram-Schmidt on its rows.
void orthonormalise(double* r) {
  auto row = [&](int i) { return r + 3 * i; };
  auto dot = [](const double* a, const double* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  };
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < i; ++j) {
      const double d = dot(row(i), row(j));
      for (int k = 0; k < 3; ++k) row(i)[k] -= d * row(j)[k];
    }
    const double n = std::sqrt(dot(row(i), row(i)));
    if (n > 1e-9)
      for (int k = 0; k < 3; ++k) row(i)[k] /= n;
  }
}

}  // namespace

WebHost::WebHost(const WebOptions& opts) : opts_(opts) {
  std::promise<void> started;
  std::future<void> ready = started.get_future();
  thread_ = std::thread([this, p = std::move(started)]() mutable { thread_main(std::move(p)); });
  try {
    ready.get();
  } catch (...) {
    thread_.join();
    throw;
  }
}

WebHost::~WebHost() {
  {
    std::lock_guard lk(queue_mu_);
    stopping_ = true;
    queued_ = true;
  }
  queue_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

json WebHost::act(const json& action) {
  Task task{action, {}};
  std::future<json> reply = task.reply.get_future();
  {
    std::lock_guard lk(queue_mu_);
    if (stopping_) return refused("the host is shutting down");
    queue_.push_back(std::move(task));
    queued_ = true;
  }
  queue_cv_.notify_all();
  return reply.get();
}

WebHost::State WebHost::state(std::uint64_t since, std::chrono::milliseconds wait) {
  std::unique_lock lk(state_mu_);
  state_cv_.wait_for(lk, wait, [&] { return state_.version > since || released_; });
  return state_;
}

void WebHost::release_waiters() {
  {
    std::lock_guard lk(state_mu_);
    released_ = true;
  }
  state_cv_.notify_all();
}

void WebHost::thread_main(std::promise<void> started) {
  try {
    transcript_ = std::make_unique<Transcript>(nullptr, true);
    core_ = std::make_unique<HostCore>(opts_.host, *transcript_);
    read_config();
    info_ = list_info();
    publish();
  } catch (...) {
    started.set_exception(std::current_exception());
    return;
  }
  started.set_value();
  for (;;) {
    Task task;
    {
      std::unique_lock lk(queue_mu_);
      queue_cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) break;
      task = std::move(queue_.front());
      queue_.pop_front();
      queued_ = !queue_.empty();
    }
    json reply;
    try {
      reply = apply(task.action);
    } catch (const std::exception& e) {
      reply = refused(e.what());
    }
    if (!run_pending_) {
      core_->sync();  // a session file keeps what the action changed
      task.reply.set_value(reply);
      publish();
      continue;
    }
    // The reply waits until the module waits again, so that the page paces its
    // events to the module; a long run replies early (see hook).
    pending_reply_.emplace(std::move(task.reply));
    pending_value_ = reply;
    action_start_ = Clock::now();
    run_pending_ = false;
    drive();
    publish();
    finish_reply();
  }
  if (proc_) proc_->kill_now();
  finish_reply();
  std::lock_guard lk(queue_mu_);
  for (Task& t : queue_) t.reply.set_value(refused("the host is shutting down"));
  queue_.clear();
}

// ---------------------------------------------------------------- actions

json WebHost::apply(const json& a) {
  const std::string what = a.value("do", "");
  if (what == "start") return start(a.value("module", ""));
  if (what == "menu") {
    if (!a.contains("item") || !a["item"].is_number_integer()) return refused("expected an item");
    const int k = a["item"].get<int>();
    if (k != -1 && waiting()) {
      const HostMenu* m = core_->shown_menu();
      if (!m || k < 1 || k > static_cast<int>(m->items.size()))
        return refused("no item " + std::to_string(k) + " in the menu shown");
    }
    HostEvent ev;
    ev.kind = HostEvent::Menu;
    ev.item = static_cast<std::int16_t>(k);
    return deliver_event(ev);
  }
  if (what == "pick" || what == "press") {
    HostEvent ev;
    ev.kind = what == "press" ? HostEvent::Held : HostEvent::Pick;
    ev.window = static_cast<std::int16_t>(window_of(a));
    if (!ev.window) return refused("expected window 1 (main) or 2 (small)");
    ev.seg = static_cast<std::int16_t>(a.value("seg", 0));
    ev.point = a.value("point", 0);
    if (ev.seg != 0) {
      const auto& shown = core_->window_segments(ev.window);
      auto it = core_->segments().find(ev.seg);
      if (!shown.count(ev.seg) || it == core_->segments().end())
        return refused("segment " + std::to_string(ev.seg) + " is not shown in that window");
      const std::int32_t n = FarPtr<SEG_RECORD>(it->second.record)->npoints;
      if (ev.point < 0 || ev.point >= n) return refused("no such point");
    }
    if (what == "press") {
      ev.held = 1;
      ev.result = a.value("dir", "+") == "+" ? 1 : 0;
    }
    return deliver_event(ev);
  }
  if (what == "hold" || what == "release") {
    HostEvent ev;
    ev.kind = HostEvent::Held;
    ev.held = what == "hold" ? 1 : 0;
    return deliver_event(ev);
  }
  if (what == "line") {
    if (!a.contains("text") || !a["text"].is_string()) return refused("expected a text");
    return deliver_line(a["text"].get<std::string>());
  }
  if (what == "eof") return deliver_line(std::nullopt);
  if (what == "stop") {
    if (!proc_) return refused("no module runs");
    proc_->kill_now();
    kill_requested_ = true;
    run_pending_ = true;
    return ok();
  }
  if (what == "ack") return ok();  // a pause that has already ended
  if (what == "load") return load(a);
  if (what == "undo") {
    if (waiting()) return refused(proc_->name() + " is still waiting for the user");
    if (!core_->undo()) {
      core_->notice("NOTHING TO UNDO");
      return refused("nothing to undo");
    }
    transcript_->record(json{{"ev", "undo"}});
    return ok();
  }
  if (what == "configure") return configure(a);
  if (what == "rotate") return rotate(a);
  return refused("unknown action " + what);
}

bool WebHost::apply_busy(Task& task) {
  const json& a = task.action;
  const std::string what = a.value("do", "");
  json reply;
  if (what == "stop") {
    kill_requested_ = true;
    reply = ok();
  } else if (what == "ack") {
    pause_acked_ = true;
    reply = ok();
  } else if (what == "rotate") {
    // The module is held between requests, so the host may write the view.
    reply = rotate(a);
  } else {
    reply = refused((proc_ ? proc_->name() : std::string("a module")) + " is busy");
  }
  task.reply.set_value(reply);
  return !kill_requested_;
}

bool WebHost::serve_busy_tasks() {
  for (;;) {
    Task task;
    {
      std::lock_guard lk(queue_mu_);
      if (stopping_) kill_requested_ = true;
      if (queue_.empty()) {
        queued_ = stopping_;
        break;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    apply_busy(task);
  }
  return !kill_requested_;
}

bool WebHost::hook(std::uint32_t block) {
  if (block) {
    ++run_requests_;
    const std::int16_t code = FarPtr<HOST_BLOCK>(block)->code;
    if (code == RQ_TEXT) {
      ++run_texts_;
      ++text_run_;
    } else {
      text_run_ = 0;
    }
    if (code == RQ_PAUSE) pause_wait();
  }
  if (queued_.load(std::memory_order_relaxed)) serve_busy_tasks();
  if (kill_requested_) return false;
  const auto now = Clock::now();
  if (now - last_publish_ >= kPublishEvery) publish();
  if (pending_reply_ && now - action_start_ >= kReplyWithin) {
    pending_value_["busy"] = true;
    finish_reply();
  }
  return true;
}

void WebHost::finish_reply() {
  if (!pending_reply_) return;
  pending_value_["version"] = state_.version;
  pending_reply_->set_value(pending_value_);
  pending_reply_.reset();
}

void WebHost::pause_wait() {
  paused_ = true;
  pause_acked_ = false;
  publish();
  finish_reply();
  const auto deadline = Clock::now() + std::chrono::milliseconds(opts_.pause_ms);
  while (!pause_acked_ && !kill_requested_) {
    {
      std::unique_lock lk(queue_mu_);
      if (!queue_cv_.wait_until(lk, deadline, [&] { return !queue_.empty() || stopping_; })) break;
    }
    serve_busy_tasks();
  }
  paused_ = false;
  publish();
}

bool WebHost::waiting() const {
  return proc_ && (proc_->state() == ModuleProcess::State::WaitsForEvent ||
                   proc_->state() == ModuleProcess::State::WaitsForLine);
}

json WebHost::deliver_event(const HostEvent& ev) {
  if (!proc_ || proc_->state() != ModuleProcess::State::WaitsForEvent)
    return refused(waiting() ? proc_->name() + " waits for typed input, not an event"
                             : "no module waits for an event");
  const std::int16_t mask = core_->event_mask(proc_->waiting_block());
  const std::int16_t bit = ev.kind == HostEvent::Menu   ? kMaskMenu
                           : ev.kind == HostEvent::Pick ? kMaskPick
                                                        : kMaskHeld;
  // A press is a pick as well; its held events need the held mask.
  const bool wanted =
      (mask & bit) || (ev.kind == HostEvent::Held && ev.seg != 0 && (mask & kMaskPick));
  if (!wanted) {
    transcript_->record(json{{"ev", "dropped"}, {"mask", mask}});
    return json{{"ok", true}, {"dropped", true}};
  }
  core_->answer_event(proc_->waiting_block(), ev);
  run_pending_ = resume_ = true;
  return ok();
}

json WebHost::deliver_line(const std::optional<std::string>& line) {
  if (!proc_ || proc_->state() != ModuleProcess::State::WaitsForLine)
    return refused(waiting() ? proc_->name() + " waits for an event, not typed input"
                             : "no module waits for typed input");
  core_->answer_line(proc_->waiting_block(), line);
  run_pending_ = resume_ = true;
  return ok();
}

json WebHost::start(const std::string& name) {
  if (name.empty()) return refused("expected a module");
  if (waiting()) return refused(proc_->name() + " is still waiting for the user");
  if (!launch(name, false)) return refused("no module " + name);
  return ok();
}

bool WebHost::launch(const std::string& program, bool from_stack) {
  const std::string exe = core_->module_executable(program);
  if (exe.empty()) {
    core_->notice("PROGRAM NOT FOUND: " + program);
    return from_stack;
  }
  core_->snapshot();  // what UNDO puts back
  proc_ = std::make_unique<ModuleProcess>(*core_, module_label(program));
  proc_->set_hook([this](std::uint32_t block) { return hook(block); });
  transcript_->record(json{{"ev", "start"}, {"module", proc_->name()}});
  run_start_ = Clock::now();
  run_requests_ = run_texts_ = text_run_ = 0;
  kill_requested_ = false;
  if (!proc_->start(exe)) {
    proc_.reset();
    return from_stack;
  }
  run_pending_ = true;
  return true;
}

void WebHost::drive() {
  for (;;) {
    if (proc_) {
      if (proc_->state() == ModuleProcess::State::Running) {
        proc_->advance();
      } else if (waiting() && resume_) {
        resume_ = false;
        proc_->resume();
      }
      text_run_ = 0;
    }
    run_pending_ = false;
    if (proc_ && proc_->state() == ModuleProcess::State::Exited) {
      const ModuleExit& x = proc_->exit_info();
      json rec{{"ev", "exit"}, {"module", proc_->name()}};
      rec[x.signalled ? "signal" : "status"] = x.status;
      transcript_->record(rec);
      proc_.reset();
      // The user's Stop ends what the module put on the program stack too.
      if (kill_requested_)
        while (core_->programs_pending()) core_->pop_program();
      kill_requested_ = false;
    }
    if (proc_ || !core_->programs_pending()) return;
    launch(core_->pop_program(), true);
  }
}

json WebHost::load(const json& a) {
  if (waiting()) return refused(proc_->name() + " is still waiting for the user");
  const std::string file = a.value("file", "");
  const std::string where = a.value("window", "main");
  const int window = where == "main" ? 1 : where == "small" ? 2 : 0;
  if (!window && where != "none") return refused("expected window main, small or none");
  auto path = resolve_under(opts_.host.data_dir, file, true);
  if (!path) return refused("no file " + file + " in the data folder");
  core_->snapshot();
  const LoadResult loaded = host_load(*core_, path->string(), window);
  const int id = loaded.ids.empty() ? 0 : loaded.ids.front();
  json rec{{"ev", "load"}, {"file", file}, {"id", id}};
  if (loaded.ids.size() > 1) rec["ids"] = loaded.ids;
  if (!loaded.error.empty()) rec["error"] = loaded.error;
  if (!loaded.notes.empty()) rec["notes"] = loaded.notes;
  transcript_->record(rec);
  if (!id) return refused(loaded.error);
  return json{{"ok", true}, {"id", id}, {"ids", loaded.ids}};
}

json WebHost::configure(const json& a) {
  if (a.contains("fragpath") && a["fragpath"].is_string()) core_->frag_path = a["fragpath"];
  if (a.contains("molpath") && a["molpath"].is_string()) core_->mol_path = a["molpath"];
  write_config();
  transcript_->record(
      json{{"ev", "configure"}, {"fragpath", core_->frag_path}, {"molpath", core_->mol_path}});
  return ok();
}

// Turns the view of every segment in the window about the window's centre: a drag
// across the screen turns about the screen's y axis, a drag down it about the x axis.
// What is seen at R^T p + t is then seen at Q (R^T p + t): R := R Q^T, t := Q t.
json WebHost::rotate(const json& a) {
  const int window = window_of(a);
  if (!window) return refused("expected window 1 (main) or 2 (small)");
  const bool reset = a.value("reset", false);
  constexpr double kRad = 3.141592654 / 180.0;
  const double ax = a.value("ax", 0.0) * kRad, ay = a.value("ay", 0.0) * kRad;
  const double cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay);
  // Q = Ry(ay) Rx(ax)
  const double q[9] = {cy, sy * sx, sy * cx, 0, cx, -sx, -sy, cy * sx, cy * cx};
  for (std::int16_t n : core_->window_segments(window)) {
    auto it = core_->segments().find(n);
    if (it == core_->segments().end()) continue;
    auto* rec = FarPtr<SEG_RECORD>(it->second.record).get();
    if (!rec) continue;
    VIEW_XFORM words = rec->view;
    View v = read_view(words);
    if (reset) {
      for (int k = 0; k < 9; ++k) v.r[k] = k % 4 == 0 ? 1.0 : 0.0;
    } else {
      View out = v;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          double s = 0;
          for (int k = 0; k < 3; ++k) s += v.r[3 * i + k] * q[3 * j + k];
          out.r[3 * i + j] = s;
        }
      for (int i = 0; i < 3; ++i) {
        double s = 0;
        for (int k = 0; k < 3; ++k) s += q[3 * i + k] * v.t[k];
        out.t[i] = s;
      }
      orthonormalise(out.r);
      v = out;
    }
    write_view(words, v);
    rec->view = words;
  }
  return ok();
}

// ---------------------------------------------------------------- configuration

void WebHost::read_config() {
  const fs::path data = opts_.host.data_dir;
  // Until the user configures them, the bundled libraries.
  if (!data.empty()) {
    core_->frag_path = (data / "fragments").string();
    core_->mol_path = data.string();
  }
  if (opts_.config_file.empty()) return;
  std::ifstream in(opts_.config_file);
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos || line[0] == '#') continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "fragpath") core_->frag_path = value;
    if (key == "molpath") core_->mol_path = value;
  }
}

void WebHost::write_config() const {
  if (opts_.config_file.empty()) return;
  std::error_code ec;
  fs::create_directories(fs::path(opts_.config_file).parent_path(), ec);
  std::ofstream out(opts_.config_file, std::ios::trunc);
  out << "# molwb configuration (CONFIGURE SYSTEM)\n"
      << "fragpath=" << core_->frag_path << "\n"
      << "molpath=" << core_->mol_path << "\n";
}

json WebHost::list_info() const {
  std::vector<std::string> names(std::begin(kKnownModules), std::end(kKnownModules));
  // The build lists the other module programs it made next to the host.
  std::ifstream list(fs::path(opts_.host.module_dir) / "modules.txt");
  for (std::string n; std::getline(list, n);)
    if (!n.empty() && std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  json modules = json::array();
  for (const std::string& n : names)
    if (!core_->module_executable(n).empty()) modules.push_back(n);

  std::vector<std::string> files;
  std::error_code ec;
  const fs::path data = opts_.host.data_dir;
  if (!data.empty())
    for (auto it = fs::recursive_directory_iterator(data, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it.depth() > 1) it.disable_recursion_pending();
      if (!it->is_regular_file(ec)) continue;
      const std::string ext = upper(it->path().extension().string());
      if (std::find(std::begin(kMoleculeExtensions), std::end(kMoleculeExtensions), ext) !=
          std::end(kMoleculeExtensions))
        files.push_back(it->path().lexically_relative(data).generic_string());
    }
  std::sort(files.begin(), files.end());
  return json{{"modules", modules}, {"files", files}, {"pause_ms", opts_.pause_ms}};
}

// ---------------------------------------------------------------- state

json WebHost::module_state() const {
  if (!proc_) return nullptr;
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const char* st = paused_ ? "pause" : "running";
  if (proc_->state() == ModuleProcess::State::WaitsForEvent) st = "event";
  if (proc_->state() == ModuleProcess::State::WaitsForLine) st = "line";
  json m{{"name", proc_->name()},
         {"state", st},
         {"elapsed_ms", duration_cast<milliseconds>(Clock::now() - run_start_).count()},
         {"requests", run_requests_},
         {"texts", run_texts_},
         {"text_run", text_run_}};
  if (proc_->state() == ModuleProcess::State::WaitsForEvent)
    m["mask"] = core_->event_mask(proc_->waiting_block());
  return m;
}

void WebHost::publish() {
  last_publish_ = Clock::now();
  for (const json& kept : transcript_->kept()) {
    json rec = kept;
    rec["seq"] = ++log_seq_;
    log_.push_back(std::move(rec));
    if (log_.size() > kLogKept) log_.pop_front();
  }
  transcript_->clear_kept();

  const json screen = core_->dump_screen();
  const json& reports = screen["reports"];
  json last_reports = json::array();
  for (std::size_t i = reports.size() > kReportsSent ? reports.size() - kReportsSent : 0;
       i < reports.size(); ++i)
    last_reports.push_back(reports[i]);
  json segments = json::array();
  for (const char* w : {"main", "small"})
    for (const json& n : screen[w]) segments.push_back(core_->dump_drawing(n.get<std::int16_t>()));

  const std::uint64_t version = state_.version + 1;  // only this thread writes it
  json s{{"version", version},
         {"module", module_state()},
         {"lines", screen["lines"]},
         {"reports", last_reports},
         {"report_count", reports.size()},
         {"main", screen["main"]},
         {"small", screen["small"]},
         {"cur_seg", screen["cur_seg"]},
         {"segments", segments},
         {"menu", core_->dump_menu()},
         {"mols", core_->dump_mols()["mols"]},
         {"config", {{"fragpath", core_->frag_path}, {"molpath", core_->mol_path}}},
         {"log", json(log_)}};
  // Texts from modules are bytes, not always UTF-8.
  auto text =
      std::make_shared<const std::string>(s.dump(-1, ' ', false, json::error_handler_t::replace));
  {
    std::lock_guard lk(state_mu_);
    state_.version = version;
    state_.text = std::move(text);
  }
  state_cv_.notify_all();
}

}  // namespace molwb::web
