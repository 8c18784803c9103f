// The web server's front door: one thread owns the listening socket and every
// connection that waits for its next request's headers, so that a connection holds a
// worker thread only while a complete request that passed the checks is being served.
// Anonymous connections, however many and however slow, cost a descriptor and nothing else.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace molwb::web {

struct GateLimits {
  // The whole header block must be in within this time of its first byte (of the
  // accept, for a new connection).
  std::chrono::milliseconds header_deadline{3000};
  // How long a served connection may wait for its next request to begin.
  std::chrono::milliseconds keep_alive{5000};
  std::size_t max_header_bytes = 16 << 10;
  // Connections waiting in the gate; past it, the one that waited longest without
  // ever being served is dropped first.
  std::size_t max_waiting = 4096;
  std::size_t max_requests_per_connection = 1000;
};

// The request line and headers of a complete header block, parsed as the library
// parses them (headers case-insensitive, the query's parameters decoded), no body;
// nullopt when the request line is malformed.
std::optional<httplib::Request> parse_header_block(std::string_view block);

// The listening socket on 127.0.0.1:port (any free port for 0), non-blocking, with a
// deep backlog; -1 when it cannot be had. The port actually bound goes to *bound.
int listen_on_loopback(int port, int* bound);

class Gate {
 public:
  // Whether the parsed headers may be served; false answers 403 from the gate.
  using Check = std::function<bool(const httplib::Request&)>;
  // Serves one request on a worker thread: the socket has exactly header_bytes of
  // header block unread before anything else; last says the connection closes after
  // this answer. True when the connection stays open for another request.
  using Serve = std::function<bool(int fd, std::size_t header_bytes, bool last)>;

  // Takes ownership of listen_fd; workers run the requests.
  Gate(int listen_fd, GateLimits limits, Check check, Serve serve, httplib::TaskQueue& workers);
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Accepts and sorts connections until stop(); then closes every connection that
  // waits in the gate. Connections being served close when their answer is written.
  void run();
  // From any thread (not from a signal handler).
  void stop();
  bool stopping() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Waiting {
    bool served_before = false;  // came back after a request: its token was good
    bool started = false;        // some of the next header block has arrived
    Clock::time_point deadline;
    std::uint64_t order = 0;
    std::size_t requests_left = 0;
  };

  void accept_all();
  void enter(int fd, Waiting w);
  void look_at(int fd, std::uint32_t events);
  void forget(int fd);
  void drop(int fd);
  void answer_and_close(int fd, int status);
  void come_back(int fd, std::size_t requests_left);
  void take_returns();
  void expire(Clock::time_point now);
  bool drop_one_for_room();

  const GateLimits limits_;
  const Check check_;
  const Serve serve_;
  httplib::TaskQueue& workers_;
  int listen_fd_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  bool listening_ = true;

  std::unordered_map<int, Waiting> waiting_;
  // By the order they entered: the oldest first.
  std::map<std::uint64_t, int> never_served_;
  std::map<std::uint64_t, int> served_before_;
  std::uint64_t next_order_ = 0;
  std::vector<char> peek_;

  mutable std::mutex mu_;
  bool stop_ = false;
  std::vector<std::pair<int, std::size_t>> returned_;
};

// The library's request processing over a connection whose header block the gate has
// seen complete: a subclass only to reach process_request.
class GatedServer : public httplib::Server {
 public:
  // The library writes a streamed answer only while it holds a listening socket of its
  // own; the gate's stands for it.
  explicit GatedServer(int listen_fd) { svr_sock_ = listen_fd; }
  // One request on fd (the library reads its headers and body, routes it and writes the
  // answer); true when the connection stays open for another.
  bool serve_one(int fd, std::size_t header_bytes, bool last);
};

}  // namespace molwb::web
