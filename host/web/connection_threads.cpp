#include "host/web/connection_threads.h"

#include <system_error>
#include <thread>
#include <utility>

namespace molwb::web {

void ConnectionThreads::enqueue(std::function<void()> fn) {
  std::unique_lock lock(mu_);
  waiting_.push_back(std::move(fn));
  // Each queued request has an idle thread of its own to wake, or gets a new one.
  if (waiting_.size() <= idle_) {
    work_.notify_one();
    return;
  }
  if (running_ >= cap_) return;
  ++running_;
  std::function<void()> first = std::move(waiting_.back());
  waiting_.pop_back();
  lock.unlock();
  try {
    std::thread([this, first = std::move(first)]() mutable { run(std::move(first)); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had now: the request waits for one that finishes.
    lock.lock();
    --running_;
    waiting_.push_front(std::move(first));
    ended_.notify_all();
  }
}

void ConnectionThreads::run(std::function<void()> fn) {
  for (;;) {
    fn();
    fn = nullptr;
    std::unique_lock lock(mu_);
    ++idle_;
    const bool more = work_.wait_for(lock, linger_, [this] {
      return !waiting_.empty() || stopping_;
    }) && !waiting_.empty();
    --idle_;
    if (!more) {
      --running_;
      ended_.notify_all();
      return;
    }
    fn = std::move(waiting_.front());
    waiting_.pop_front();
  }
}

void ConnectionThreads::shutdown() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  work_.notify_all();
  while (running_ > 0 || !waiting_.empty()) {
    if (running_ == 0) {
      // Queued when no thread could be started: run here.
      std::function<void()> fn = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      fn();
      lock.lock();
      continue;
    }
    ended_.wait(lock);
  }
}

}  // namespace molwb::web
