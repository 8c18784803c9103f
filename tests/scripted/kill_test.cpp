// Hosts and modules killed with SIGKILL at random moments of a busy session on a
// session file (loads, module runs, a build, deletes, undo): after each kill the file
// opens, a LOAD works, every molecule of the last step that completed is there, whole,
// and no molecule a cut run was making (the build's fragment) is left.
// MOLWB_KILL_ROUNDS sets the number of rounds (a few by default), half of them host
// kills; tools/kill_rounds.sh runs many and reports the figures.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

std::string fragment(const std::string& name) {
  return source_dir() + "/data/fragments/" + name + ".FRG";
}

std::string chain(const std::string& name, int atoms) {
  return "start dspmod\nmenu 1\ntype name " + name + "\ntype chain " + std::to_string(atoms) +
         " C3 1.5\ntype end\nmenu -1\n";
}

std::string delete_mol(const std::string& name) {
  return "start delmol\npick main " + name + " 1\nmenu -1\n";
}

// A methyl group built onto benzene's valence 7, the fragment shown in the small
// window meanwhile; the build ends with its quit.
std::string build_methyl() {
  return "start molkit\nmenu 59\npick main BENZENE 7\nmenu -1\n";
}

const std::vector<std::string>& busy_steps() {
  static const std::vector<std::string> steps = {"load " + fragment("BENZENE") + "\n",
                                                 build_methyl(),
                                                 chain("A", 40),
                                                 "load " + fragment("CYCLOHEX") + "\n",
                                                 delete_mol("BENZENE"),
                                                 "load " + fragment("ANTHRACN") + "\n",
                                                 "undo\n",
                                                 chain("B", 30),
                                                 delete_mol("A"),
                                                 "load " + fragment("BIPHENYL") + "\n",
                                                 chain("C", 90),
                                                 delete_mol("CYCLOHEX")};
  return steps;
}

// The steps of the session, each followed by a dump of the molecules.
std::string busy_script() {
  std::string s = "set fragpath " + source_dir() + "/data/fragments\nset groupdir " + source_dir() +
                  "/data/groups\n";
  for (const auto& step : busy_steps()) s += step + "dump mols\n";
  return s;
}

// Molecules by name: (natoms, nbonds).
using Mols = std::map<std::string, std::pair<int, int>>;

Mols mols_of(const json& rec) {
  Mols m;
  for (const json& mol : rec["mols"])
    m[mol["name"].get<std::string>()] = {mol["natoms"].get<int>(), mol["nbonds"].get<int>()};
  return m;
}

// The records of a transcript file; a line cut short by the kill is left out.
std::vector<json> read_records(const fs::path& p) {
  std::vector<json> out;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) {
    json r = json::parse(line, nullptr, false);
    if (!r.is_discarded()) out.push_back(r);
  }
  return out;
}

std::vector<Mols> steps_dumped(const std::vector<json>& records) {
  std::vector<Mols> out;
  for (const json& r : records)
    if (r.value("ev", "") == "mols") out.push_back(mols_of(r));
  return out;
}

std::vector<int> children(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<int> out;
  for (int c; in >> c;) out.push_back(c);
  return out;
}

// The module processes among them (not the host's own reader children).
std::vector<int> modules_of(int pid) {
  std::vector<int> out;
  for (int c : children(pid)) {
    std::ifstream comm("/proc/" + std::to_string(c) + "/comm");
    std::string name;
    if (std::getline(comm, name) && name != "molwb") out.push_back(c);
  }
  return out;
}

// True while the process runs; a zombie (which nobody may reap once its parent is
// gone) has ended.
bool running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Waits until each of the processes has ended, on its process descriptor where the
// kernel gives one.
void wait_until_ended(const std::vector<int>& pids) {
  for (int pid : pids) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      while (poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      close(fd);
    } else {
      while (running(pid)) usleep(10000);
    }
  }
}

class KillRounds : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp_dir("kill");
    write_file(dir / "busy.mwb", busy_script());
    const char* env = std::getenv("MOLWB_KILL_ROUNDS");
    rounds = env ? std::atoi(env) : 12;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string session() const { return (dir / "work.ses").string(); }

  // Starts the busy session; its transcript goes to out.jsonl.
  pid_t start_host() {
    // A kill before the child opens its transcript must not leave the last round's.
    fs::remove(dir / "out.jsonl");
    const pid_t pid = fork();
    if (pid == 0) {
      std::freopen((dir / "out.jsonl").c_str(), "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      const std::string molwb = bin_dir() + "/molwb";
      const std::string script = (dir / "busy.mwb").string();
      execl(molwb.c_str(), "molwb", "run", script.c_str(), "--allow-test-modules", "--session",
            session().c_str(), nullptr);
      _exit(127);
    }
    return pid;
  }

  // A restarted host: the molecules it finds, checked whole, and a LOAD.
  Mols restart(const std::string& why) {
    ScriptRun s = run_script("dump mols\nload " + fragment("CYCLOHEP") + "\ndump mols\n",
                             "--session " + session());
    EXPECT_EQ(s.status, 0) << why << ": " << s.stderr_text;
    auto dumps = s.of("mols");
    if (s.status != 0 || dumps.size() != 2u) {
      ADD_FAILURE() << why << ": the restarted host did not dump its molecules twice";
      ++unusable;
      return {};
    }
    // Nothing of the session is in the small window: what is there a cut run left.
    for (const json& m : dumps[0]["mols"]) {
      EXPECT_NE(m["dsp_mode"], 2) << why << ": " << m["name"] << " was left by a cut run";
      if (m["dsp_mode"] == 2) ++scratch_left;
    }
    Mols found = mols_of(dumps[0]);
    Mols after = mols_of(dumps[1]);
    EXPECT_EQ(after.size(), found.size() + (found.count("CYCLOHEP") ? 0 : 1)) << why;
    EXPECT_EQ(after["CYCLOHEP"].first, 21) << why;
    // Every molecule found holds the atoms and bonds its header counts.
    std::string dumps_each;
    for (const auto& [name, counts] : found) dumps_each += "dump mol " + name + "\n";
    ScriptRun each = run_script(dumps_each, "--session " + session());
    for (const json& mol : each.of("mol")) {
      EXPECT_EQ(mol["atoms"].size(), mol["natoms"].get<std::size_t>()) << why << mol["name"];
      EXPECT_EQ(mol["bonds"].size(), mol["nbonds"].get<std::size_t>()) << why << mol["name"];
    }
    return found;
  }

  fs::path dir;
  int rounds = 0;
  int unusable = 0, scratch_left = 0, lost = 0;
};

