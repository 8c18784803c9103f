// A module that does to its host what no honest module does (tests/modules/hostile.cpp,
// one fault per menu item): the host goes on serving, its session file opens whole
// afterwards, and its tables stay usable.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/molstore.h"
#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

std::string load(const std::string& name) {
  return "load " + source_dir() + "/data/fragments/" + name + ".FRG\n";
}

std::vector<std::string> mol_names(const json& mols) {
  std::vector<std::string> out;
  for (const json& m : mols["mols"]) out.push_back(m["name"].get<std::string>());
  return out;
}

bool has_error(const ScriptRun& s, const std::string& text) {
  for (const json& r : s.of("error"))
    if (r.value("message", "").find(text) != std::string::npos) return true;
  return false;
}

class HostileModule : public ::testing::Test {
 protected:
  void SetUp() override { dir = temp_dir("hostile"); }
  void TearDown() override { fs::remove_all(dir); }
  std::string session() const { return "--session " + (dir / "work.ses").string(); }
  // The molecules a host that reopens the file finds.
  std::vector<std::string> reopened_mols() {
    ScriptRun s = run_script("dump mols\n", session());
    EXPECT_EQ(s.status, 0) << s.stderr_text;
    auto dumps = s.of("mols");
    return dumps.empty() ? std::vector<std::string>{"(not opened)"} : mol_names(dumps.back());
  }
  fs::path dir;
};

// "éééé" overwritten from column 1: the message line holds a split character, which the
// state saved to the session file carries with the broken bytes replaced.
TEST_F(HostileModule, AMessageLineOfSplitCharactersIsSavedAndReopened) {
  ScriptRun s =
      run_script(load("BENZENE") + "start hostile\nmenu 1\nmenu -1\ndump mols\n", session());
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_TRUE(has_text(s, "SPLIT"));
  EXPECT_EQ(reopened_mols(), std::vector<std::string>{"BENZENE"});
}

