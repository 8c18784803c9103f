#include "host/web/gate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace molwb::web {

namespace {

constexpr int kBacklog = 4096;
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
// How often deadlines are looked at; a connection may outlive its deadline by this much.
constexpr int kSweepMilliseconds = 100;
// Accepted in one go before the connections already open are looked at again.
constexpr int kAcceptBurst = 256;
constexpr int kEventsAtOnce = 256;

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int poll_ms(time_t sec, time_t usec) {
  const long long ms = static_cast<long long>(sec) * 1000 + usec / 1000;
  return static_cast<int>(std::clamp<long long>(ms, 0, 24LL * 3600 * 1000));
}

bool wait_for(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int r;
  do r = ::poll(&p, 1, timeout_ms);
  while (r < 0 && errno == EINTR);
  return r > 0;
}

void close_connection(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// A connection for the library: the header block the gate saw is taken off the socket
// into a buffer first (its exact length, nothing of what follows), so that the library
// reads it at memory speed byte by byte; the body and what comes after are read from the
// socket only as far as the library asks, so that a next request stays for the gate.
class GatedStream : public httplib::Stream {
 public:
  GatedStream(int fd, std::size_t header_bytes, int read_ms, int write_ms)
      : fd_(fd), read_ms_(read_ms), write_ms_(write_ms), head_(header_bytes, '\0') {
    std::size_t got = 0;
    while (got < head_.size()) {
      const ssize_t n = ::recv(fd_, head_.data() + got, head_.size() - got, 0);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN && wait_for(fd_, POLLIN, read_ms_)) {
        continue;
      } else {
        head_.clear();
        return;
      }
    }
    whole_ = true;
  }

  bool header_taken() const { return whole_; }

  bool is_readable() const override {
    return at_ < head_.size() || wait_for(fd_, POLLIN, read_ms_);
  }
  bool is_writable() const override { return wait_for(fd_, POLLOUT, write_ms_); }

  ssize_t read(char* ptr, size_t size) override {
    if (at_ < head_.size()) {
      const std::size_t n = std::min(size, head_.size() - at_);
      std::memcpy(ptr, head_.data() + at_, n);
      at_ += n;
      return static_cast<ssize_t>(n);
    }
    for (;;) {
      const ssize_t n = ::recv(fd_, ptr, size, 0);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN || !wait_for(fd_, POLLIN, read_ms_)) return -1;
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    for (;;) {
      const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN || !wait_for(fd_, POLLOUT, write_ms_)) return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address(::getsockname, ip, port);
  }
  int socket() const override { return fd_; }

 private:
  void address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    char text[INET_ADDRSTRLEN] = "";
    if (get(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET &&
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text)) {
      ip = text;
      port = ntohs(a.sin_port);
    }
  }

  const int fd_;
  const int read_ms_;
  const int write_ms_;
  std::string head_;
  std::size_t at_ = 0;
  bool whole_ = false;
};

const char* reason_phrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Error";
  }
}

}  // namespace

std::optional<httplib::Request> parse_header_block(std::string_view block) {
  httplib::Request req;
  std::size_t eol = block.find("\r\n");
  if (eol == std::string_view::npos) return std::nullopt;
  // METHOD SP TARGET SP VERSION, nothing more.
  std::vector<std::string_view> parts;
  for (std::string_view line = block.substr(0, eol); !line.empty();) {
    const std::size_t sp = line.find(' ');
    if (sp != 0) parts.push_back(line.substr(0, sp));
    if (sp == std::string_view::npos) break;
    line.remove_prefix(sp + 1);
  }
  if (parts.size() != 3 || !parts[2].starts_with("HTTP/")) return std::nullopt;
  req.method = parts[0];
  req.target = parts[1];
  req.version = parts[2];
  const std::size_t q = parts[1].find('?');
  req.path = httplib::detail::decode_url(std::string(parts[1].substr(0, q)), false);
  if (q != std::string_view::npos)
    httplib::detail::parse_query_text(std::string(parts[1].substr(q + 1)), req.params);
  for (std::size_t at = eol + 2; at < block.size();) {
    const std::size_t end = block.find("\r\n", at);
    if (end == std::string_view::npos || end == at) break;
    const std::string_view line = block.substr(at, end - at);
    at = end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    // The library keeps no header whose value is empty.
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    if (!value.empty()) req.headers.emplace(std::string(line.substr(0, colon)), std::string(value));
  }
  return req;
}

int listen_on_loopback(int port, int* bound) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, kBacklog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *bound = ntohs(a.sin_port);
  return fd;
}

Gate::Gate(int listen_fd, GateLimits limits, Check check, Serve serve, httplib::TaskQueue& workers)
    : limits_(limits),
      check_(std::move(check)),
      serve_(std::move(serve)),
      workers_(workers),
      listen_fd_(listen_fd),
      peek_(limits.max_header_bytes) {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listen_fd_;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev);
  ev.data.fd = wake_fd_;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
}

Gate::~Gate() {
  for (const auto& [fd, w] : waiting_) ::close(fd);
  for (const auto& [fd, left] : returned_) ::close(fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
  ::close(wake_fd_);
  ::close(epoll_fd_);
}

bool Gate::stopping() const {
  std::lock_guard lock(mu_);
  return stop_;
}

void Gate::stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void Gate::run() {
  epoll_event events[kEventsAtOnce];
  Clock::time_point swept = Clock::now();
  while (!stopping()) {
    const int n = ::epoll_wait(epoll_fd_, events, kEventsAtOnce, kSweepMilliseconds);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listen_fd_) {
        accept_all();
      } else if (fd == wake_fd_) {
        std::uint64_t count;
        [[maybe_unused]] const ssize_t r = ::read(wake_fd_, &count, sizeof count);
        take_returns();
      } else {
        look_at(fd, events[i].events);
      }
    }
    const Clock::time_point now = Clock::now();
    if (now - swept >= std::chrono::milliseconds(kSweepMilliseconds)) {
      swept = now;
      expire(now);
      if (!listening_) {
        // Descriptors ran out at the last accept; perhaps some were given back since.
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = listen_fd_;
        listening_ = ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev) == 0;
      }
    }
  }
  // Nothing more is accepted, and no idle connection is waited out.
  ::close(listen_fd_);
  listen_fd_ = -1;
  take_returns();
  for (const auto& [fd, w] : waiting_) close_connection(fd);
  waiting_.clear();
  never_served_.clear();
  served_before_.clear();
}

