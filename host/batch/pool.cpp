#include "host/batch/pool.h"

#include <fcntl.h>
#include <openbabel/obconversion.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/batch/job_text.h"
#include "host/batch/outputs.h"
#include "host/batch/records.h"
#include "host/core/host_error.h"
#include "host/core/modules/live_modules.h"

namespace molwb::batch {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

volatile sig_atomic_t g_stops = 0;

// The records in hand and the workers' logs, one folder a shard (shards share DIR).
fs::path work_dir(const BatchOptions& opts) {
  return fs::path(opts.out) / (".work-" + std::to_string(opts.shard));
}

void on_stop(int) {
  g_stops = g_stops + 1;
}

double unix_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Records handed to a worker at once: the next waits in its pipe while it works on the
// first, so that it goes on at once instead of waiting for the pool to take the result
// and hand another.
constexpr std::size_t kInFlight = 2;

struct Worker {
  int number = 0;
  pid_t pid = -1;
  int tasks = -1, results = -1;
  std::string buffer;
  // In the order the worker takes them: the first is the one it is on.
  std::deque<Record> in_hand;
  Clock::time_point since;  // when it began the first
};

class Pool {
 public:
  Pool(const BatchOptions& opts, std::vector<std::string> job, Journal& journal)
      : opts_(opts), job_(std::move(job)), journal_(journal) {}

  // Throws HostError when a worker cannot be started.
  void start();
  // Runs until every record is done or the user stops it; true when all were done.
  bool run(RecordReader& reader, std::int64_t todo);
  void stop_all();
  std::int64_t done() const { return done_; }
  int size() const { return static_cast<int>(workers_.size()); }

 private:
  bool spawn(Worker& w);
  void end(Worker& w);
  void hand(Worker& w, Record rec);
  void finish(Worker& w, json result);
  void lost(Worker& w, const std::string& status, const std::string& error, int signal);
  void read_results(Worker& w);
  // The records a worker had not begun go back to the front of the queue.
  void take_back(Worker& w);
  bool next_record(RecordReader& reader, Record& out);
  void progress(bool last);

  const BatchOptions& opts_;
  std::vector<std::string> job_;
  Journal& journal_;
  std::vector<Worker> workers_;
  std::deque<Record> ahead_;
  bool at_end_ = false;
  std::map<std::string, std::int64_t> counts_;
  std::int64_t done_ = 0, todo_ = 0;
  Clock::time_point started_ = Clock::now(), last_progress_{};
  bool tty_ = isatty(2);
};

void Pool::start() {
  const int n = opts_.workers > 0
                    ? opts_.workers
                    : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  workers_.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    workers_[static_cast<std::size_t>(i)].number = i;
    if (!spawn(workers_[static_cast<std::size_t>(i)]))
      throw HostError("cannot start a worker (" + opts_.exe + ")");
  }
}

bool Pool::spawn(Worker& w) {
  int tasks[2], results[2];
  if (pipe2(tasks, O_CLOEXEC) != 0) return false;
  if (pipe2(results, O_CLOEXEC) != 0) {
    close(tasks[0]);
    close(tasks[1]);
    return false;
  }
  const std::string log =
      (work_dir(opts_) / ("worker" + std::to_string(w.number) + ".log")).string();
  // A worker and its module take two cores while the worker spins on the module's
  // next request: with more workers than half the cores, it sleeps almost at once.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const int spin_us = workers_.size() * 2 > cores ? 2 : 100;
  // The worker is this process forked, not molwb started again: it starts without the
  // loader's relocations and with Open Babel's plugins loaded (once, by the pool), which
  // cost a started worker some 20 ms, a pool of them more than a thousand molecules.
  const pid_t pid = fork();
  if (pid == 0) {
    // Its own process session: the terminal's Ctrl+C reaches the pool only, and a kill
    // of the session takes the worker's modules along.
    setsid();
    dup2(tasks[0], 0);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(err, 2);
    dup2(results[1], 3);
    close_range(4, ~0u, 0);
    // The signals as a started molwb has them (SIGPIPE stays ignored, as across exec).
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    live_modules::end_with_host_on_signals();
    _exit(worker_main(opts_.job, opts_.host, spin_us, opts_.module_processes));
  }
  close(tasks[0]);
  close(results[1]);
  if (pid < 0) {
    close(tasks[1]);
    close(results[0]);
    return false;
  }
  w.pid = pid;
  w.tasks = tasks[1];
  w.results = results[0];
  w.buffer.clear();
  return true;
}