// With every menu handle taken, a further menu is refused: the host goes on.
TEST_F(HostileModule, WithEveryMenuHandleTakenTheNextMenuIsRefused) {
  ScriptRun s = run_script("start hostile\nmenu 2\nmenu -1\n" + load("BENZENE") + "dump mols\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  // The module's own menu holds one of the 32,767 handles.
  EXPECT_TRUE(has_text(s, "MENUS 32766"));
  ASSERT_FALSE(s.of("mols").empty());
  EXPECT_EQ(mol_names(s.of("mols").back()), std::vector<std::string>{"BENZENE"});
}

// The channel's end mark written by a module that goes on: the host stops the module
// (the kernel says it runs) and goes on serving.
TEST_F(HostileModule, AModuleThatMarksItsOwnEndIsStoppedAndTheHostGoesOn) {
  ScriptRun s =
      run_script(load("BENZENE") + "start hostile\nmenu 3\n" + load("CYCLOHEX") + "dump mols\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_TRUE(has_error(s, "WROTE OVER ITS CHANNEL"));
  json exit = exit_of(s, "hostile");
  ASSERT_FALSE(exit.is_null());
  EXPECT_EQ(exit.value("signal", 0), SIGKILL);
  ASSERT_FALSE(s.of("mols").empty());
  EXPECT_EQ(mol_names(s.of("mols").back()), (std::vector<std::string>{"BENZENE", "CYCLOHEX"}));
}

// Answers aimed at addresses 2..6, or the first page zeroed in the module's own
// mapping, and then the host killed before it saves again: the file opens with its
// molecules.
TEST_F(HostileModule, TheFileHeaderOutlivesAModuleThatWritesOverItAndKillsTheHost) {
  for (const char* item : {"4", "5"}) {
    SCOPED_TRACE(std::string("item ") + item);
    fs::remove(dir / "work.ses");
    ScriptRun s = run_script(load("BENZENE") + "start hostile\nmenu " + item + "\n", session());
    EXPECT_NE(s.status, 0);  // killed by the module (its transcript may be cut short)
    EXPECT_EQ(reopened_mols(), std::vector<std::string>{"BENZENE"});
  }
}

// Bytes written past the arena through the descriptor of host memory the module was
// given (where a file of the whole session held its control words, state slots and
// journals, and further on, by pwrite and through a mapping longer than the arena), the
// host going on or killed just after: the session opens whole, its molecules as they
// were, and the arena file is back to the arena's length.
TEST_F(HostileModule, BytesWrittenPastTheArenaLeaveTheSessionWhole) {
  constexpr std::uintmax_t kMemory = 4u << 20;
  const std::string opts = session() + " --memory " + std::to_string(kMemory);
  struct Case {
    const char* item;
    bool host_killed;
    std::vector<std::string> mols_after;  // a LOAD of CYCLOHEP once reopened
  };
  for (const Case& c : {Case{"9", false, {"BENZENE", "CYCLOHEX", "CYCLOHEP"}},
                        Case{"10", true, {"BENZENE", "CYCLOHEP"}}}) {
    SCOPED_TRACE(std::string("item ") + c.item);
    fs::remove(dir / "work.ses");
    ScriptRun s = run_script(load("BENZENE") + "dump mol BENZENE\nstart hostile\nmenu " + c.item +
                                 "\nmenu -1\n" + load("CYCLOHEX") + "dump mols\n",
                             opts);
    const json before = s.of("mol").empty() ? json() : s.of("mol").front();
    ASSERT_FALSE(before.is_null()) << s.stderr_text;
    if (c.host_killed) {
      EXPECT_NE(s.status, 0);
    } else {
      ASSERT_EQ(s.status, 0) << s.stderr_text;
      // The module had the arena file and no descriptor of the session file.
      EXPECT_TRUE(has_text(s, "WROTE PAST THE ARENA 5, SESSION FILES OPEN 0"));
    }
    ScriptRun again = run_script("dump mol BENZENE\n" + load("CYCLOHEP") + "dump mols\n", opts);
    ASSERT_EQ(again.status, 0) << again.stderr_text;
    EXPECT_EQ(last(again, "mol"), before);
    ASSERT_FALSE(again.of("mols").empty());
    EXPECT_EQ(mol_names(again.of("mols").back()), c.mols_after);
    std::error_code ec;
    EXPECT_EQ(fs::file_size(dir / "work.ses.arena", ec), kMemory) << ec.message();
  }
}

// A module that cuts its descriptor of host memory short does not take the host down:
// without a session file memory is sealed at its size; a session's arena file gets its
// length back at the host's first touch past the cut (what was cut reads as zeros). The
// host goes on loading, and the session reopens at its size.
TEST_F(HostileModule, HostMemoryCutShortByAModuleLeavesTheHostUp) {
  constexpr std::uintmax_t kMemory = 4u << 20;
  for (const bool with_session : {false, true}) {
    SCOPED_TRACE(with_session ? "session file" : "no session file");
    const std::string opts =
        with_session ? session() + " --memory " + std::to_string(kMemory) : std::string();
    // A run that fills memory's upper half with molecules, so the host touches the cut.
    std::string fill;
    for (int k = 0; k < 40; ++k) fill += load("CYCLOHEX");
    ScriptRun s = run_script(load("BENZENE") + "start hostile\nmenu 11\nmenu -1\n" + fill +
                                 load("CYCLOHEP") + "dump mol BENZENE\ndump mols\n",
                             opts);
    ASSERT_EQ(s.status, 0) << s.stderr_text;
    EXPECT_TRUE(has_text(s, with_session ? "MEMORY CUT" : "MEMORY NOT CUT"));
    ASSERT_FALSE(s.of("mols").empty());
    const std::vector<std::string> names = mol_names(s.of("mols").back());
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "CYCLOHEP");
    if (!with_session) continue;
    ScriptRun again = run_script(load("BENZENE") + "dump mols\n", opts);
    ASSERT_EQ(again.status, 0) << again.stderr_text;
    std::error_code ec;
    EXPECT_EQ(fs::file_size(dir / "work.ses.arena", ec), kMemory) << ec.message();
  }
}

// The atom type table, the molecule table and a listed header are the host's: a module's
// free of them is refused, and later LOADs work.
TEST_F(HostileModule, TheHostsTablesCannotBeFreedByAModule) {
  ScriptRun s = run_script(load("BENZENE") + "start hostile\nmenu 6\nmenu -1\n" + load("CYCLOHEX") +
                           "dump mols\ndump mol CYCLOHEX\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_TRUE(has_text(s, "FREED 0"));
  ASSERT_FALSE(s.of("mols").empty());
  EXPECT_EQ(mol_names(s.of("mols").back()), (std::vector<std::string>{"BENZENE", "CYCLOHEX"}));
  json mol = last(s, "mol");
  ASSERT_FALSE(mol.is_null());
  EXPECT_EQ(mol["atoms"].size(), 18u);
  EXPECT_EQ(mol["atoms"][0]["type"], "C3");
}

// A module that fills host memory and leaves its blocks behind: at its end they are
// freed, but for the one a molecule's name refers to; the next run finds the room.
TEST_F(HostileModule, TheBlocksAModuleLeftBehindAreFreedAtItsEnd) {
  ScriptRun s = run_script(
      "start hostile\nmenu 8\nmenu -1\nstart hostile\nmenu 8\nmenu -1\n"
      "dump mols\n",
      "--memory 1048576");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  std::vector<int> leaked;
  for (const std::string& t : s.texts())
    if (t.rfind("LEAKED ", 0) == 0) leaked.push_back(std::stoi(t.substr(7)));
  ASSERT_EQ(leaked.size(), 2u);
  EXPECT_GT(leaked[0], 300);  // most of a megabyte
  // The first run's molecule takes a few blocks' room.
  EXPECT_GE(leaked[1], leaked[0] - 5);
  EXPECT_EQ(mol_names(last(s, "mols")), (std::vector<std::string>{"KEPT", "KEPT"}));
}

// A molecule whose count a module set past its records, or whose chain it linked into
// the first page, after changing it through the library: whether the module then ends
// by itself (its list of changed molecules names this one, or overflowed) or is killed,
// the molecule is put right at the run's end (the count within its chain, the chain cut
// at the foreign link) and a later LOAD works. Benzene's 12 atoms and the carbon added
// fit in one block of 30.
TEST_F(HostileModule, AMoleculeCutBehindTheLibrarysBackIsPutRightAtTheRunsEnd) {
  struct Case {
    const char* what;
    std::string steps;
    int natoms;
  };
  const std::string cut = "start hostile\nmenu ";
  const std::vector<Case> cases = {
      {"count past the records, the module ending", cut + "12\nmenu -1\n", kAtomsPerBlock},
      {"count past the records, the module killed", cut + "13\n", kAtomsPerBlock},
      {"chain into the first page, the module ending", cut + "14\nmenu -1\n", 13},
      {"chain into the first page, the module killed", cut + "15\n", 13},
      // 300 molecules made in a run before, one carbon more for each in this one: more
      // than the list holds, so the whole table is checked.
      {"count past the records, the list overflowed", cut + "16\nmenu -1\n" + cut + "17\nmenu -1\n",
       kAtomsPerBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptRun s = run_script(load("BENZENE") + c.steps + "dump mol BENZENE\n" + load("CYCLOHEX") +
                             "dump mol CYCLOHEX\n");
    ASSERT_EQ(s.status, 0) << s.stderr_text;
    ASSERT_TRUE(has_text(s, "CUT 1") || has_text(s, "TOUCHED 300"));
    const std::vector<json> mols = s.of("mol");
    ASSERT_EQ(mols.size(), 2u);
    EXPECT_EQ(mols[0]["name"], "BENZENE");
    EXPECT_EQ(mols[0]["natoms"], c.natoms);
    EXPECT_EQ(mols[0]["nbonds"], 12);
    EXPECT_EQ(mols[1]["natoms"], 18);
    EXPECT_EQ(mols[1]["atoms"][0]["type"], "C3");
  }
}

}  // namespace
}  // namespace molwb::testing
