// The state the page reads (GET /api/state): one JSON text built from the host core's
// dumps, the running module's progress and the log of what the session recorded,
// published under a new version whenever it may have changed.
#include "host/web/web_host.h"

namespace molwb::web {

using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kLogKept = 200;
constexpr std::size_t kReportsSent = 200;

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
    m["mask"] = core_->event_mask(proc->waiting_block());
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
