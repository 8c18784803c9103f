// Scripted sessions on a session file: molecules outlive a host that is killed in the
// middle of a module run, with their atoms and display segments; a file that is not
// sound is refused and left as it was; undo puts back what the last command changed.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/core/memory/host_memory.h"
#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

// dspmod lines that make one molecule (in the small window with "small").
std::string molecule(const std::string& name, const std::vector<std::string>& lines) {
  std::string s = "menu 1\ntype name " + name + "\n";
  for (const auto& l : lines) s += "type " + l + "\n";
  return s + "type end\n";
}

const std::string kMolecules =
    "start dspmod\n" + molecule("PAIR", {"atom C3 1 0 0", "atom C3 3 0 0", "bond 1 2"}) +
    "menu 2\n" + molecule("FRAG", {"atom O2 0 0 0", "atom C2 1.2 0 0", "bond 1 2 2", "small"}) +
    "menu -1\n";

json mol_named(const ScriptRun& s, const std::string& name) {
  for (const json& r : s.of("mol"))
    if (r["name"] == name) return r;
  return json();
}

double distance(const json& a, const json& b) {
  double dx = a["x"].get<double>() - b["x"].get<double>();
  double dy = a["y"].get<double>() - b["y"].get<double>();
  double dz = a["z"].get<double>() - b["z"].get<double>();
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// True while the process runs (a zombie waiting for its reaper counts as ended); a
// killed process takes a moment to go, so `settle` waits for that.
bool alive(int pid, bool settle = false) {
  for (int tries = 0; tries < (settle ? 100 : 1); ++tries) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z')
      return false;
    if (settle) usleep(10000);
  }
  return true;
}

class SessionFileRun : public ::testing::Test {
 protected:
  void SetUp() override { dir = temp_dir("sessionrun"); }
  void TearDown() override { fs::remove_all(dir); }
  std::string session() const { return "--session " + (dir / "work.ses").string(); }
  fs::path dir;
};

TEST_F(SessionFileRun, MoleculesAndTheirSegmentsOutliveAHostKilledMidRun) {
  ScriptRun before = run_script(kMolecules +
                                    "dump mol PAIR\ndump mol FRAG\ndump screen\n"
                                    "start crashhost\ndump mols\n",
                                session());
  // crashhost killed the host while its run was under way: no exit, no last dump.
  EXPECT_NE(before.status, 0);
  auto texts = before.texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2], "KILLING THE HOST");
  // The module, waiting on its channel, sees its host gone and ends.
  const int orphan = std::atoi(texts.back().c_str() + 4);
  ASSERT_GT(orphan, 0) << texts.back();
  EXPECT_FALSE(alive(orphan, true));
  EXPECT_TRUE(before.of("mols").empty());
  ASSERT_TRUE(last(before, "exit")["module"] == "dspmod");

  ScriptRun after = run_script(
      "dump mols\ndump mol PAIR\ndump mol FRAG\ndump mol CRASHED\ndump screen\ndump menu\n"
      "start delmol\npick main PAIR 1\nmenu -1\ndump mols\ndump screen\n"
      "start dspmod\n" +
          molecule("NEW", {"atom C3 0 0 0"}) + "menu -1\ndump screen\n",
      session());
  ASSERT_EQ(after.status, 0) << after.stderr_text;
  if (alive(orphan)) kill(orphan, SIGKILL);
  json mols = after.of("mols").front()["mols"];
  ASSERT_EQ(mols.size(), 3u);
  EXPECT_EQ(mols[0]["name"], "PAIR");
  EXPECT_EQ(mols[1]["name"], "FRAG");
  EXPECT_EQ(mols[2]["name"], "CRASHED");
  EXPECT_EQ(mol_named(after, "PAIR"), mol_named(before, "PAIR"));
  EXPECT_EQ(mol_named(after, "FRAG"), mol_named(before, "FRAG"));
  json crashed = mol_named(after, "CRASHED");
  ASSERT_EQ(crashed["atoms"].size(), 3u);
  EXPECT_EQ(crashed["atoms"][1]["type"], "C3");
  EXPECT_NEAR(distance(crashed["atoms"][0], crashed["atoms"][1]), 1.54, 1e-5);
  EXPECT_EQ(crashed["nbonds"], 2);

  // The same segments in the same windows, the molecule made last among them.
  json screen0 = last(before, "screen"), screen1 = after.of("screen").front();
  json main = screen0["main"];
  main.push_back(crashed["seg"]);
  EXPECT_EQ(screen1["main"], main);
  EXPECT_EQ(screen1["small"], screen0["small"]);
  EXPECT_EQ(screen1["cur_seg"], screen0["cur_seg"]);
  for (std::size_t k = 0; k < screen0["segments"].size(); ++k)
    EXPECT_EQ(screen1["segments"][k], screen0["segments"][k]);
  // Message lines are saved with the next change of the host's tables (the menu here).
  EXPECT_EQ(screen1["lines"][0], "KILLING THE HOST");
  EXPECT_EQ(after.of("menu").front()["items"][0]["text"], "STILL HERE");

  // The segments work: delmol takes PAIR and its segment off the main window.
  json mols_left = last(after, "mols")["mols"];
  ASSERT_EQ(mols_left.size(), 2u);
  EXPECT_EQ(mols_left[0]["name"], "FRAG");
  json screen2 = after.of("screen")[1];
  EXPECT_EQ(screen2["main"], json::array({crashed["seg"]}));
  // A molecule made after the restart gets a segment of its own.
  json screen3 = last(after, "screen");
  ASSERT_EQ(screen3["main"].size(), 2u);
  EXPECT_NE(screen3["main"][1], crashed["seg"]);
  EXPECT_NE(screen3["main"][1], screen0["small"][0]);
}

