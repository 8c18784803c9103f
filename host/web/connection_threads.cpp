#include "host/web/connection_threads.h"

#include <system_error>
#include <thread>
#include <utility>

namespace molwb::web {

void ConnectionThreads::enqueue(std::function<void()> fn) {
  std::unique_lock lock(mu_);
  if (running_ >= cap_) {
    waiting_.push_back(std::move(fn));
    return;
  }
  ++running_;
  lock.unlock();
  try {
    std::thread([this, fn = std::move(fn)]() mutable { run(std::move(fn)); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had now: the connection waits for one that ends.
    lock.lock();
    --running_;
    waiting_.push_front(std::move(fn));
  }
}

void ConnectionThreads::run(std::function<void()> fn) {
  for (;;) {
    fn();
    std::unique_lock lock(mu_);
    if (waiting_.empty()) {
      --running_;
      idle_.notify_all();
      return;
    }
    fn = std::move(waiting_.front());
    waiting_.pop_front();
  }
}

void ConnectionThreads::shutdown() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return running_ == 0 && waiting_.empty(); });
}

}  // namespace molwb::web
