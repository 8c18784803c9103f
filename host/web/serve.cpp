#include "host/web/serve.h"

#include <httplib.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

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
  return json{{"imports", imports}}.dump();
}

void no_store(httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
}

}  // namespace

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
  const std::string token = random_token();
  if (token.empty()) {
    std::fprintf(stderr, "molwb: cannot read /dev/urandom for the session token\n");
    return 2;
  }
  std::error_code ec;
  const fs::path data_dir = fs::absolute(opts.host.data_dir, ec);
  opts.host.data_dir = data_dir.string();

  std::unique_ptr<WebHost> host;
  try {
    host = std::make_unique<WebHost>(opts);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "molwb: %s\n", e.what());
    return 2;
  }

  httplib::Server svr;
  // Long polls hold a worker each; leave room for the actions beside them.
  svr.new_task_queue = [] { return new httplib::ThreadPool(16); };
  svr.set_payload_max_length(1 << 20);
  // Small answers must not wait for the peer's delayed acknowledgement (some 40 ms).
  svr.set_tcp_nodelay(true);
  const int bound =
      port ? (svr.bind_to_port("127.0.0.1", port) ? port : -1) : svr.bind_to_any_port("127.0.0.1");
  if (bound <= 0) {
    std::fprintf(stderr, "molwb: cannot listen on 127.0.0.1:%d\n", port);
    return 2;
  }

  svr.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    const std::string given =
        req.has_param("token") ? req.get_param_value("token") : req.get_header_value(kTokenHeader);
    if (!loopback_host(req.get_header_value("Host"), bound) || !token_matches(given, token)) {
      res.status = 403;
      res.set_content("forbidden\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    no_store(res);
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
    res.set_content(host->info().dump(), "application/json");
  });
  svr.Get("/api/state", [&](const httplib::Request& req, httplib::Response& res) {
    std::uint64_t since = 0;
    if (req.has_param("since"))
      since = std::strtoull(req.get_param_value("since").c_str(), nullptr, 10);
    WebHost::State s =
        host->state(since, req.has_param("since") ? kLongPoll : std::chrono::seconds(0));
    res.set_content(*s.text, "application/json");
  });
  svr.Post("/api/act", [&](const httplib::Request& req, httplib::Response& res) {
    json action = json::parse(req.body, nullptr, false);
    if (!action.is_object()) {
      res.status = 400;
      res.set_content(R"({"ok":false,"error":"expected a JSON object"})", "application/json");
      return;
    }
    const json reply = host->act(action);
    res.set_content(reply.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  });

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::atomic<bool> listen_done{false};
  std::thread listener([&] {
    svr.listen_after_bind();
    listen_done = true;
  });
  std::printf("molwb serve: http://127.0.0.1:%d/?token=%s\n", bound, token.c_str());
  std::fflush(stdout);
  while (!g_stop && !listen_done) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // A stop before the listener runs would be lost: wait for it to run (or to fail).
  while (!listen_done && !svr.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  host->release_waiters();
  svr.stop();
  listener.join();
  host.reset();
  return 0;
}

}  // namespace molwb::web