TEST_F(SessionFileRun, ACorruptFileIsRefusedByNameAndLeftAsItWas) {
  ASSERT_EQ(run_script(kMolecules, session() + " --memory 1048576").status, 0);
  const fs::path good = dir / "work.ses";
  const std::string bytes = read_file(good);
  const HostMemory::Layout l = HostMemory::layout_for(1u << 20);
  ASSERT_EQ(bytes.size(), l.file_size);
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases = {{"truncated", bytes.substr(0, bytes.size() - 4096)},
                             {"bad magic", "Z" + bytes.substr(1)},
                             {"flipped journal byte", bytes}};
  cases[1].bytes[l.control + 64] = 'Z';  // the header's copy as well
  cases[2].bytes[l.journal[0] + 8 * 5 + 1] ^= 0x04;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path bad = dir / "bad.ses";
    std::ofstream(bad, std::ios::binary | std::ios::trunc) << c.bytes;
    ScriptRun s = run_script("dump mols\n", "--session " + bad.string());
    EXPECT_EQ(s.status, 2);
    EXPECT_TRUE(s.records.empty());
    EXPECT_NE(s.stderr_text.find(bad.string()), std::string::npos) << s.stderr_text;
    EXPECT_TRUE(read_file(bad) == c.bytes);
  }
}

// Undo with host memory in a session file and without one.
class Undo : public SessionFileRun, public ::testing::WithParamInterface<bool> {
 protected:
  std::string args() const { return GetParam() ? session() : ""; }
};

TEST_P(Undo, PutsBackWhatEachCommandChangedStepByStep) {
  const std::string frag = source_dir() + "/data/fragments/BENZENE.FRG";
  ScriptRun s = run_script(kMolecules + "dump mol PAIR\ndump screen\n" +
                               "start delmol\npick main PAIR 1\nmenu -1\ndump mols\n"
                               "undo\ndump mols\ndump mol PAIR\ndump screen\n"
                               "undo\ndump mols\nundo\nredo\ndump mols\n"
                               "load " +
                               frag + " main\ndump mols\nundo\ndump mols\ndump screen\n",
                           args());
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  auto mols = s.of("mols");
  ASSERT_EQ(mols.size(), 6u);
  EXPECT_EQ(mols[0]["mols"].size(), 1u);  // PAIR deleted
  EXPECT_EQ(mols[1]["mols"].size(), 2u);  // back
  EXPECT_EQ(s.of("mol")[1], s.of("mol")[0]);
  auto screens = s.of("screen");
  EXPECT_EQ(screens[1]["main"], screens[0]["main"]);
  EXPECT_EQ(screens[1]["segments"], screens[0]["segments"]);
  EXPECT_EQ(screens[1]["cur_seg"], screens[0]["cur_seg"]);
  // A second undo takes back the module run that made both molecules; a third has
  // nothing to put back: the user is told, the script goes on; redo does the run again.
  EXPECT_TRUE(mols[2]["mols"].empty());
  EXPECT_EQ(s.of("undo").size(), 3u);
  EXPECT_EQ(s.of("redo").size(), 1u);
  bool told = false;
  for (const json& r : s.of("error")) told |= r["message"] == "NOTHING TO UNDO";
  EXPECT_TRUE(told);
  EXPECT_EQ(mols[3]["mols"], mols[1]["mols"]);
  // Undo of LOAD takes the loaded molecule and its segment away again.
  EXPECT_EQ(mols[4]["mols"].size(), 3u);
  EXPECT_EQ(mols[5]["mols"], mols[1]["mols"]);
  EXPECT_EQ(screens[2]["main"], screens[0]["main"]);
  EXPECT_EQ(screens[2]["segments"], screens[0]["segments"]);
}

TEST_P(Undo, IsRefusedWhileAModuleWaits) {
  ScriptRun s = run_script("start dspmod\nundo\n", args());
  EXPECT_EQ(s.status, 2);
  EXPECT_NE(last(s, "error")["message"].get<std::string>().find("still waiting"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Memory, Undo, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "SessionFile" : "InMemory"; });

}  // namespace
}  // namespace molwb::testing