// The build's fragment in the small window, its run cut short (killed at the script's
// end): the fragment and its segment go, what the user had stays.
TEST_F(KillRounds, ABuildCutShortLeavesNoFragment) {
  const std::string paths = "set fragpath " + source_dir() + "/data/fragments\nset groupdir " +
                            source_dir() + "/data/groups\n";
  ScriptRun cut =
      run_script(paths + "load " + fragment("BENZENE") + "\nstart molkit\nmenu 59\ndump mols\n",
                 "--session " + session());
  // A script that ends while a module waits is a script's fault: the module is killed.
  ASSERT_EQ(cut.status, 2) << cut.stderr_text;
  ASSERT_EQ(cut.of("mols").size(), 1u);
  EXPECT_EQ(mols_of(cut.of("mols")[0]).count("METHYL"), 1u);  // the fragment while it ran
  EXPECT_EQ(last(cut, "exit")["signal"], SIGKILL);
  ScriptRun after = run_script("dump mols\ndump screen\n", "--session " + session());
  ASSERT_EQ(after.status, 0) << after.stderr_text;
  EXPECT_EQ(mols_of(last(after, "mols")), (Mols{{"BENZENE", {12, 12}}}));
  EXPECT_TRUE(last(after, "screen")["small"].empty());
}

TEST_F(KillRounds, AfterAKilledHostOrModuleTheFileOpensWithTheLastCompletedStep) {
  // The session uncut: the molecules after each step.
  fs::remove(session());
  ASSERT_EQ(waitpid(start_host(), nullptr, 0) > 0, true);
  const std::vector<Mols> reference = steps_dumped(read_records(dir / "out.jsonl"));
  ASSERT_EQ(reference.size(), busy_steps().size());
  ASSERT_EQ(reference.back().size(), 3u);

  std::mt19937 rng(20261223);
  int host_kills = 0, module_kills = 0, cut_mid_step = 0;
  for (int round = 0; round < rounds; ++round) {
    const bool kill_module = round % 2 == 1;
    const std::string why = "round " + std::to_string(round);
    fs::remove(session());
    const pid_t host = start_host();
    ASSERT_GT(host, 0);
    usleep(static_cast<useconds_t>(rng() % 180000));
    int status = 0;
    bool reaped = false;
    std::vector<int> orphans;
    if (kill_module) {
      for (int c : modules_of(host)) {
        kill(c, SIGKILL);
        ++module_kills;
      }
    } else {
      // The host is stopped first, so that it starts no module between the look at its
      // modules and the kill (it may have ended by itself meanwhile).
      kill(host, SIGSTOP);
      ASSERT_EQ(waitpid(host, &status, WUNTRACED), host);
      reaped = !WIFSTOPPED(status);
      if (!reaped) {
        orphans = children(host);
        kill(host, SIGKILL);
      }
    }
    if (!reaped) {
      ASSERT_EQ(waitpid(host, &status, 0), host);
    }
    // The modules of a killed host go on until they next wait for it and find it gone,
    // writing to the file meanwhile; the file is opened again once they have ended, so
    // that what the next host finds is what the killed one left.
    wait_until_ended(orphans);
    const std::vector<Mols> done = steps_dumped(read_records(dir / "out.jsonl"));
    const Mols found = restart(why);
    // A host whose module was killed goes on (the script stops at the step that needed
    // the module).
    if (kill_module)
      EXPECT_TRUE(WIFEXITED(status)) << why;
    else if (WIFSIGNALED(status))
      ++host_kills;
    // Steps done before the cut are as in the uncut session; the one under way may have
    // completed or not.
    const std::size_t k = done.size();
    ASSERT_LE(k, reference.size()) << why;
    for (std::size_t i = 0; i < k; ++i) ASSERT_EQ(done[i], reference[i]) << why;
    const Mols last = k ? reference[k - 1] : Mols{};
    const Mols next = k < reference.size() ? reference[k] : last;
    if (found != last && found != next) ++cut_mid_step;
    SCOPED_TRACE(why + ", " + std::to_string(k) + " steps done");
    for (const auto& [name, counts] : last) {
      auto it = found.find(name);
      if (next.count(name)) {
        if (it == found.end()) ++lost;
        ASSERT_NE(it, found.end()) << why << ": " << name << " is lost";
        // A build changes its molecule in place: as before the step, or as after it.
        if (it->second != next.at(name)) {
          EXPECT_EQ(it->second, counts) << why << ": " << name;
        }
      } else if (it != found.end()) {
        EXPECT_EQ(it->second, counts) << why << ": " << name;
      }
    }
  }
  std::printf(
      "kill rounds: %d, hosts killed %d, modules killed %d, cut in the middle of a step %d, "
      "molecules lost %d, files unusable %d, scratch molecules left %d\n",
      rounds, host_kills, module_kills, cut_mid_step, lost, unusable, scratch_left);
}

}  // namespace
}  // namespace molwb::testing
