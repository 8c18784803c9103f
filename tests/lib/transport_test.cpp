// The module's attachment to its host across processes: a module started for a host
// that is no longer its parent (the host went down between the start and the module's
// first request) ends at its first request instead of waiting for an answer.
#include "lib/transport.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "lib/channel.h"

extern char** environ;

namespace {

// The exit status of the module, or -1 when it had to be killed after a long wait.
int run_module_for_host(pid_t host) {
  const int fd = memfd_create("transport-test", 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, 1 << 20), 0);
  std::string env = std::string(molwb::channel::kEnvName) + "=" + std::to_string(fd) +
                    ",1048576,4096,4168,65464,131072,65536," + std::to_string(host);
  char* envp[] = {env.data(), nullptr};
  std::string exe = MOLWB_BIN_DIR "/testmod";
  char* argv[] = {exe.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp), 0);
  close(fd);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ModuleAttach, AModuleWhoseHostIsNotItsParentEndsAtItsFirstRequest) {
  // A host that has exited, and one that lives but is not the module's parent.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  for (pid_t host : {gone, getppid()})
    EXPECT_EQ(run_module_for_host(host), molwb::channel::kHostGoneStatus) << "host " << host;
}

}  // namespace
