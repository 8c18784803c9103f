// Undo and redo of many steps in scripted sessions: 50 steps (edits, a LOAD, an
// optimisation) undone one by one and done again give byte-identical saves of each
// step's molecule; a new step after undos drops what could be redone; the history
// holds 100 steps, and undo past them says there is nothing to undo.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

std::string bytes_of(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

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

TEST(UndoHistory, FiftyStepsUndoneAndRedoneGiveTheSameSaves) {
  const fs::path dir = temp_dir("undo");
  constexpr int kSteps = 50;
  auto file = [&](const char* tag, int i) { return dir / (tag + std::to_string(i) + ".frg"); };
  std::string script = "load smiles:CCCCCC\nsave #1 " + file("do", 0).string() + "\n";
  for (int i = 1; i <= kSteps; ++i) script += step(i) + "save #1 " + file("do", i).string() + "\n";
  for (int i = kSteps - 1; i >= 0; --i)
    script += "undo\nsave #1 " + file("undo", i).string() + "\n";
  for (int i = 1; i <= kSteps; ++i) script += "redo\nsave #1 " + file("redo", i).string() + "\n";
  ScriptRun r = run_script(script);
  ASSERT_EQ(r.status, 0) << r.stderr_text;
  EXPECT_EQ(r.of("undo").size(), static_cast<std::size_t>(kSteps));
  EXPECT_EQ(r.of("redo").size(), static_cast<std::size_t>(kSteps));
  EXPECT_TRUE(r.of("error").empty()) << r.of("error")[0].dump();
  int changed = 0;
  for (int i = 0; i <= kSteps; ++i) {
    const std::string did = bytes_of(file("do", i));
    ASSERT_FALSE(did.empty()) << i;
    if (i > 0 && did != bytes_of(file("do", i - 1))) ++changed;
    if (i < kSteps) {
      EXPECT_EQ(bytes_of(file("undo", i)), did) << "undone to step " << i;
    }
    if (i > 0) {
      EXPECT_EQ(bytes_of(file("redo", i)), did) << "redone to step " << i;
    }
  }
  EXPECT_GT(changed, 30);  // most steps changed the molecule
  fs::remove_all(dir);
}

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
