// Undo and redo of many steps in scripted sessions: 50 steps (edits, a LOAD, an
// optimisation) undone one by one and done again give byte-identical saves of each
// step's molecule, in one host and across hosts that reopen the session file after a
// clean end or a SIGKILL in the middle of the history; a new step after undos drops
// what could be redone; the history holds 100 steps, and undo past them says there is
// nothing to undo.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/core/files/load.h"
#include "host/core/host_core.h"
#include "host/core/memory/mol_table.h"
#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

// Step i of a session on hexane: the middle C-C bond's order moved on (single, double,
// triple in turn) or the first atom made C, N or O in turn, with an optimisation and
// a second molecule's LOAD among them.
std::string step(int i) {
  if (i == 10 || i == 40) return "start optimize\n";
  if (i == 45) return "load smiles:CO small\n";
  if (i % 2 == 0)
    return "start edit\nmenu 3\npick main CCCCCC 3\npick main CCCCCC 4\nmenu 1\nmenu -1\n";
  return "start edit\nmenu 1\npick main CCCCCC 1\nmenu " + std::to_string(1 + (i / 2) % 3) +
         "\nmenu -1\n";
}

// The session: 50 steps, then 50 undos and 50 redos, the molecule saved (as .frg
// and .sdf) at the start and after each command.
struct Command {
  std::string line;  // the step, "undo" or "redo"
  std::string tag;   // "do", "undo" or "redo"
  int step;          // the step the molecule is at after it
};
constexpr int kSteps = 50;

std::vector<Command> session_commands() {
  std::vector<Command> out;
  for (int i = 1; i <= kSteps; ++i) out.push_back({step(i), "do", i});
  for (int i = kSteps - 1; i >= 0; --i) out.push_back({"undo\n", "undo", i});
  for (int i = 1; i <= kSteps; ++i) out.push_back({"redo\n", "redo", i});
  return out;
}

fs::path saved(const fs::path& dir, const std::string& tag, int i, const char* ext) {
  return dir / (tag + std::to_string(i) + ext);
}

std::string save_lines(const fs::path& dir, const std::string& tag, int i) {
  return "save #1 " + saved(dir, tag, i, ".frg").string() + "\nsave #1 " +
         saved(dir, tag, i, ".sdf").string() + "\n";
}

