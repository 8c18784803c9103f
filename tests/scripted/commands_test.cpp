// The small molecule commands in scripted sessions: delmol, ctrmol and ctratom work
// on molecules that the dspmod test module builds and shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/script_run.h"

namespace molwb::testing {
namespace {

// dspmod lines that make one molecule and show it in the main window.
std::string molecule(const std::string& name, const std::vector<std::string>& lines) {
  std::string s = "menu 1\ntype name " + name + "\n";
  for (const auto& l : lines) s += "type " + l + "\n";
  return s + "type end\n";
}

std::string with_molecules(const std::string& mols, const std::string& rest) {
  return "start dspmod\n" + mols + "menu -1\n" + rest;
}

const std::string kPair = molecule("PAIR", {"atom C3 1 0 0", "atom C3 3 0 0", "bond 1 2"});

json segment_of(const json& screen, int seg) {
  for (const json& d : screen["segments"])
    if (d["seg"] == seg) return d;
  return json();
}

// ---------------------------------------------------------------- ctrmol

TEST(Ctrmol, CentresTheOnlyMoleculeInTheMainWindowWithoutAPrompt) {
  // SHIFT VIEW gives the view a translation first: centring must clear it.
  ScriptRun s =
      run_script(with_molecules(kPair + "menu 3\n", "start ctrmol\ndump mol PAIR\ndump screen\n"));
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(exit_of(s, "ctrmol")["status"], 0);
  EXPECT_EQ(count_text(s, "Pick molecule to be centered"), 0);
  json mol = last(s, "mol");
  EXPECT_FLOAT_EQ(mol["atoms"][0]["x"].get<float>(), -1.0f);
  EXPECT_FLOAT_EQ(mol["atoms"][1]["x"].get<float>(), 1.0f);
  EXPECT_EQ(mol["atoms"][0]["dsp"], json({-400, 0, 0}));
  EXPECT_EQ(mol["atoms"][1]["dsp"], json({400, 0, 0}));
  json seg = segment_of(last(s, "screen"), mol["seg"].get<int>());
  EXPECT_EQ(seg["translation"], json({0, 0, 0}));
}

TEST(Ctrmol, ReadsAtom31FromTheSecondAtomBlock) {
  // 31 carbons 0.5 A apart along x: the centroid is at 7.5 A only if atom 31 counts.
  ScriptRun s = run_script(
      with_molecules(molecule("CHAIN", {"chain 31 C3 0.5"}), "start ctrmol\ndump mol CHAIN\n"));
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  json atoms = last(s, "mol")["atoms"];
  ASSERT_EQ(atoms.size(), 31u);
  EXPECT_NEAR(atoms[0]["x"].get<double>(), -7.5, 1e-5);
  EXPECT_NEAR(atoms[30]["x"].get<double>(), 7.5, 1e-5);
  EXPECT_EQ(atoms[30]["dsp"][0], 3000);  // record 30 of the first display block
  EXPECT_EQ(atoms[15]["dsp"][0], 0);
}

TEST(Ctrmol, AsksWhenTwoMoleculesAreShownAndCancelChangesNothing) {
  std::string mols = kPair + molecule("OTHER", {"atom C3 5 5 5"});
  ScriptRun s = run_script(with_molecules(mols, "start ctrmol\nmenu -1\ndump mol PAIR\n"));
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(count_text(s, "Pick molecule to be centered"), 1);
  EXPECT_EQ(count_text(s, "No Molecules Available"), 0);
  EXPECT_EQ(exit_of(s, "ctrmol")["status"], 0);
  EXPECT_FLOAT_EQ(last(s, "mol")["atoms"][0]["x"].get<float>(), 1.0f);
}

TEST(Ctrmol, CentresThePickedMoleculeAndMakesItCurrent) {
  std::string mols = kPair + molecule("OTHER", {"atom C3 5 5 5"});
  ScriptRun s = run_script(
      with_molecules(mols, "start ctrmol\npick main OTHER 1\ndump mol OTHER\ndump comm\n"));
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  json mol = last(s, "mol");
  EXPECT_EQ(mol["atoms"][0]["dsp"], json({0, 0, 0}));
  EXPECT_EQ(last(s, "comm")["cur_mol"], mol["id"]);
}

TEST(Ctrmol, WithoutMoleculesSaysSoAndEndsNormally) {
  ScriptRun s = run_script("start ctrmol\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(count_text(s, "No Molecules Available"), 1);
  EXPECT_EQ(exit_of(s, "ctrmol")["status"], 0);
}

// ---------------------------------------------------------------- ctratom

TEST(Ctratom, MovesThePickedAtomToTheOriginAndTheRestWithIt) {
  std::string mols =
      molecule("TRI", {"atom C3 2 3 4", "atom C3 3 3 4", "atom O2 2 5 4", "bond 1 2", "bond 1 3"}) +
      "menu 3\n";
  ScriptRun s = run_script(with_molecules(mols,
                                          "start ctratom\npick main TRI 1\ndump mol TRI\npick main "
                                          "TRI 1\nmenu -1\ndump mol TRI\ndump screen\n"));
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(exit_of(s, "ctratom")["status"], 0);
  for (const json& mol : s.of("mol")) {  // the second pick of the same atom changes nothing
    json a = mol["atoms"];
    EXPECT_EQ(a[0]["dsp"], json({0, 0, 0}));
    EXPECT_FLOAT_EQ(a[1]["x"].get<float>(), 1.0f);
    EXPECT_EQ(a[1]["dsp"], json({400, 0, 0}));
    EXPECT_FLOAT_EQ(a[2]["y"].get<float>(), 2.0f);
    EXPECT_EQ(a[2]["dsp"], json({0, 800, 0}));
  }
  json screen = last(s, "screen");
  EXPECT_EQ(segment_of(screen, last(s, "mol")["seg"].get<int>())["translation"], json({0, 0, 0}));
  EXPECT_EQ(screen["lines"][0], "");  // the prompt is taken down on cancel
}

TEST(Ctratom, ReachesAtom51InTheSecondDisplayBlock) {
  ScriptRun s =
      run_script(with_molecules(molecule("LONG", {"chain 51 C3 0.5"}),
                                "start ctratom\npick main LONG 51\nmenu -1\ndump mol LONG\n"));
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  json atoms = last(s, "mol")["atoms"];
  ASSERT_EQ(atoms.size(), 51u);
  EXPECT_EQ(atoms[50]["dsp"], json({0, 0, 0}));
  EXPECT_NEAR(atoms[0]["x"].get<double>(), -25.0, 1e-4);
  EXPECT_EQ(atoms[0]["dsp"][0], -10000);
}

TEST(Ctratom, PicksOnNothingOrPastTheAtomsLeaveThePromptUp) {
  ScriptRun s = run_script(with_molecules(kPair,
                                          "start ctratom\npick main none\npick main PAIR 3\ndump "
                                          "screen\npick main PAIR 2\nmenu -1\ndump mol PAIR\n"));
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(count_text(s, "Pick atom"), 4);  // the first prompt, two repeats, the next pick
  EXPECT_EQ(last(s, "screen")["lines"][0], "Pick atom");
  json atoms = last(s, "mol")["atoms"];
  EXPECT_FLOAT_EQ(atoms[1]["x"].get<float>(), 0.0f);
  EXPECT_FLOAT_EQ(atoms[0]["x"].get<float>(), -2.0f);
}

TEST(Ctratom, CancelAtTheFirstPickChangesNothing) {
  ScriptRun s =
      run_script(with_molecules(kPair, "start ctratom\nmenu -1\ndump mol PAIR\ndump screen\n"));
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(exit_of(s, "ctratom")["status"], 0);
  EXPECT_FLOAT_EQ(last(s, "mol")["atoms"][0]["x"].get<float>(), 1.0f);
  EXPECT_TRUE(last(s, "screen")["reports"].empty());
}

TEST(Ctratom, WithoutMoleculesSaysSo) {
  ScriptRun s = run_script("start ctratom\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(count_text(s, "No Molecules Available"), 1);
  EXPECT_EQ(exit_of(s, "ctratom")["status"], 0);
}

// ---------------------------------------------------------------- delmol

TEST(Delmol, WithoutMoleculesShowsOneNoticeAndNoPrompt) {
  ScriptRun s = run_script("start delmol\ndump screen\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(exit_of(s, "delmol")["status"], 0);
  EXPECT_EQ(count_text(s, "Pick molecule to delete"), 0);
  EXPECT_EQ(last(s, "screen")["lines"][0], "There are no molecules to delete");
}

TEST(Delmol, CancelAtTheFirstPromptDeletesNothing) {
  ScriptRun s =
      run_script(with_molecules(kPair, "start delmol\nmenu -1\ndump mols\ndump screen\n"));
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(exit_of(s, "delmol")["status"], 0);
  EXPECT_EQ(last(s, "mols")["mols"].size(), 1u);
  EXPECT_EQ(last(s, "screen")["main"].size(), 1u);
}

TEST(Delmol, DeletingTheOnlyMoleculeEndsWithoutAnotherPrompt) {
  // MAKE CURRENT (menu 2) makes the molecule's segment the host's current one.
  ScriptRun s = run_script(
      with_molecules(kPair + "menu 2\n",
                     "start delmol\npick main PAIR 2\ndump mols\ndump screen\ndump comm\n"),
      "--verbose");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(exit_of(s, "delmol")["status"], 0);
  EXPECT_EQ(count_text(s, "Pick molecule to delete"), 1);
  EXPECT_EQ(count_text(s, "Deleting : PAIR"), 1);
  EXPECT_TRUE(last(s, "mols")["mols"].empty());
  json screen = last(s, "screen");
  EXPECT_TRUE(screen["main"].empty());
  EXPECT_TRUE(screen["segments"].empty());
  EXPECT_EQ(screen["cur_seg"], 0);
  EXPECT_EQ(last(s, "comm")["cur_mol"], 0);

  // The current segment is set to 0 before the molecule's blocks are freed.
  std::vector<int> codes;
  bool in_delmol = false;
  for (const json& r : s.records) {
    if (r["ev"] == "start") in_delmol = r["module"] == "delmol";
    if (in_delmol && r["ev"] == "request") codes.push_back(r["code"].get<int>());
  }
  auto set_cur = std::find(codes.begin(), codes.end(), 47);
  auto first_free = std::find(codes.begin(), codes.end(), 3);
  ASSERT_NE(set_cur, codes.end());
  EXPECT_LT(set_cur, first_free);
}

TEST(Delmol, DeletingAnotherMoleculeLeavesTheCurrentSegmentAlone) {
  std::string mols = kPair + "menu 2\n" + molecule("OTHER", {"atom C3 5 5 5"});
  ScriptRun s = run_script(with_molecules(
      mols, "dump screen\nstart delmol\npick main OTHER 1\nmenu -1\ndump mols\ndump screen\n"));
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  auto screens = s.of("screen");
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_NE(screens[0]["cur_seg"], 0);
  EXPECT_EQ(screens[1]["cur_seg"], screens[0]["cur_seg"]);
  ASSERT_EQ(last(s, "mols")["mols"].size(), 1u);
  EXPECT_EQ(last(s, "mols")["mols"][0]["name"], "PAIR");
  EXPECT_EQ(count_text(s, "Pick molecule to delete"), 2);  // asked again after the deletion
}

}  // namespace
}  // namespace molwb::testing
