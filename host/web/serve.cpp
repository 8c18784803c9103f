#include "host/web/serve.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/web/connection_threads.h"
#include "host/web/gate.h"
#include "host/web/request_checks.h"
#include "host/web/web_host.h"

namespace molwb::web {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_stop{false};

extern "C" void on_signal(int) {
  g_stop = true;
}

constexpr const char* kTokenHeader = "X-Molwb-Token";
// How long a state request waits for a change before it answers with the same state.
constexpr auto kLongPoll = std::chrono::seconds(15);
// An action is a few fields; an upload is a molecule or crystal file.
constexpr std::size_t kMaxActionBytes = 64 << 10;
constexpr std::size_t kMaxUploadBytes = 32 << 20;
constexpr int kMaxActionNesting = 16;
// A request holds a thread while it is served (a long poll for up to kLongPoll): each
// gets its own, up to this many. Connections between requests wait in the gate and hold none.
constexpr int kConnectionThreads = 1024;
// For each read and write of a request being served.
constexpr int kReadTimeoutSeconds = 3;
// The whole header block of a request must arrive within this (of the connection's
// opening, or of the first byte of a kept-alive connection's next request): the
// gate closes connections that trickle their headers or send nothing.
constexpr auto kHeaderDeadline = std::chrono::seconds(3);
constexpr int kKeepAliveSeconds = 5;
constexpr int kKeepAliveRequests = 1000;
constexpr std::size_t kMaxHeaderBytes = 16 << 10;
// Connections waiting in the gate for their headers; past it, the one that waited
// longest without ever having been served goes first, so that a flood of anonymous
// connections drops its own oldest and a token holder's new connection (which sends
// its headers at once) gets in. On the loopback every peer has the same address, so
// a limit per address would hold nothing back.
constexpr std::size_t kMaxWaiting = 4096;
// Descriptors for the waiting connections, the requests being served and files.
constexpr rlim_t kDescriptors = 8192;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// The page's modules import each other by plain relative names; the import map sends
// each such request with the token.
std::string import_map(const fs::path& page_dir, const std::string& token) {
  json imports = json::object();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(page_dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().extension() != ".js") continue;
    const std::string url = "/page/" + it->path().lexically_relative(page_dir).generic_string();
    imports[url] = url + "?token=" + token;
  }
  return json{{"imports", imports}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The token of the state folder, so that open pages reconnect after a restart; a
// new one when there is none (written readable by the user only).
std::string kept_token(const fs::path& state_dir) {
  const fs::path file = state_dir / "token";
  std::string t = read_file(file);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  if (t.size() == 32 && t.find_first_not_of("0123456789abcdef") == std::string::npos) {
    ::chmod(file.c_str(), 0600);
    return t;
  }
  t = random_token();
  if (t.empty()) return t;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  ::fchmod(fd, 0600);
  const std::string line = t + "\n";
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return ok ? t : std::string();
}

// Sent as they are: on the loopback, compressing a state costs more than it saves
// (bench/web_latency.mjs), and the library would pick its slowest setting.
void send_plain(httplib::Response& res, std::shared_ptr<const std::string> text, const char* type) {
  const std::size_t n = text->size();
  res.set_content_provider(
      n, type, [text = std::move(text)](std::size_t at, std::size_t len, httplib::DataSink& sink) {
        sink.write(text->data() + at, len);
        return true;
      });
}

// The soft limit on open descriptors raised towards the hard one, so that the
// gate's cap, not the descriptors, decides which connections wait.
void raise_descriptor_limit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= kDescriptors) return;
  r.rlim_cur = r.rlim_max == RLIM_INFINITY ? kDescriptors : std::min(r.rlim_max, kDescriptors);
  ::setrlimit(RLIMIT_NOFILE, &r);
}

void refuse(httplib::Response& res, int status, const std::string& why) {
  res.status = status;
  res.set_content(
      json{{"ok", false}, {"error", why}}.dump(-1, ' ', false, json::error_handler_t::replace),
      "application/json");
}

void no_store(httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
}

}  // namespace

std::string default_state_dir() {
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x)
    return (fs::path(x) / "molwb").string();
  if (const char* h = std::getenv("HOME"); h && *h)
    return (fs::path(h) / ".local" / "state" / "molwb").string();
  return {};
}

std::string default_config_file() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
    return (fs::path(x) / "molwb" / "config").string();
  if (const char* h = std::getenv("HOME"); h && *h)
    return (fs::path(h) / ".config" / "molwb" / "config").string();
  return {};
}

