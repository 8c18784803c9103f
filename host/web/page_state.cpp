// The state the page reads (GET /api/state): one JSON text built from the host core's
// dumps, the running module's progress and the log of what the session recorded,
// published under a new version whenever it may have changed.
#include "host/web/page_state.h"

#include "host/core/requests/dispatcher.h"
#include "host/core/views/dumps.h"
#include "host/web/request_checks.h"
#include "host/web/web_host.h"

namespace molwb {

namespace {

// Texts from modules are bytes, not always UTF-8.
void append_json(std::string& out, const json& j) {
  out += j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string page_drawings(const ViewModel& view) {
  std::string out = R"("segments":[)";
  for (std::size_t i = 0; i < view.drawings.size(); ++i) {
    if (i) out += ',';
    append_json(out, view.drawings[i]);
  }
  out += R"(],"mols":[)";
  for (std::size_t i = 0; i < view.mols.size(); ++i) {
    if (i) out += ',';
    append_json(out, mol_record(view.mols[i]));
  }
  out += ']';
  return out;
}

std::string page_state(const ViewModel& view, const PageFrame& frame) {
  return page_state(view, frame, page_drawings(view));
}

std::string page_state(const ViewModel& view, const PageFrame& frame, std::string_view drawings) {
  const ScreenView& screen = view.screen;
  json last_reports = json::array();
  const std::size_t n = screen.reports.size();
  for (std::size_t i = n > kPageReports ? n - kPageReports : 0; i < n; ++i)
    last_reports.push_back(screen.reports[i]);
  json s{{"version", frame.version},
         {"module", frame.module},
         {"lines", json(screen.lines)},
         {"reports", last_reports},
         {"report_count", n},
         {"main", json(screen.main)},
         {"small", json(screen.small)},
         {"cur_seg", screen.cur_seg},
         {"menu", menu_record(view.menu)},
         {"config", {{"fragpath", view.frag_path}, {"molpath", view.mol_path}}},
         {"log", frame.log},
         {"cells", frame.cells},
         {"cell_anchors", frame.cell_anchors},
         {"cell_places", frame.cell_places},
         {"history", frame.history},
         {"cell_labels", frame.cell_labels},
         {"segments_version", frame.segments_version}};
  if (frame.segments_unchanged) s["segments_unchanged"] = true;
  if (!view.profile.points.empty()) {
    json p = profile_record(view.profile);
    p.erase("ev");
    s["profile"] = std::move(p);
  }
  // The drawings go in as they were written, not copied into the tree.
  std::string out;
  append_json(out, s);
  out.pop_back();  // the object's closing brace
  out.reserve(out.size() + drawings.size() + 2);
  out += ',';
  out += drawings;
  out += '}';
  return out;
}

}  // namespace molwb

namespace molwb::web {

using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kLogKept = 200;

}  // namespace

json WebHost::module_state() const {
  const ModuleProcess* proc = driver_->module();
  if (!proc) return nullptr;
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const char* st = paused_ ? "pause" : "running";
  if (proc->state() == ModuleProcess::State::WaitsForEvent) st = "event";
  if (proc->state() == ModuleProcess::State::WaitsForLine) st = "line";
  json m{{"name", proc->name()},
         {"state", st},
         {"elapsed_ms", duration_cast<milliseconds>(Clock::now() - run_start_).count()},
         {"requests", run_requests_},
         {"texts", run_texts_},
         {"text_run", text_run_}};
  if (proc->state() == ModuleProcess::State::WaitsForEvent)
    m["mask"] = core_->requests().event_mask(proc->waiting_block());
  return m;
}

void WebHost::publish() {
  next_progress_ = Clock::now() + kPublishEvery;
  for (const json& kept : transcript_->kept()) {
    json rec = for_page(kept);
    rec["seq"] = ++log_seq_;
    log_.push_back(std::move(rec));
    if (log_.size() > kLogKept) log_.pop_front();
  }
  transcript_->clear_kept();

  const std::uint64_t version = state_.version + 1;  // only this thread writes it
  ViewModel view = read_view_model(*core_, kViewPage);
  for (std::string& line : view.screen.lines) line = without_server_folders(line, server_folders_);
  for (std::string& r : view.screen.reports) r = without_server_folders(r, server_folders_);
  json cells = json::object();
  json anchors = json::object();
  json places = json::object();
  json labels = json::object();
  bool renumbered = false;
  for (const MolView& m : view.mols) {
    auto it = cells_.find(m.id);
    if (it == cells_.end()) continue;
    const std::string id = std::to_string(m.id);
    cells[id] = it->second;
    if (auto a = cell_anchors_.find(m.id); a != cell_anchors_.end()) anchors[id] = a->second;
    if (cell_tracks_.count(m.id)) places[id] = place_cell(m.id, &renumbered);
    if (auto l = cell_labels_.find(m.id); l != cell_labels_.end()) labels[id] = l->second;
  }
  if (renumbered) save_cells();
  std::string drawings = page_drawings(view);
  std::uint64_t segments_version = state_.segments_version;
  if (segments_version == 0 || drawings != last_drawings_) {
    segments_version = version;
    last_drawings_ = std::move(drawings);
  }
  PageFrame frame{version, module_state(), json(log_), std::move(cells), segments_version};
  frame.cell_anchors = std::move(anchors);
  frame.cell_places = std::move(places);
  frame.history = {{"undo", core_->can_undo() ? json(core_->undo_name()) : json(nullptr)},
                   {"redo", core_->can_redo() ? json(core_->redo_name()) : json(nullptr)}};
  frame.cell_labels = std::move(labels);
  auto text = std::make_shared<const std::string>(page_state(view, frame, last_drawings_));
  frame.segments_unchanged = true;
  auto without = std::make_shared<const std::string>(page_state(view, frame, kNoPageDrawings));
  {
    std::lock_guard lk(state_mu_);
    state_.version = version;
    state_.text = std::move(text);
    state_.segments_version = segments_version;
    state_.without_segments = std::move(without);
  }
  state_cv_.notify_all();
}

}  // namespace molwb::web
