// The web host's thread and its queue (see web_host.h): actions wait their turn on the
// host thread; a running module is looked in on between its requests, so that Stop,
// a pause's acknowledgement and view turns go through and the state is published.
#include "host/web/web_host.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "host/core/files/config_file.h"
#include "host/core/host_error.h"
#include "host/web/action_checks.h"
#include "host/web/replies.h"
#include "host/web/request_checks.h"
#include "lib/host_requests.h"

namespace molwb::web {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kReplyWithin = std::chrono::milliseconds(100);

}  // namespace

WebHost::WebHost(const WebOptions& opts) : opts_(opts) {
  std::string scratch = (fs::temp_directory_path() / "molwb-serve-XXXXXX").string();
  if (!mkdtemp(scratch.data())) throw HostError("cannot make a folder in " + scratch);
  scratch_dir_ = scratch;
  upload_dir_ = opts_.upload_dir.empty() ? scratch_dir_ / "uploads" : fs::path(opts_.upload_dir);
  std::error_code ec;
  fs::create_directories(upload_dir_, ec);
  if (ec) {
    fs::remove_all(scratch_dir_, ec);
    throw HostError("cannot make the upload folder " + upload_dir_.string());
  }
  upload_dir_ = fs::canonical(upload_dir_, ec);
  for (const fs::path& f :
       {scratch_dir_, upload_dir_, fs::path(opts_.upload_dir), fs::path(opts_.host.data_dir),
        fs::path(opts_.host.module_dir), fs::path(opts_.group_dir), fs::path(opts_.mol_path),
        fs::path(opts_.host.session_file).parent_path(),
        fs::path(opts_.cells_file).parent_path()}) {
    if (f.empty()) continue;
    server_folders_.push_back(f.string());
    if (fs::path c = fs::weakly_canonical(f, ec); !ec && c != f)
      server_folders_.push_back(c.string());
  }
  std::promise<void> started;
  std::future<void> ready = started.get_future();
  thread_ = std::thread([this, p = std::move(started)]() mutable { thread_main(std::move(p)); });
  try {
    ready.get();
  } catch (...) {
    thread_.join();
    fs::remove_all(scratch_dir_, ec);
    throw;
  }
}

WebHost::~WebHost() {
  {
    std::lock_guard lk(queue_mu_);
    stopping_ = true;
    // Set although nothing was queued: it makes hook enter serve_busy_tasks, where a running
    // module learns of the shutdown.
    queued_ = true;
  }
  queue_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::error_code ec;
  fs::remove_all(scratch_dir_, ec);
}

json WebHost::for_page(json reply) const {
  if (!reply.is_object()) return reply;
  for (const char* key : {"error", "crystal_error", "message", "text"})
    if (auto it = reply.find(key); it != reply.end() && it->is_string())
      *it = without_server_folders(it->get<std::string>(), server_folders_);
  return reply;
}

json WebHost::act(const json& action) {
  if (auto fault = action_fault(action)) return refused(*fault);
  Task task;
  task.action = action;
  return submit(std::move(task));
}

// Blocks the calling thread until the host thread has answered. The host thread must not call it,
// as it would wait for itself. Checking stopping_ under the lock that guards the queue means no
// task can slip in after thread_main has cleared it.
json WebHost::submit(Task task) {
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

// Waits for a version above since, for release_waiters or for the time to run out, and returns a
// copy of the state in each case; the caller sees from the version whether it is new.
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
    transcript_->set_verbose(opts_.verbose);
    core_ = std::make_unique<HostCore>(opts_.host, *transcript_);
    driver_ = std::make_unique<UserDriver>(*core_);
    driver_->set_hook([this](std::uint32_t block) { return hook(block); });
    driver_->set_on_module_exit([this] {
      {
        std::lock_guard lk(queue_mu_);
        module_ended_ = true;
      }
      queue_cv_.notify_all();
    });
    driver_->set_on_launch([this] {
      run_start_ = Clock::now();
      run_requests_ = run_texts_ = text_run_ = 0;
    });
    // Until the user configures them, the bundled libraries.
    if (const fs::path data = opts_.host.data_dir; !data.empty()) {
      core_->config().frag_path = (data / "fragments").string();
      core_->config().mol_path = data.string();
    }
    read_config(opts_.config_file, core_->config());
    // What the command line names wins over what the configuration kept.
    if (!opts_.mol_path.empty()) core_->config().mol_path = opts_.mol_path;
    if (!opts_.group_dir.empty()) core_->config().group_dir = opts_.group_dir;
    modules_ = list_modules();
    read_cells();
    note_crystal_cells();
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
      queue_cv_.wait(lk, [&] { return stopping_ || !queue_.empty() || module_ended_; });
      if (stopping_) break;
      if (queue_.empty()) {
        // A module that ended while the page showed it waiting: its end is shown.
        module_ended_ = false;
        lk.unlock();
        driver_->run();
        note_crystal_cells();
        publish();
        finish_reply();
        continue;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
      queued_ = !queue_.empty();
    }
    // A state published in an action's first moments would show the session as it was
    // before it; the page would spend its time drawing that before the one that matters.
    next_progress_ = Clock::now() + kPublishEvery;
    json reply;
    try {
      reply = task.job ? task.job() : apply(task.action);
    } catch (const std::exception& e) {
      reply = refused(e.what());
    }
    if (!driver_->has_work()) {
      core_->sync();  // a session file keeps what the action changed
      // The state shows the action's effect by the time the page has its reply.
      publish();
      task.reply.set_value(reply);
      continue;
    }
    // The reply waits until the module waits again, so that the page paces its
    // events to the module; a long run replies early (see hook).
    pending_reply_.emplace(std::move(task.reply));
    pending_value_ = reply;
    action_start_ = Clock::now();
    driver_->run();
    text_run_ = 0;
    note_crystal_cells();
    publish();
    finish_reply();
  }
  driver_->end_module(false);
  finish_reply();
  std::lock_guard lk(queue_mu_);
  for (Task& t : queue_) t.reply.set_value(refused("the host is shutting down"));
  queue_.clear();
}

bool WebHost::serve_busy_tasks() {
  for (;;) {
    Task task;
    {
      std::lock_guard lk(queue_mu_);
      if (stopping_) driver_->request_stop();
      if (queue_.empty()) {
        // During a shutdown the flag stays set even with an empty queue, so later calls of hook
        // keep coming here.
        queued_ = stopping_;
        break;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    apply_busy(task);
  }
  return !driver_->stop_requested();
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
  if (driver_->stop_requested()) return false;
  const auto now = Clock::now();
  if (now >= next_progress_) publish();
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
  // Published before the reply, so that the version in the reply already covers the pause.
  publish();
  finish_reply();
  // The deadline is fixed once, so tasks served during the pause, such as view turns, do not
  // lengthen it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(opts_.pause_ms);
  while (!pause_acked_ && !driver_->stop_requested()) {
    {
      std::unique_lock lk(queue_mu_);
      if (!queue_cv_.wait_until(lk, deadline, [&] { return !queue_.empty() || stopping_; })) break;
    }
    serve_busy_tasks();
  }
  paused_ = false;
  publish();
}

}  // namespace molwb::web
