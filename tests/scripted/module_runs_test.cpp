// Scripted sessions across processes, with the test module (tests/modules/testmod):
// what one module leaves in host memory the next finds; crashes, bad requests and a
// full host memory end only the module's own work.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/script_run.h"

using molwb::testing::json;
using molwb::testing::run_script;
using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

// testmod's menu items.
constexpr const char* kMakeMol = "menu 1\n";
constexpr const char* kCountMols = "menu 2\n";

TEST(ModuleRuns, MoleculesMadeInOneRunAreFoundByTheNext) {
  auto s =
      run_script(std::string("start testmod\n") + kMakeMol + kMakeMol + "menu -1\nstart testmod\n" +
                 kCountMols + "menu -1\ndump mols\ndump mol #1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_THAT(s.texts(), Contains("NMOLS = 2"));
  auto exits = s.of("exit");
  ASSERT_EQ(exits.size(), 2u);
  EXPECT_EQ(exits[0]["status"], 0);
  auto mols = s.of("mols");
  ASSERT_EQ(mols.size(), 1u);
  EXPECT_EQ(mols[0]["mols"].size(), 2u);
  json mol = s.of("mol").at(0);
  EXPECT_EQ(mol["name"], "TESTMOL");
  EXPECT_EQ(mol["natoms"], 2);
  EXPECT_EQ(mol["atoms"][1]["x"], -1.0);
  EXPECT_EQ(mol["bonds"][0]["a2"], 2);
}

// `start` runs the modules only: not the host itself, the test programs or, unless the
// host is told so, the test modules, though all are executables of its directory.
TEST(ModuleRuns, OnlyTheModulesAreStarted) {
  struct Case {
    const char* program;
    bool test_option, starts;
  };
  for (const Case c :
       {Case{"molwb", false, false}, Case{"molwb", true, false},
        Case{"lib_molstore_test", true, false}, Case{"MOLWB.EXE", true, false},
        Case{"testmod", false, false}, Case{"testmod", true, true}, Case{"ctrmol", false, true}}) {
    SCOPED_TRACE(std::string(c.program) + (c.test_option ? " with the test option" : ""));
    const std::string script = std::string("start ") + c.program + "\nmenu -1\n";
    auto s = c.test_option ? run_script(script) : molwb::testing::run_script_as_user(script);
    EXPECT_EQ(s.of("start").size(), c.starts ? 1u : 0u);
    if (!c.starts) {
      EXPECT_NE(s.status, 0);
      ASSERT_FALSE(s.of("error").empty());
      EXPECT_THAT(s.of("error").front()["message"].get<std::string>(),
                  HasSubstr("PROGRAM NOT FOUND"));
    }
  }
}

// The module processes of host pid (its children).
std::vector<int> children(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<int> out;
  for (int c; in >> c;) out.push_back(c);
  return out;
}

bool gone(int pid) {
  for (int tries = 0; tries < 200; ++tries) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
      return true;
    usleep(10000);
  }
  return false;
}

// A host ended by SIGTERM, SIGINT or SIGHUP while its module runs ends the module too.
TEST(ModuleRuns, AHostEndedBySignalEndsItsModule) {
  const std::filesystem::path dir = molwb::testing::temp_dir("signal");
  molwb::testing::write_file(dir / "s.mwb", "start testmod\nmenu 11\nmenu -1\n");
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
      std::freopen("/dev/null", "w", stdout);
      const std::string molwb = molwb::testing::bin_dir() + "/molwb";
      const std::string script = (dir / "s.mwb").string();
      execl(molwb.c_str(), "molwb", "run", script.c_str(), "--allow-test-modules", nullptr);
      _exit(127);
    }
    std::vector<int> modules;
    for (int tries = 0; tries < 500 && modules.empty(); ++tries) {
      usleep(10000);
      modules = children(host);
    }
    ASSERT_EQ(modules.size(), 1u);
    usleep(100000);  // into its sleep
    kill(host, sig);
    int status = 0;
    ASSERT_EQ(waitpid(host, &status, 0), host);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_TRUE(gone(modules[0]));
    if (!gone(modules[0])) kill(modules[0], SIGKILL);
  }
  std::filesystem::remove_all(dir);
}

TEST(ModuleRuns, ExitStatusAndSignalAreRecordedAndTheHostGoesOn) {
  auto s =
      run_script(std::string("start testmod\n") + kMakeMol + "menu 3\nstart testmod\nmenu 4\n" +
                 "start testmod\n" + kCountMols + "menu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  auto exits = s.of("exit");
  ASSERT_EQ(exits.size(), 3u);
  EXPECT_EQ(exits[0]["status"], 255);
  EXPECT_EQ(exits[1]["signal"], 6);
  EXPECT_FALSE(exits[1].contains("status"));
  EXPECT_EQ(exits[2]["status"], 0);
  EXPECT_THAT(s.texts(), Contains("NMOLS = 1"));  // what the crashed run left is intact
}

TEST(ModuleRuns, ModuleOutsideAnyHostReportsNoCommunicationArea) {
  std::string cmd = molwb::testing::bin_dir() + "/testmod 2>&1";
  std::FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  int rc = pclose(p);
  EXPECT_EQ(WEXITSTATUS(rc), 255);
  EXPECT_THAT(out, HasSubstr("\nPC-GENERIC-F-NO_COMMPTR\n"
                             "UNABLE TO ACCESS APPLICATION AREA OF MEMORY\n"
                             "Traceback:  PC_GET_COMM_PTR\n"
                             "            testmod\n"));
}

TEST(ModuleRuns, MalformedRequestsGetFailureAnswers) {
  auto s = run_script(std::string("start testmod\nmenu 8\n") + kMakeMol + "menu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_THAT(s.texts(), Contains("REFUSED 6"));
  EXPECT_THAT(s.texts(), Contains("MADE MOL 1"));  // the host still serves the module
  auto errors = s.of("error");
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0]["code"], 99);
}