void Pool::end(Worker& w) {
  if (w.pid > 0) {
    kill(-w.pid, SIGKILL);
    kill(w.pid, SIGKILL);
    waitpid(w.pid, nullptr, 0);
  }
  if (w.tasks >= 0) close(w.tasks);
  if (w.results >= 0) close(w.results);
  w.pid = -1;
  w.tasks = w.results = -1;
}

void Pool::stop_all() {
  for (Worker& w : workers_) {
    if (w.tasks >= 0) close(w.tasks);
    w.tasks = -1;
  }
  for (Worker& w : workers_) {
    if (w.pid > 0 && w.in_hand.empty()) {
      // Its tasks closed, an idle worker ends at once; give it a moment, then end it.
      for (int i = 0; i < 50; ++i) {
        if (waitpid(w.pid, nullptr, WNOHANG) == w.pid) {
          w.pid = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    end(w);
  }
}

void Pool::hand(Worker& w, Record rec) {
  const fs::path out = fs::path(opts_.out) / "mols" / std::to_string(rec.index);
  const fs::path mol = work_dir(opts_) / std::to_string(w.number) / fs::path(rec.file).filename();
  // The line as dump() of the task object writes it, without copying the record's text
  // into an object first.
  std::string line = "{\"index\":" + std::to_string(rec.index) +
                     ",\"mol\":" + json(mol.string()).dump() +
                     ",\"out\":" + json(out.string()).dump() + ",\"text\":";
  line += json(rec.text).dump();
  line += "}\n";
  if (w.in_hand.empty()) w.since = Clock::now();
  w.in_hand.push_back(std::move(rec));
  std::size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t n = write(w.tasks, line.data() + sent, line.size() - sent);
    if (n <= 0) break;  // a dead worker: its end is noticed on its result pipe
    sent += static_cast<std::size_t>(n);
  }
}

void Pool::finish(Worker& w, json result) {
  const Record& rec = w.in_hand.front();
  json line{{"index", rec.index},
            {"file", rec.file},
            {"record", rec.record},
            {"name", record_title(rec)}};
  const std::string status = result.value("status", "failed");
  if (status != "ok") write_failure(opts_.out, rec, job_, result);
  for (auto& [k, v] : result.items())
    if (k != "index" && k != "tail" && k != "worker_ends") line[k] = std::move(v);
  line["t"] = unix_seconds();
  journal_.append(line);
  ++counts_[status];
  ++done_;
  w.in_hand.pop_front();
  w.since = Clock::now();
}

void Pool::take_back(Worker& w) {
  while (!w.in_hand.empty()) {
    ahead_.push_front(std::move(w.in_hand.back()));
    w.in_hand.pop_back();
  }
}

void Pool::lost(Worker& w, const std::string& status, const std::string& error, int signal) {
  json result{{"status", status}, {"error", error}};
  if (signal) result["signal"] = signal;
  result["ms"] = std::chrono::duration<double, std::milli>(Clock::now() - w.since).count();
  finish(w, result);
}

void Pool::read_results(Worker& w) {
  char buf[65536];
  const ssize_t n = read(w.results, buf, sizeof buf);
  if (n > 0) {
    w.buffer.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = w.buffer.find('\n')) != std::string::npos;) {
      json result = json::parse(w.buffer.substr(0, nl), nullptr, false);
      w.buffer.erase(0, nl + 1);
      if (!w.in_hand.empty() && result.is_object() &&
          result.value("index", -1) == w.in_hand.front().index) {
        const bool ends = result.value("worker_ends", false);
        finish(w, std::move(result));
        if (ends) {
          // It cannot go on (a module left waiting inside it): a new one takes the next.
          take_back(w);
          end(w);
          if (!g_stops) spawn(w);
          return;
        }
      }
    }
    return;
  }
  // The worker has gone: the molecule in hand is what it died on.
  int status = 0;
  waitpid(w.pid, &status, 0);
  w.pid = -1;
  if (!w.in_hand.empty()) {
    if (WIFSIGNALED(status))
      lost(w, "crashed",
           "the worker was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")",
           WTERMSIG(status));
    else
      lost(w, "crashed", "the worker exited with status " + std::to_string(WEXITSTATUS(status)), 0);
  }
  take_back(w);
  end(w);
  if (!g_stops) spawn(w);
}

