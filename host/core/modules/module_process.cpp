#include "host/core/modules/module_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "host/core/modules/linked_run.h"
#include "host/core/modules/scratch_molecules.h"
#include "lib/channel.h"
#include "lib/far_ptr.h"
#include "lib/transport.h"

extern char** environ;

namespace molwb {

namespace {
// The drive letters of the modules' DOS (see lib/dos_layer.h).
constexpr const char* kDrivesEnvName = "MOLWB_DRIVES";
// How long the host sleeps between looks-in of a front end while a module computes
// without requests. (Its exit ends the sleep at once: see watch_exit.)
constexpr int kLivenessPollMs = 20;

std::string read_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// A cpu list as sysfs writes it ("0-3,8,10-11") into set; false when malformed.
bool parse_cpu_list(const std::string& list, cpu_set_t& set) {
  CPU_ZERO(&set);
  std::istringstream in(list);
  std::string part;
  bool any = false;
  while (std::getline(in, part, ',')) {
    int lo = -1, hi = -1;
    char dash = 0;
    std::istringstream p(part);
    if (!(p >> lo)) return false;
    hi = lo;
    if (p >> dash && (dash != '-' || !(p >> hi))) return false;
    if (lo < 0 || hi < lo || hi >= CPU_SETSIZE) return false;
    for (int c = lo; c <= hi; ++c) CPU_SET(c, &set);
    any = true;
  }
  return any;
}

bool placement_wanted() {
  const char* v = std::getenv(kPlacementEnvName);
  return v && std::strcmp(v, "cache") == 0;
}

}  // namespace

bool place_beside(pid_t other, bool pin_self) {
  const int cpu = sched_getcpu();
  cpu_set_t allowed;
  if (cpu < 0 || sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  // The data or unified cache of the lowest level that this core shares with another
  // core it may use.
  cpu_set_t best;
  int best_level = 1 << 30;
  const std::string dir = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cache/index";
  for (int index = 0; index < 16; ++index) {
    const std::string d = dir + std::to_string(index) + "/";
    const std::string level = read_line(d + "level");
    if (level.empty()) break;
    if (read_line(d + "type") == "Instruction") continue;
    cpu_set_t shared;
    if (!parse_cpu_list(read_line(d + "shared_cpu_list"), shared)) continue;
    CPU_AND(&shared, &shared, &allowed);
    CPU_CLR(cpu, &shared);
    const int lv = std::atoi(level.c_str());
    if (CPU_COUNT(&shared) > 0 && lv < best_level) {
      best = shared;
      best_level = lv;
    }
  }
  if (best_level == 1 << 30) return false;
  if (sched_setaffinity(other, sizeof best, &best) != 0) return false;
  if (pin_self) {
    cpu_set_t self;
    CPU_ZERO(&self);
    CPU_SET(cpu, &self);
    sched_setaffinity(0, sizeof self, &self);
  }
  return true;
}

ModuleProcess::ModuleProcess(HostCore& core, std::string name)
    : core_(core), name_(std::move(name)) {}

ModuleProcess::~ModuleProcess() {
  if ((pid_ > 0 || linked_) && state_ != State::Exited) kill_now();
}

bool ModuleProcess::start(const std::string& exe) {
  areas_ = core_.begin_run();
  if (!areas_.channel || !areas_.request_area) {
    core_.end_run(areas_);
    core_.notice("NOT ENOUGH HOST MEMORY TO START " + name_);
    return false;
  }
  // The child gets host memory on a descriptor of its own (without close-on-exec): of a
  // session, its arena file only, opened anew so that the child does not share the
  // host's lock; the session file, with the header and the journals, it never sees.
  HostMemory& mem = core_.memory();
  int fd =
      mem.persistent() ? ::open(mem.arena_path().c_str(), O_RDWR) : fcntl(mem.fd(), F_DUPFD, 3);
  std::string env_entry =
      std::string(channel::kEnvName) + "=" + std::to_string(fd) + "," +
      std::to_string(core_.memory().size()) + "," + std::to_string(areas_.channel) + "," +
      std::to_string(areas_.request_area) + "," + std::to_string(areas_.request_size) + "," +
      std::to_string(areas_.data_area) + "," + std::to_string(areas_.data_size) + "," +
      std::to_string(getpid()) + "," + std::to_string(areas_.touched);
  // The host's --drives, when given, is the modules' drive mapping in place of the
  // MOLWB_DRIVES the host itself was started with.
  const std::string& drives = core_.options().drives;
  std::string drives_entry = std::string(kDrivesEnvName) + "=" + drives;
  auto named = [](const char* entry, const char* name) {
    const std::size_t n = std::strlen(name);
    return std::strncmp(entry, name, n) == 0 && entry[n] == '=';
  };
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e)
    if (!named(*e, channel::kEnvName) && !(!drives.empty() && named(*e, kDrivesEnvName)))
      envp.push_back(*e);
  envp.push_back(env_entry.data());
  if (!drives.empty()) envp.push_back(drives_entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The transcript owns standard output; a module's own output goes to stderr.
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  // Modules start in the group folder: the build module reads its groups from the
  // directory it starts in.
  if (!core_.config().group_dir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, core_.config().group_dir.c_str());
  std::string exe_copy = exe;
  char* argv[] = {exe_copy.data(), nullptr};
  int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fd);
  if (rc != 0) {
    pid_ = -1;
    core_.end_run(areas_);
    core_.notice("CANNOT START " + name_ + ": " + std::strerror(rc));
    return false;
  }
  if (placement_wanted()) place_beside(pid_, false);
  core_.run_started(areas_, pid_);
  state_ = State::Running;
  watch_exit();
  return true;
}

void ModuleProcess::watch_exit() {
  HostChannel* ch = molwb::FarPtr<HostChannel>(areas_.channel).get();
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  // Without process descriptors (a kernel before 5.3) the liveness poll finds the exit.
  if (pidfd_ < 0 || !ch) return;
  const int fd = pidfd_;
  try {
    watcher_ = std::thread([fd, ch, on_exit = on_exit_] {
      pollfd p{fd, POLLIN, 0};
      while (poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      channel::mark_gone(*ch);
      if (on_exit) on_exit();
    });
  } catch (const std::system_error&) {
    // No thread to be had: the liveness poll finds the exit.
  }
}

// Called once the child has exited: the watcher has seen it or is about to.
void ModuleProcess::stop_watching() {
  if (watcher_.joinable()) watcher_.join();
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
}

bool ModuleProcess::ended_by_kernel() const {
  if (pidfd_ < 0) return false;
  pollfd p{pidfd_, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

void ModuleProcess::reap(int wstatus) {
  exit_.signalled = WIFSIGNALED(wstatus);
  exit_.status = exit_.signalled ? WTERMSIG(wstatus) : WEXITSTATUS(wstatus);
  stop_watching();  // before the run's channel goes
  state_ = State::Exited;
  pid_ = -1;
  areas_.ended_whole = !exit_.signalled;
  core_.end_run(areas_);
  // A run cut short leaves what it was making; a run that ended by itself, its own.
  if (exit_.signalled) remove_scratch_molecules(core_, areas_.headers_before);
}

ModuleProcess::State ModuleProcess::advance() {
  if (linked_) {
    if (state_ == State::Running) {
      linked_->entered = true;
      linked_->to_module();
      if (linked_->finished) end_linked(false);
    }
    return state_;
  }
  HostChannel* ch = molwb::FarPtr<HostChannel>(areas_.channel).get();
  // A wait the module posted before it ended is answered by no one: the run is reaped.
  if (state() == State::Running && state_ != State::Running) {
    state_ = State::Running;
    waiting_block_ = 0;
  }
  while (state_ == State::Running) {
    if (channel::wait_request(*ch, kLivenessPollMs)) {
      // The module may have written any record since its last request.
      note_outside_writes();
      std::uint32_t block = ch->block;
      // A front end that looks in at each request sees it before its answer.
      if (!hook_ && core_.requests().take_text(block)) {
        channel::answer(*ch);
        core_.requests().show_taken_text();
        continue;
      }
      switch (core_.requests().serve(block)) {
        case RequestDispatcher::Outcome::Answered:
          if (hook_ && !hook_(block)) {
            kill_now();
            break;
          }
          channel::answer(*ch);
          break;
        case RequestDispatcher::Outcome::WaitsForEvent:
          waiting_block_ = block;
          state_ = State::WaitsForEvent;
          break;
        case RequestDispatcher::Outcome::WaitsForLine:
          waiting_block_ = block;
          state_ = State::WaitsForLine;
          break;
      }
      continue;
    }
    // The kernel, not the channel, says whether the child has ended: the gone word lies
    // in memory the module can write.
    int wstatus = 0;
    if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
      reap(wstatus);
    } else if (channel::gone(*ch) && !ended_by_kernel()) {
      // The host's own end mark, written by the module: the channel is no longer one.
      core_.notice(name_ + " WROTE OVER ITS CHANNEL AND WAS STOPPED");
      kill_now();
    } else if (hook_ && !hook_(0)) {
      kill_now();
    }
  }
  return state_;
}

ModuleProcess::State ModuleProcess::resume() {
  if (state_ != State::WaitsForEvent && state_ != State::WaitsForLine) return state_;
  state_ = State::Running;
  waiting_block_ = 0;
  if (linked_) return advance();
  channel::answer(*molwb::FarPtr<HostChannel>(areas_.channel).get());
  return advance();
}

void ModuleProcess::kill_now() {
  if (linked_) {
    end_linked(linked_->entered);
    return;
  }
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int wstatus = 0;
  waitpid(pid_, &wstatus, 0);
  reap(wstatus);
}

}  // namespace molwb
