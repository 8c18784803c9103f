// The web server's workers: a thread for each request being served, up to a cap, so
// that long polls (each holds its thread for up to 15 s) never keep a short request
// waiting behind them; past the cap, requests wait in order. A thread that finished
// stays a while for the next request instead of a new one being started for it.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace molwb::web {

class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::size_t cap,
                             std::chrono::milliseconds linger = std::chrono::seconds(10))
      : cap_(cap), linger_(linger) {}
  ~ConnectionThreads() override { shutdown(); }

  void enqueue(std::function<void()> fn) override;
  // Runs what is queued, then waits until every thread has ended.
  void shutdown() override;

 private:
  void run(std::function<void()> fn);

  const std::size_t cap_;
  const std::chrono::milliseconds linger_;
  std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> waiting_;
  std::size_t running_ = 0;
  std::size_t idle_ = 0;  // of running_, those that wait for work
  bool stopping_ = false;
};

}  // namespace molwb::web