void Pool::progress(bool last) {
  const auto now = Clock::now();
  const bool json_lines = opts_.progress == Progress::Json;
  const bool in_place = !json_lines && (opts_.progress == Progress::Text ? false : tty_);
  const auto every = in_place ? std::chrono::milliseconds(200) : std::chrono::milliseconds(2000);
  if (!last && now - last_progress_ < every) return;
  last_progress_ = now;
  const double s = std::chrono::duration<double>(now - started_).count();
  const double rate = s > 0 ? static_cast<double>(done_) / s : 0;
  const double eta = rate > 0 ? static_cast<double>(todo_ - done_) / rate : 0;
  auto count = [&](const char* k) {
    auto i = counts_.find(k);
    return i == counts_.end() ? std::int64_t{0} : i->second;
  };
  if (json_lines) {
    json p{{"done", done_},
           {"total", todo_},
           {"ok", count("ok")},
           {"failed", count("failed")},
           {"timeout", count("timeout")},
           {"crashed", count("crashed")},
           {"mol_per_s", rate},
           {"eta_s", eta}};
    std::fprintf(stderr, "%s\n", p.dump().c_str());
  } else {
    std::fprintf(
        stderr, "%s%lld/%lld ok %lld failed %lld timeout %lld crashed %lld %.0f mol/s ETA %.0f s%s",
        in_place ? "\r\033[K" : "", static_cast<long long>(done_), static_cast<long long>(todo_),
        static_cast<long long>(count("ok")), static_cast<long long>(count("failed")),
        static_cast<long long>(count("timeout")), static_cast<long long>(count("crashed")), rate,
        eta, in_place && !last ? "" : "\n");
  }
  std::fflush(stderr);
}

bool Pool::next_record(RecordReader& reader, Record& out) {
  if (ahead_.empty() && !at_end_) {
    // A chunk of the records this run is to do.
    Record r;
    while (static_cast<int>(ahead_.size()) < opts_.chunk) {
      if (!reader.next(r)) {
        at_end_ = true;
        break;
      }
      if (r.index % opts_.shards != opts_.shard || journal_.done().count(r.index)) continue;
      ahead_.push_back(std::move(r));
    }
  }
  if (ahead_.empty()) return false;
  out = std::move(ahead_.front());
  ahead_.pop_front();
  return true;
}

bool Pool::run(RecordReader& reader, std::int64_t todo) {
  todo_ = todo;
  const auto limit = std::chrono::seconds(opts_.timeout_s);
  for (;;) {
    if (g_stops >= 2) break;
    bool busy = false;
    // Every worker its first record before any its second: with fewer records than
    // twice the workers, none waits behind another's.
    for (std::size_t depth = 1; depth <= kInFlight; ++depth)
      for (Worker& w : workers_) {
        if (w.in_hand.size() < depth && !g_stops && w.pid > 0) {
          Record r;
          if (next_record(reader, r)) hand(w, std::move(r));
        }
      }
    for (Worker& w : workers_) busy = busy || !w.in_hand.empty();
    if (!busy) break;
    std::vector<pollfd> fds;
    for (Worker& w : workers_)
      if (w.pid > 0) fds.push_back({w.results, POLLIN, 0});
    poll(fds.data(), fds.size(), 100);
    for (Worker& w : workers_) {
      if (w.pid <= 0) continue;
      for (const pollfd& p : fds)
        if (p.fd == w.results && (p.revents & (POLLIN | POLLHUP | POLLERR))) read_results(w);
      if (!w.in_hand.empty() && Clock::now() - w.since > limit) {
        end(w);
        lost(w, "timeout",
             "no result within " + std::to_string(opts_.timeout_s) + " s; the worker was ended", 0);
        take_back(w);
        if (!g_stops) spawn(w);
      }
    }
    progress(false);
  }
  progress(true);
  return !g_stops && at_end_ && ahead_.empty();
}

