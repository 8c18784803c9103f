// The round trip of host request 8 (a message text), from the module's side: through
// the cross-process channel to a host in another process, and through the direct
// call to a host in the same process. A cross-process run also bounces one cache line
// between the same two processes, in alternating stretches, and reports that
// ping-pong, the request's ratio to it and the cores the two sides ran on: the cost
// of a line's trip depends on whether the two cores share a cache, which changes from
// run to run. `make bench` runs them all side by side.
//
// MOLWB_BENCH_PLACE=cache keeps the host side on its core and the module side on the
// cores that share a cache with it, as `MOLWB_MODULE_PLACEMENT=cache` does for modules.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/core/host_core.h"
#include "host/core/modules/in_process.h"
#include "host/core/modules/module_process.h"
#include "host/core/requests/dispatcher.h"
#include "lib/channel.h"
#include "lib/host_requests.h"

namespace {

using Clock = std::chrono::steady_clock;

molwb::HostOptions options() {
  molwb::HostOptions o;
  o.memory_bytes = 4u << 20;
  return o;
}

void BM_Text_InProcess(benchmark::State& state) {
  molwb::Transcript transcript;
  molwb::HostCore core(options(), transcript);
  molwb::InProcessHost host(core);
  for (auto _ : state) HOST_TEXT(5, 9, "CHECKING PAIR 1024 OF 4096");
}
BENCHMARK(BM_Text_InProcess);

void BM_Nothing_InProcess(benchmark::State& state) {
  molwb::Transcript transcript;
  molwb::HostCore core(options(), transcript);
  molwb::InProcessHost host(core);
  for (auto _ : state) HOST_FRAGMENT_SHOWN();
}
BENCHMARK(BM_Nothing_InProcess);

// Each side's share of a text's round trip, without the other side: the module's
// request up to its post (to a transport that does nothing), and the host's copy of
// the request before its answer.
struct NoAnswer final : molwb::HostTransport {
  void call(std::uint32_t) override {}
};

// A run of a host core linked to this process through a transport that does nothing.
struct UnansweredRun {
  molwb::Transcript transcript;
  molwb::HostCore core{options(), transcript};
  molwb::RunAreas areas = core.begin_run();
  NoAnswer none;
  UnansweredRun() {
    molwb::link_module(molwb::ModuleLink{&none, areas.request_area, areas.request_size,
                                         areas.data_area, areas.data_size});
  }
  ~UnansweredRun() { molwb::unlink_module(); }
};

void BM_Text_ModuleShare(benchmark::State& state) {
  UnansweredRun run;
  for (auto _ : state) HOST_TEXT(5, 9, "CHECKING PAIR 1024 OF 4096");
}
BENCHMARK(BM_Text_ModuleShare);

void BM_Text_HostShare(benchmark::State& state) {
  UnansweredRun run;
  HOST_TEXT(5, 9, "CHECKING PAIR 1024 OF 4096");
  for (auto _ : state)
    benchmark::DoNotOptimize(run.core.requests().take_text(run.areas.request_area));
}
BENCHMARK(BM_Text_HostShare);

// The line the two processes bounce, and how the module side tells the host side to
// leave its request loop for a stretch of ping-pong.
struct alignas(64) PingLine {
  std::atomic<std::uint32_t> word;
  std::atomic<std::uint32_t> pong_next;  // set while a request leads into ping-pong
  std::atomic<std::int32_t> host_cpu;
};
constexpr std::uint32_t kStop = 0xFFFFFFFFu;

// The host side's share of a stretch: answer every odd value with the next one.
void pong(PingLine& line) {
  line.host_cpu.store(sched_getcpu(), std::memory_order_relaxed);
  std::uint32_t expect = 1;
  for (;;) {
    std::uint32_t v = line.word.load(std::memory_order_acquire);
    if (v == kStop) break;
    if (v == expect) {
      line.word.store(v + 1, std::memory_order_release);
      expect += 2;
    }
  }
  line.word.store(0, std::memory_order_release);
}

// The module side's: rounds trips of the line; the mean in ns.
double ping(PingLine& line, int rounds) {
  const auto t0 = Clock::now();
  for (std::uint32_t i = 1; i < 2u * static_cast<std::uint32_t>(rounds); i += 2) {
    line.word.store(i, std::memory_order_release);
    while (line.word.load(std::memory_order_acquire) != i + 1) {
    }
  }
  const auto t1 = Clock::now();
  line.word.store(kStop, std::memory_order_release);
  while (line.word.load(std::memory_order_acquire) != 0) {
  }
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / rounds;
}

bool place_by_cache() {
  const char* p = std::getenv("MOLWB_BENCH_PLACE");
  return p && std::strcmp(p, "cache") == 0;
}

// One stretch of requests and the ping-pong that follows it, with the cores the two
// sides ran on during the ping-pong.
struct Stretch {
  double request_ns = 0;
  double ping_ns = 0;
  int host_cpu = -1;
  int module_cpu = -1;
};

// The mean request and ping-pong times over a set of stretches, and the pair most of
// them ran on.
struct Summary {
  double request_ns = 0;
  double ping_ns = 0;
  int count = 0;
  int host_cpu = -1;
  int module_cpu = -1;
};

Summary summarize(const std::vector<const Stretch*>& set) {
  Summary s;
  std::map<std::pair<int, int>, int> pairs;
  for (const Stretch* x : set) {
    s.request_ns += x->request_ns;
    s.ping_ns += x->ping_ns;
    ++pairs[{x->host_cpu, x->module_cpu}];
  }
  s.count = static_cast<int>(set.size());
  if (s.count == 0) return s;
  s.request_ns /= s.count;
  s.ping_ns /= s.count;
  const auto most = std::max_element(pairs.begin(), pairs.end(),
                                     [](auto& a, auto& b) { return a.second < b.second; });
  s.host_cpu = most->first.first;
  s.module_cpu = most->first.second;
  return s;
}

// Requests in stretches of kStretch, each followed by as many ping-pong rounds; the
// benchmark's time is the requests' alone. A virtual machine's cores may move under
// it (a pair that shares a cache now may not a moment later), so each stretch of
// requests is set against the ping-pong on either side of it, and only where the two
// agree: the "near" figures are those of the stretches whose ping-pong was within
// 1.5 times the lowest of the run, the pairs that share a cache when there are any.
template <typename Request>
void cross_process(benchmark::State& state, Request request) {
  constexpr int kStretch = 1000;
  molwb::Transcript transcript;
  molwb::HostCore core(options(), transcript);
  molwb::RunAreas areas = core.begin_run();
  void* mem =
      mmap(nullptr, sizeof(PingLine), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    state.SkipWithError("no shared mapping");
    return;
  }
  auto* line = new (mem) PingLine{};
  // Each run starts from the cores the benchmark was given: a pinned run before it
  // left this thread on one core, which the child would inherit.
  static cpu_set_t given;
  static const bool have_given = sched_getaffinity(0, sizeof given, &given) == 0;
  if (have_given) sched_setaffinity(0, sizeof given, &given);
  pid_t host = fork();
  if (host == 0) {  // the host: serve requests until killed
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    molwb::HostChannel* ch = molwb::FarPtr<molwb::HostChannel>(areas.channel).get();
    for (;;)
      if (molwb::channel::wait_request(*ch, 1000)) {
        // As the host's module loop serves: a text is answered once its arguments
        // are copied out, and shown after.
        const bool text = core.requests().take_text(ch->block);
        if (!text) core.requests().serve(ch->block);
        // The mark belongs to this request only when read before its answer. A plain
        // load of a line this side holds: the module clears the mark itself.
        const bool to_pong = line->pong_next.load(std::memory_order_relaxed) != 0;
        molwb::channel::answer(*ch);
        if (text) core.requests().show_taken_text();
        if (to_pong) pong(*line);
      }
  }
  if (place_by_cache()) molwb::place_beside(host, true);
  molwb::ChannelTransport transport(areas.channel);
  molwb::link_module(molwb::ModuleLink{&transport, areas.request_area, areas.request_size,
                                       areas.data_area, areas.data_size});
  std::vector<Stretch> stretches;
  int pair_changes = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kStretch; ++i) request();
    const auto t1 = Clock::now();
    state.PauseTiming();
    line->pong_next.store(1, std::memory_order_release);
    request();  // the same request, so that a run of texts goes on as it was
    line->pong_next.store(0, std::memory_order_relaxed);
    Stretch x;
    x.ping_ns = ping(*line, kStretch);
    x.request_ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / kStretch;
    x.host_cpu = line->host_cpu.load();
    x.module_cpu = sched_getcpu();
    if (!stretches.empty() &&
        (x.host_cpu != stretches.back().host_cpu || x.module_cpu != stretches.back().module_cpu))
      ++pair_changes;
    stretches.push_back(x);
    state.ResumeTiming();
  }
  molwb::unlink_module();
  kill(host, SIGKILL);
  waitpid(host, nullptr, 0);
  munmap(mem, sizeof(PingLine));
  state.SetItemsProcessed(state.iterations() * kStretch);
  if (stretches.size() < 2) return;

  std::vector<const Stretch*> all;
  for (const Stretch& x : stretches) all.push_back(&x);
  const Summary whole = summarize(all);
  // A stretch of requests counts where the ping-pong before and after it agree: the
  // pair did not move in between. Its ping-pong is then the mean of the two.
  std::vector<Stretch> steady;
  for (std::size_t i = 1; i < stretches.size(); ++i) {
    const Stretch& a = stretches[i - 1];
    const Stretch& b = stretches[i];
    if (a.host_cpu != b.host_cpu || a.module_cpu != b.module_cpu) continue;
    if (std::max(a.ping_ns, b.ping_ns) > 1.2 * std::min(a.ping_ns, b.ping_ns)) continue;
    Stretch x = b;
    x.ping_ns = (a.ping_ns + b.ping_ns) / 2;
    steady.push_back(x);
  }
  double lowest = 0;
  for (const Stretch& x : steady)
    if (lowest == 0 || x.ping_ns < lowest) lowest = x.ping_ns;
  std::vector<const Stretch*> near, far;
  for (const Stretch& x : steady) (x.ping_ns <= 1.5 * lowest ? near : far).push_back(&x);
  const Summary n = summarize(near), f = summarize(far);

  state.counters["request_ns"] = whole.request_ns;
  state.counters["pingpong_ns"] = whole.ping_ns;
  state.counters["ratio"] = whole.request_ns / whole.ping_ns;
  state.counters["pair_moves"] = pair_changes;
  if (n.count > 0) {
    state.counters["near_request_ns"] = n.request_ns;
    state.counters["near_pingpong_ns"] = n.ping_ns;
    state.counters["near_ratio"] = n.request_ns / n.ping_ns;
    state.counters["near_share"] = static_cast<double>(n.count) / static_cast<double>(all.size());
  }
  if (f.count > 0) {
    state.counters["far_request_ns"] = f.request_ns;
    state.counters["far_pingpong_ns"] = f.ping_ns;
    state.counters["far_ratio"] = f.request_ns / f.ping_ns;
  }
  std::string label =
      "cpus " + std::to_string(whole.host_cpu) + "/" + std::to_string(whole.module_cpu);
  if (n.count > 0)
    label += ", near " + std::to_string(n.host_cpu) + "/" + std::to_string(n.module_cpu);
  if (f.count > 0)
    label += ", far " + std::to_string(f.host_cpu) + "/" + std::to_string(f.module_cpu);
  state.SetLabel(label);
}
void BM_Text_CrossProcess(benchmark::State& state) {
  cross_process(state, [] { HOST_TEXT(5, 9, "CHECKING PAIR 1024 OF 4096"); });
}
BENCHMARK(BM_Text_CrossProcess)->MinTime(1.0);

// Request 18 does nothing: the cost of the channel alone.
void BM_Nothing_CrossProcess(benchmark::State& state) {
  cross_process(state, [] { HOST_FRAGMENT_SHOWN(); });
}
BENCHMARK(BM_Nothing_CrossProcess)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