void Gate::accept_all() {
  for (int i = 0; i < kAcceptBurst; ++i) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        if (drop_one_for_room()) continue;
        ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
        listening_ = false;
      }
      return;
    }
    if (waiting_.size() >= limits_.max_waiting) drop_one_for_room();
    // Small answers must not wait for the peer's delayed acknowledgement (some 40 ms).
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    Waiting w;
    w.started = true;
    w.deadline = Clock::now() + limits_.header_deadline;
    w.requests_left = limits_.max_requests_per_connection;
    enter(fd, w);
  }
}

void Gate::enter(int fd, Waiting w) {
  w.order = next_order_++;
  (w.served_before ? served_before_ : never_served_)[w.order] = fd;
  waiting_[fd] = w;
  // Edge-triggered: the bytes are only peeked at, so a level-triggered descriptor
  // would stay ready until the whole header block is in.
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  ev.data.fd = fd;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) drop(fd);
}

void Gate::look_at(int fd, std::uint32_t events) {
  const auto it = waiting_.find(fd);
  if (it == waiting_.end()) return;
  ssize_t n;
  do n = ::recv(fd, peek_.data(), peek_.size(), MSG_PEEK | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  if (n < 0 && errno == EAGAIN && !(events & (EPOLLERR | EPOLLHUP | EPOLLRDHUP))) return;
  if (n <= 0) return drop(fd);
  const std::string_view seen(peek_.data(), static_cast<std::size_t>(n));
  const std::size_t end = seen.find(kHeaderEnd);
  if (end == std::string_view::npos) {
    if (seen.size() >= peek_.size()) return answer_and_close(fd, 431);
    // The peer sent all it will and that is no header block.
    if (events & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) return drop(fd);
    if (!it->second.started) {
      it->second.started = true;
      it->second.deadline = Clock::now() + limits_.header_deadline;
    }
    return;
  }
  const std::size_t header_bytes = end + kHeaderEnd.size();
  const std::optional<httplib::Request> req = parse_header_block(seen.substr(0, header_bytes));
  if (!req) return answer_and_close(fd, 400);
  if (!check_(*req)) return answer_and_close(fd, 403);
  const std::size_t left = it->second.requests_left;
  forget(fd);
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  workers_.enqueue([this, fd, header_bytes, left] {
    const bool last = left <= 1 || stopping();
    if (serve_(fd, header_bytes, last))
      come_back(fd, left - 1);
    else
      close_connection(fd);
  });
}

void Gate::come_back(int fd, std::size_t requests_left) {
  {
    std::lock_guard lock(mu_);
    if (!stop_) {
      returned_.emplace_back(fd, requests_left);
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
      return;
    }
  }
  close_connection(fd);
}

void Gate::take_returns() {
  std::vector<std::pair<int, std::size_t>> back;
  {
    std::lock_guard lock(mu_);
    back.swap(returned_);
  }
  const Clock::time_point now = Clock::now();
  for (const auto& [fd, left] : back) {
    Waiting w;
    w.served_before = true;
    w.deadline = now + limits_.keep_alive;
    w.requests_left = left;
    enter(fd, w);
  }
}

void Gate::expire(Clock::time_point now) {
  std::vector<int> late;
  for (const auto& [fd, w] : waiting_)
    if (w.deadline <= now) late.push_back(fd);
  for (const int fd : late) drop(fd);
}

bool Gate::drop_one_for_room() {
  // Anonymous first: a connection that was served before had a good token.
  for (auto* oldest : {&never_served_, &served_before_}) {
    if (oldest->empty()) continue;
    drop(oldest->begin()->second);
    return true;
  }
  return false;
}

void Gate::forget(int fd) {
  const auto it = waiting_.find(fd);
  if (it == waiting_.end()) return;
  (it->second.served_before ? served_before_ : never_served_).erase(it->second.order);
  waiting_.erase(it);
}

void Gate::drop(int fd) {
  forget(fd);
  ::close(fd);
}

void Gate::answer_and_close(int fd, int status) {
  forget(fd);
  // What was sent is read first: closing over unread bytes resets the connection, and
  // the peer could lose the answer.
  char sink[4096];
  for (int i = 0; i < 16 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
  const char* body = status == 403 ? "forbidden\n" : "";
  const std::string reply =
      "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
      "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(std::strlen(body)) +
      "\r\nConnection: close\r\n\r\n" + body;
  // A fresh connection's send buffer always has room for this; when not, it goes unsaid.
  [[maybe_unused]] const ssize_t n =
      ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

bool GatedServer::serve_one(int fd, std::size_t header_bytes, bool last) {
  GatedStream stream(fd, header_bytes, poll_ms(read_timeout_sec_, read_timeout_usec_),
                     poll_ms(write_timeout_sec_, write_timeout_usec_));
  if (!stream.header_taken()) return false;
  bool closed = false;
  const bool answered = process_request(stream, last, closed, [](httplib::Request&) {});
  return answered && !closed && !last;
}

}  // namespace molwb::web