std::int64_t count_todo(const BatchOptions& opts, const std::vector<std::string>& files,
                        const std::set<std::int64_t>& done, std::int64_t& total) {
  RecordReader reader(files);
  Record r;
  std::int64_t todo = 0;
  total = 0;
  while (reader.next(r)) {
    ++total;
    if (r.index % opts.shards == opts.shard && !done.count(r.index)) ++todo;
  }
  return todo;
}

int run_pool_or_throw(const BatchOptions& opts) {
  const std::vector<std::string> files = expand_inputs(opts.inputs);
  std::vector<std::string> job;
  if (!read_job(opts.job, job)) {
    std::fprintf(stderr, "molwb batch: cannot read the job %s\n", opts.job.c_str());
    return 2;
  }
  std::error_code ec;
  const fs::path out = opts.out;
  fs::create_directories(work_dir(opts), ec);
  if (ec) {
    std::fprintf(stderr, "molwb batch: cannot make %s: %s\n", opts.out.c_str(),
                 ec.message().c_str());
    return 2;
  }
  // The job a folder holds: a resume goes on only with the same job and library.
  std::string job_text;
  for (const std::string& l : job) job_text += l + "\n";
  json identity{{"job", job_text}, {"inputs", files}};
  const fs::path job_file = out / "job.json";
  const fs::path journal_file = out / journal_name(opts.sharded, opts.shard, opts.shards);
  check_job_folder(job_file, identity, opts.resume, fs::exists(journal_file));
  Journal journal;
  journal.open(journal_file.string());
  std::int64_t total = 0;
  const std::int64_t todo = count_todo(opts, files, journal.done(), total);
  identity["molecules"] = total;
  if (!fs::exists(job_file)) {
    std::ofstream f(job_file.string() + ".tmp");
    f << identity.dump(2) << "\n";
    f.close();
    fs::rename(job_file.string() + ".tmp", job_file, ec);
  }

  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const auto t0 = Clock::now();
  // Open Babel's plugins, loaded once here for every worker forked below.
  OpenBabel::OBConversion::FindFormat("sdf");
  Pool pool(opts, job, journal);
  try {
    pool.start();
  } catch (const HostError&) {
    pool.stop_all();
    throw;
  }
  RecordReader reader(files);
  const bool all = pool.run(reader, todo);
  pool.stop_all();
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  // The largest resident set of a worker or of a module a worker ran (all reaped by now).
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  // The pool's own time: what one process does for every molecule of every worker.
  rusage own{};
  getrusage(RUSAGE_SELF, &own);
  const double pool_cpu_s = static_cast<double>(own.ru_utime.tv_sec + own.ru_stime.tv_sec) +
                            static_cast<double>(own.ru_utime.tv_usec + own.ru_stime.tv_usec) / 1e6;
  const json this_run{{"molecules", pool.done()},
                      {"elapsed_s", elapsed},
                      {"mol_per_s", elapsed > 0 ? static_cast<double>(pool.done()) / elapsed : 0.0},
                      {"workers", pool.size()},
                      {"worker_peak_rss_kb", usage.ru_maxrss},
                      {"pool_cpu_s", pool_cpu_s}};
  if (!opts.sharded) merge_outputs(opts.out, this_run);
  fs::remove_all(work_dir(opts), ec);
  if (!all) {
    std::fprintf(stderr, "molwb batch: stopped; --resume goes on from the molecules not done\n");
    return 130;
  }
  return 0;
}

}  // namespace

int run_pool(const BatchOptions& opts) {
  try {
    return run_pool_or_throw(opts);
  } catch (const HostError& e) {
    std::fprintf(stderr, "molwb batch: %s\n", e.what());
    return 2;
  }
}

}  // namespace molwb::batch
