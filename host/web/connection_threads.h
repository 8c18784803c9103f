// The web server's task queue: a thread for each open connection, up to a cap, so that
// long polls (each holds its connection's thread for up to 15 s) never keep a short
// request waiting behind them; past the cap, connections wait in order.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace molwb::web {

class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::size_t cap) : cap_(cap) {}
  ~ConnectionThreads() override { shutdown(); }

  void enqueue(std::function<void()> fn) override;
  // Waits until every connection's thread has ended (the server stopped accepting).
  void shutdown() override;

 private:
  void run(std::function<void()> fn);

  const std::size_t cap_;
  std::mutex mu_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> waiting_;
  std::size_t running_ = 0;
};

}  // namespace molwb::web