// Commands [from, to) by a host that undoes, redoes and saves through its core, as
// `molwb run` would, in a child process that is then killed with SIGKILL.
void undo_redo_then_be_killed(const fs::path& session, const fs::path& dir,
                              const std::vector<Command>& cmds, std::size_t from, std::size_t to) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Transcript transcript{nullptr, false};
    HostOptions opts;
    opts.data_dir = source_dir() + "/data";
    opts.module_dir = bin_dir();
    opts.session_file = session.string();
    HostCore core(opts, transcript);
    for (std::size_t k = from; k < to; ++k) {
      const Command& c = cmds[k];
      if (!(c.tag == "undo" ? core.undo() : core.redo())) _exit(3);
      const std::uint32_t mol = find_mol(core.memory(), core.comm(), "#1").value_or(0u);
      if (!mol) _exit(4);
      for (const char* ext : {".frg", ".sdf"}) host_save(core, mol, saved(dir, c.tag, c.step, ext));
    }
    kill(getpid(), SIGKILL);
    _exit(5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// Where the session's hosts end and the next one opens its session file: after the
// steps, in the middle of the undos, at the turn to redo and in the middle of the
// redos. Killed hosts undo or redo up to their end and are killed there.
struct Split {
  const char* what;
  std::vector<std::size_t> ends;  // commands done when each host but the last ends
  bool killed;
};

void PrintTo(const Split& s, std::ostream* os) {
  *os << s.what;
}

class UndoHistorySession : public ::testing::TestWithParam<Split> {};

TEST_P(UndoHistorySession, FiftyStepsUndoneAndRedoneGiveTheSameSaves) {
  const Split& split = GetParam();
  ScratchDir dir("undo");
  const fs::path session = dir / "work.ses";
  const std::vector<Command> cmds = session_commands();
  std::vector<std::size_t> ends = split.ends;
  ends.push_back(cmds.size());
  std::size_t done = 0;
  for (std::size_t h = 0; h < ends.size(); ++h) {
    SCOPED_TRACE("host " + std::to_string(h));
    if (split.killed && h > 0 && h % 2 == 1) {
      // A host that undoes and redoes and is killed with SIGKILL.
      ASSERT_NO_FATAL_FAILURE(undo_redo_then_be_killed(session, dir.path(), cmds, done, ends[h]));
      done = ends[h];
      continue;
    }
    std::string script = h == 0 ? "load smiles:CCCCCC\n" + save_lines(dir.path(), "do", 0) : "";
    for (; done < ends[h]; ++done)
      script += cmds[done].line + save_lines(dir.path(), cmds[done].tag, cmds[done].step);
    ScriptRun r = run_script(script, split.ends.empty() ? "" : "--session " + session.string());
    ASSERT_EQ(r.status, 0) << r.stderr_text;
    EXPECT_TRUE(r.of("error").empty()) << r.of("error")[0].dump();
  }
  int changed = 0;
  for (const char* ext : {".frg", ".sdf"}) {
    SCOPED_TRACE(ext);
    auto text = [&](const std::string& tag, int i) {
      const std::string t = read_file(saved(dir.path(), tag, i, ext));
      return std::string(ext) == ".sdf" ? sdf_without_stamps(t) : t;
    };
    for (int i = 0; i <= kSteps; ++i) {
      const std::string did = text("do", i);
      ASSERT_FALSE(did.empty()) << i;
      if (i > 0 && did != text("do", i - 1)) ++changed;
      if (i < kSteps) {
        EXPECT_EQ(text("undo", i), did) << "undone to step " << i;
      }
      if (i > 0) {
        EXPECT_EQ(text("redo", i), did) << "redone to step " << i;
      }
    }
  }
  EXPECT_GT(changed, 2 * 30);  // most steps changed the molecule
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, UndoHistorySession,
    ::testing::Values(Split{"one host", {}, false},
                      Split{"reopened after clean ends", {50, 70, 100, 125}, false},
                      Split{"killed mid history", {50, 70, 100, 125}, true}),
    [](const ::testing::TestParamInfo<Split>& p) {
      std::string n = p.param.what;
      for (char& c : n)
        if (c == ' ') c = '_';
      return n;
    });

TEST(UndoHistory, ANewStepAfterUndosDropsTheRedoBranch) {
  ScriptRun r = run_script("load smiles:CCCCCC\n" + step(1) + step(2) + "undo\nundo\n" + step(3) +
                           "redo\nundo\nundo\nundo\n");
  ASSERT_EQ(r.status, 0) << r.stderr_text;
  std::vector<std::string> notices;
  for (const json& e : r.of("error")) notices.push_back(e["message"]);
  // The redo finds nothing; the undos take back the new step and the LOAD, then none.
  EXPECT_EQ(notices, (std::vector<std::string>{"NOTHING TO REDO", "NOTHING TO UNDO"}));
  EXPECT_EQ(r.of("undo").size(), 4u);
}

TEST(UndoHistory, AHundredStepsAreKept) {
  std::string script;
  for (int i = 0; i < 105; ++i) script += "load smiles:C small\n";
  for (int i = 0; i < 101; ++i) script += "undo\n";
  ScriptRun r = run_script(script);
  ASSERT_EQ(r.status, 0) << r.stderr_text;
  EXPECT_EQ(r.of("undo").size(), 100u);
  ASSERT_EQ(r.of("error").size(), 1u);
  EXPECT_EQ(r.of("error")[0]["message"], "NOTHING TO UNDO");
}

}  // namespace
}  // namespace molwb::testing
