// The round trip of host request 8 (a message text), from the module's side: through
// the cross-process channel to a host in another process, and through the direct
// call to a host in the same process. `make bench` runs both side by side.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "host/core/host_core.h"
#include "host/core/in_process.h"
#include "lib/channel.h"
#include "lib/host_requests.h"

namespace {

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

template <typename Request>
void cross_process(benchmark::State& state, Request request) {
  molwb::Transcript transcript;
  molwb::HostCore core(options(), transcript);
  molwb::RunAreas areas = core.begin_run();
  pid_t host = fork();
  if (host == 0) {  // the host: serve requests until killed
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    molwb::HostChannel* ch = molwb::FarPtr<molwb::HostChannel>(areas.channel).get();
    for (;;)
      if (molwb::channel::wait_request(*ch, 1000)) {
        core.serve(ch->block);
        molwb::channel::answer(*ch);
      }
  }
  molwb::ChannelTransport transport(areas.channel);
  molwb::link_module(molwb::ModuleLink{&transport, areas.request_area, areas.request_size,
                                       areas.data_area, areas.data_size});
  for (auto _ : state) request();
  molwb::unlink_module();
  kill(host, SIGKILL);
  waitpid(host, nullptr, 0);
}
void BM_Text_CrossProcess(benchmark::State& state) {
  cross_process(state, [] { HOST_TEXT(5, 9, "CHECKING PAIR 1024 OF 4096"); });
}
BENCHMARK(BM_Text_CrossProcess);

// Request 18 does nothing: the cost of the channel alone.
void BM_Nothing_CrossProcess(benchmark::State& state) {
  cross_process(state, [] { HOST_REQ_18(); });
}
BENCHMARK(BM_Nothing_CrossProcess);

void BM_Nothing_InProcess(benchmark::State& state) {
  molwb::Transcript transcript;
  molwb::HostCore core(options(), transcript);
  molwb::InProcessHost host(core);
  for (auto _ : state) HOST_REQ_18();
}
BENCHMARK(BM_Nothing_InProcess);

}  // namespace

BENCHMARK_MAIN();
