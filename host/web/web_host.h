// The web front end's host: one thread of its own owns the host core and the session
// driver (both are single-threaded); the HTTP handlers hand it the user's actions
// through a queue and read the state it publishes, one JSON text built from the same
// dumps the script runner writes. While a module runs, the thread still looks at the
// queue between requests, so Stop, a pause's acknowledgement and view turns go
// through, and it publishes the state (with the progress of long runs of texts) a
// few times a second. The thread and its queue are in web_host.cpp, the actions in
// web_actions.cpp, the listing of modules and files in data_listing.cpp, the state in
// page_state.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/core/host_core.h"
#include "host/core/session_driver.h"

namespace molwb::web {

struct WebOptions {
  HostOptions host;
  std::string config_file;  // where CONFIGURE SYSTEM keeps its paths; empty: nowhere
  int pause_ms = 2000;      // how long a pause waits for the user's acknowledgement
  bool verbose = false;     // the log holds every request (as `molwb run --verbose`)
};

class WebHost {
 public:
  // Starts the host thread; throws std::runtime_error when the host core cannot start.
  explicit WebHost(const WebOptions& opts);
  ~WebHost();
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  // Carries out a user action ({"do": "menu", "item": 2}, ...) on the host thread.
  // The reply says whether it was taken ("ok") or why not ("error").
  json act(const json& action);

  struct State {
    std::uint64_t version = 0;
    std::shared_ptr<const std::string> text;
  };
  // The published state once its version is past since, or after wait.
  State state(std::uint64_t since, std::chrono::milliseconds wait);

  // Answers every waiting state request now and from now on (before shutting down).
  void release_waiters();

  // What does not change while the host runs: the modules and the loadable files.
  const json& info() const { return info_; }

 private:
  struct Task {
    json action;
    std::promise<json> reply;
  };

  void thread_main(std::promise<void> started);
  json apply(const json& action);
  // What an action may do while a module runs; false for Stop.
  bool apply_busy(Task& task);
  bool serve_busy_tasks();
  bool hook(std::uint32_t block);
  void pause_wait();
  void finish_reply();
  void publish();
  json module_state() const;

  json pick(const std::string& what, const json& action);
  json load(const json& action);
  json configure(const json& action);
  json rotate(const json& action);
  json zoom(const json& action);
  json list_info() const;

  WebOptions opts_;
  json info_;
  std::thread thread_;

  std::mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::deque<Task> queue_;
  std::atomic<bool> queued_{false};
  bool stopping_ = false;

  std::mutex state_mu_;
  std::condition_variable state_cv_;
  State state_;
  bool released_ = false;

  // Owned by the host thread.
  std::unique_ptr<Transcript> transcript_;
  std::unique_ptr<HostCore> core_;
  std::unique_ptr<SessionDriver> driver_;
  std::deque<json> log_;
  std::uint64_t log_seq_ = 0;
  bool paused_ = false;
  bool pause_acked_ = false;
  std::optional<std::promise<json>> pending_reply_;
  json pending_value_;
  std::chrono::steady_clock::time_point run_start_, last_publish_, action_start_;
  std::uint64_t run_requests_ = 0, run_texts_ = 0, text_run_ = 0;
};

}  // namespace molwb::web