int serve_main(ServeOptions o) {
  WebOptions& opts = o.web;
  const int port = o.port;
  const fs::path page_dir = MOLWB_PAGE_DIR;
  std::error_code ec;
  std::string token;
  if (!o.state_dir.empty()) {
    const fs::path state = fs::absolute(o.state_dir, ec);
    fs::create_directories(state, ec);
    if (ec || !fs::is_directory(state)) {
      std::fprintf(stderr, "molwb: cannot make the state folder %s\n", state.c_str());
      return 2;
    }
    ::chmod(state.c_str(), 0700);
    if (opts.host.session_file.empty()) opts.host.session_file = (state / "session.mwm").string();
    if (opts.upload_dir.empty()) opts.upload_dir = (state / "uploads").string();
    if (opts.cells_file.empty()) opts.cells_file = (state / "cells.json").string();
    token = kept_token(state);
  } else {
    token = random_token();
  }
  if (token.empty()) {
    std::fprintf(stderr, "molwb: cannot make the session token\n");
    return 2;
  }
  const fs::path data_dir = fs::absolute(opts.host.data_dir, ec);
  opts.host.data_dir = data_dir.string();
  if (!opts.group_dir.empty()) opts.group_dir = fs::absolute(opts.group_dir, ec).string();
  if (!opts.mol_path.empty()) opts.mol_path = fs::absolute(opts.mol_path, ec).string();

  std::unique_ptr<WebHost> host;
  try {
    host = std::make_unique<WebHost>(opts);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "molwb: %s\n", e.what());
    return 2;
  }

  // With a state folder, the port of the last run when it is free, so that open pages
  // find the host again.
  const fs::path port_file =
      o.state_dir.empty() ? fs::path() : fs::absolute(o.state_dir, ec) / "port";
  const int last = port || port_file.empty() ? 0 : std::atoi(read_file(port_file).c_str());
  int bound = -1;
  int listen_fd = -1;
  if (port) {
    listen_fd = listen_on_loopback(port, &bound);
  } else {
    if (last > 0 && last < 65536) listen_fd = listen_on_loopback(last, &bound);
    if (listen_fd < 0) listen_fd = listen_on_loopback(0, &bound);
  }
  if (listen_fd < 0) {
    std::fprintf(stderr, "molwb: cannot listen on 127.0.0.1:%d\n", port);
    return 2;
  }
  if (!port_file.empty()) std::ofstream(port_file) << bound << '\n';
  raise_descriptor_limit();
  GatedServer svr(listen_fd);
  svr.set_read_timeout(kReadTimeoutSeconds, 0);
  svr.set_write_timeout(kReadTimeoutSeconds, 0);
  svr.set_keep_alive_timeout(kKeepAliveSeconds);
  svr.set_keep_alive_max_count(kKeepAliveRequests);
  svr.set_payload_max_length(kMaxUploadBytes);

  // Checked by the gate on the bare headers, before a thread is given to the request,
  // and again here after the library parsed them.
  auto allowed = [&](const httplib::Request& req) {
    const std::string given =
        req.has_param("token") ? req.get_param_value("token") : req.get_header_value(kTokenHeader);
    return loopback_host(req.get_header_value("Host"), bound) && token_matches(given, token);
  };
  svr.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (!allowed(req)) {
      res.status = 403;
      res.set_content("forbidden\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    no_store(res);
    if (req.method != "GET" && req.method != "HEAD") {
      // Browsers name the origin of every POST; one without is no page's (curl, the
      // tests), and the token it carries is its right.
      if (req.has_header("Origin") && !page_origin(req.get_header_value("Origin"), bound)) {
        refuse(res, 403, "forbidden origin");
        return httplib::Server::HandlerResponse::Handled;
      }
      // Refused before the body is read.
      const std::size_t limit = req.path == "/api/upload" ? kMaxUploadBytes : kMaxActionBytes;
      const std::string length = req.get_header_value("Content-Length");
      if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) > limit) {
        refuse(res, 413, "the body is over " + std::to_string(limit) + " bytes");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  svr.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    std::string page = read_file(page_dir / "index.html");
    replace_all(page, "{{IMPORTMAP}}", import_map(page_dir, token));
    replace_all(page, "{{TOKEN}}", token);
    res.set_header(
        "Content-Security-Policy",
        "default-src 'self'; script-src 'self' 'unsafe-inline'; "
        "style-src 'self' 'unsafe-inline'; img-src 'self' data:; frame-ancestors 'none'");
    res.set_content(page, "text/html; charset=utf-8");
  });
  auto serve_from = [](const fs::path& root, bool fold_case) {
    return [root, fold_case](const httplib::Request& req, httplib::Response& res) {
      auto file = resolve_under(root, req.matches[1].str(), fold_case);
      if (!file) {
        res.status = 404;
        res.set_content("no such file\n", "text/plain");
        return;
      }
      res.set_content(read_file(*file), content_type(*file));
    };
  };
  svr.Get(R"(/page/(.+))", serve_from(page_dir, false));
  svr.Get(R"(/data/(.+))", serve_from(data_dir, true));

  svr.Get("/api/info", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(host->info().dump(-1, ' ', false, json::error_handler_t::replace),
                    "application/json");
  });
  svr.Get("/api/save", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string mol = req.get_param_value("mol");
    char* end = nullptr;
    const long id = std::strtol(mol.c_str(), &end, 10);
    if (mol.empty() || *end || id < -32768 || id > 32767)
      return refuse(res, 400, "expected mol=ID");
    const json r = host->save_copy(static_cast<int>(id), req.get_param_value("format"));
    if (!r.value("ok", false))
      return refuse(res, 409, host->for_page(r).value("error", "not saved"));
    const fs::path file = r.at("path").get<std::string>();
    auto text = std::make_shared<const std::string>(read_file(file));
    fs::remove(file, ec);
    res.set_header("Content-Disposition",
                   "attachment; filename=\"" + r.at("name").get<std::string>() + "\"");
    send_plain(res, std::move(text), "application/octet-stream");
  });
  svr.Get("/api/coords", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string mol = req.get_param_value("mol");
    char* end = nullptr;
    const long id = std::strtol(mol.c_str(), &end, 10);
    if (mol.empty() || *end || id < -32768 || id > 32767)
      return refuse(res, 400, "expected mol=ID");
    const json r = host->coordinates(static_cast<int>(id));
    if (!r.value("ok", false)) return refuse(res, 404, r.value("error", "no such molecule"));
    res.set_content(r.dump(), "application/json");
  });
  svr.Post("/api/upload", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.body.size() > kMaxUploadBytes)
      return refuse(res, 413, "the body is over " + std::to_string(kMaxUploadBytes) + " bytes");
    const json r = host->for_page(host->upload(req.get_param_value("name"), req.body));
    if (!r.value("ok", false)) res.status = 400;
    res.set_content(r.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  });
  svr.Get("/api/state", [&](const httplib::Request& req, httplib::Response& res) {
    std::uint64_t since = 0;
    if (req.has_param("since"))
      since = std::strtoull(req.get_param_value("since").c_str(), nullptr, 10);
    WebHost::State s =
        host->state(since, req.has_param("since") ? kLongPoll : std::chrono::seconds(0));
    // A page that holds the segments of their current version gets the rest only.
    const bool known = req.has_param("known") && std::strtoull(req.get_param_value("known").c_str(),
                                                               nullptr, 10) == s.segments_version;
    send_plain(res, known ? s.without_segments : s.text, "application/json");
  });
  svr.Post("/api/act", [&](const httplib::Request& req, httplib::Response& res) {
    // A chunked body has no length for the check before it was read.
    if (req.body.size() > kMaxActionBytes)
      return refuse(res, 413, "the body is over " + std::to_string(kMaxActionBytes) + " bytes");
    if (!json_nesting_within(req.body, kMaxActionNesting))
      return refuse(res, 400, "the action nests too deep");
    json action = json::parse(req.body, nullptr, false);
    if (!action.is_object()) return refuse(res, 400, "expected a JSON object");
    const json reply = host->for_page(host->act(action));
    res.set_content(reply.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  });

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  ConnectionThreads workers(kConnectionThreads);
  GateLimits limits;
  limits.header_deadline = kHeaderDeadline;
  limits.keep_alive = std::chrono::seconds(kKeepAliveSeconds);
  limits.max_header_bytes = kMaxHeaderBytes;
  limits.max_waiting = kMaxWaiting;
  limits.max_requests_per_connection = kKeepAliveRequests;
  {
    Gate gate(
        listen_fd, limits, allowed,
        [&svr](int fd, std::size_t header_bytes, bool closes) {
          return svr.serve_one(fd, header_bytes, closes);
        },
        workers);
    std::thread gatekeeper([&] { gate.run(); });
    std::printf("molwb serve: http://127.0.0.1:%d/?token=%s\n", bound, token.c_str());
    std::fflush(stdout);
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The gate closes its idle connections at once; long polls are answered now; the
    // requests being served finish and close their connections.
    gate.stop();
    gatekeeper.join();
    host->release_waiters();
    workers.shutdown();
  }
  host.reset();
  return 0;
}

}  // namespace molwb::web