TEST(ModuleRuns, FullHostMemoryGivesNoMemoryAndLeavesTheStoreConsistent) {
  auto s = run_script(std::string("start testmod\n") + kMakeMol + "menu 10\n" + kMakeMol +
                          kCountMols + "menu -1\ndump mols\n",
                      "--memory 262144");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  auto reports = s.reports();
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[0], "\nPC-GENERIC-F-NO_MEMORY\n");
  EXPECT_EQ(reports[3], "Traceback:  PC_MOL_CREATE\n");
  EXPECT_EQ(reports[4], "            testmod\n");
  EXPECT_THAT(s.texts(), Contains("NMOLS = 1"));
  auto mols = s.of("mols").at(0)["mols"];
  ASSERT_EQ(mols.size(), 1u);
  EXPECT_EQ(mols[0]["natoms"], 2);
}

TEST(ModuleRuns, ProgramStackRunsLastInFirstAndSkipsUnknownPrograms) {
  auto s = run_script("start testmod\nmenu 6\n" + std::string(kCountMols) + "menu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  auto runs = s.of("run");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["program"], "TESTMOD.EXE");
  EXPECT_EQ(runs[1]["program"], "NOSUCH.EXE");
  EXPECT_EQ(s.of("start").size(), 2u);  // NOSUCH has no program: reported and skipped
  bool reported = false;
  for (const json& e : s.of("error"))
    reported |= e["message"].get<std::string>().find("NOSUCH.EXE") != std::string::npos;
  EXPECT_TRUE(reported);
  EXPECT_EQ(s.of("exit").size(), 2u);
}

TEST(ModuleRuns, LongRunsOfTextsAreFolded) {
  auto s = run_script("start testmod\nmenu 7\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  int pair_texts = 0;
  for (const std::string& t : s.texts()) pair_texts += t.rfind("PAIR ", 0) == 0;
  EXPECT_EQ(pair_texts, 100);
  auto folded = s.of("texts");
  ASSERT_EQ(folded.size(), 1u);
  EXPECT_EQ(folded[0]["count"], 150);
  EXPECT_EQ(folded[0]["last"][0]["text"], "PAIR 249");
}

TEST(ModuleRuns, TypedLinesAndEndOfInput) {
  auto s =
      run_script("start testmod\nmenu 5\ntype  C3 1.54  \nmenu 5\ntype\nmenu 5\neof\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_THAT(s.texts(), Contains("READ 10 [ C3 1.54  ]"));  // the line as it stands
  EXPECT_THAT(s.texts(), Contains("READ 0 []"));
  EXPECT_THAT(s.texts(), Contains("READ -1 []"));
}

TEST(ModuleRuns, ScriptErrorsExitWithTwo) {
  struct Case {
    const char* script;
    const char* message;
  } cases[] = {
      {"start testmod\n", "waits for the user"},  // the module is still waiting at the end
      {"menu 1\n", "no module waits"},
      {"start testmod\ntype hello\n", "waits for an event"},
      {"start nosuchmodule\n", "no module nosuchmodule"},
      {"start testmod\nmenu 44\n", "no item 44"},
      {"frobnicate\n", "unknown script line"},
      // Atom numbers beyond 16 bits, and those whose "- 1" overflowed a long.
      {"load " MOLWB_SOURCE_DIR "/data/fragments/BENZENE.FRG\npick main BENZENE 99999999999\n",
       "ATOM 1 to 32767"},
      {"load " MOLWB_SOURCE_DIR "/data/fragments/BENZENE.FRG\n"
       "pick main BENZENE -9223372036854775808\n",
       "ATOM 1 to 32767"},
      {"pick main seg 1 -9223372036854775808\n", "expected: pick main|small seg SEG POINT"},
  };
  for (const Case& c : cases) {
    auto s = run_script(c.script);
    EXPECT_EQ(s.status, 2) << c.script;
    auto errors = s.of("error");
    ASSERT_FALSE(errors.empty()) << c.script;
    EXPECT_THAT(errors.back()["message"].get<std::string>(), HasSubstr(c.message)) << c.script;
  }
  // A module left waiting is ended.
  auto s = run_script("start testmod\n");
  EXPECT_EQ(s.of("exit").at(0)["signal"], 9);
}

TEST(ModuleRuns, LinesOfOnlyWhiteSpaceAreBlank) {
  // A vertical tab or form feed is white space, as a blank or tab is.
  for (const char* blank : {"\v", "\f", " \v\f\t ", "\r"}) {
    auto s = run_script(std::string(blank) + "\ndump mols\n" + blank + "\n");
    EXPECT_EQ(s.status, 0) << s.stderr_text;
    EXPECT_EQ(s.of("mols").size(), 1u);
    EXPECT_TRUE(s.of("error").empty());
  }
}

TEST(ModuleRuns, VerboseRecordsEveryRequest) {
  auto s = run_script("start testmod\nmenu -1\n", "--verbose");
  ASSERT_EQ(s.status, 0);
  std::vector<int> codes;
  for (const json& r : s.of("request")) codes.push_back(r["code"]);
  EXPECT_EQ(codes.front(), 37);  // the message area is blanked first
  EXPECT_EQ(codes[1], 62);       // then the communication area
  EXPECT_THAT(codes, Contains(10));
}

}  // namespace
