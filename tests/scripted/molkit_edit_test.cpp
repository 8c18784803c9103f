// The build module's editing commands in scripted sessions: ALTER (bond length, bond
// angle, torsion set to typed values, with its refusals), DEL_ATOM (terminal atoms
// become unfilled valences, inner atoms go and leave valences on their neighbours)
// and the twist handle on the bond of the last attachment. Chemistry is checked on the
// records: lengths, angles and torsions, and which atoms stayed where they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/butane.h"
#include "support/files.h"
#include "support/molecule_records.h"
#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

// Display coordinates: the float coordinate x 400, truncated.
int dsp_of(double x) {
  return static_cast<int>(std::trunc(static_cast<double>(static_cast<float>(x)) * 400.0));
}

void expect_same_place(const Atom& a, const Atom& b) {
  EXPECT_EQ(a.type, b.type) << a.id;
  EXPECT_EQ(a.x, b.x) << a.id;
  EXPECT_EQ(a.y, b.y) << a.id;
  EXPECT_EQ(a.z, b.z) << a.id;
}

// Every bond of `after` as long as in `before` (same atoms, same bonds).
void expect_bond_lengths_kept(const Mol& before, const Mol& after, double tol) {
  ASSERT_EQ(before.bonds(), after.bonds());
  for (auto [a1, a2] : after.bonds())
    EXPECT_NEAR(dist(after.atom(a1), after.atom(a2)), dist(before.atom(a1), before.atom(a2)), tol)
        << a1 << "-" << a2;
}

// The atoms on each side of the C2-C3 bond of butane.
const std::vector<int> kC2Side = {1, 2, 5, 6, 7, 8, 9};
const std::vector<int> kC3Side = {3, 4, 10, 11, 12, 13, 14};

class MolkitEdit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(temp_dir("molkit-edit"));
    fs::copy_file(fs::path(source_dir()) / "data/groups/ETHYL.GRP", *dir_ / "ETHYL.GRP");
    write_file(*dir_ / "BUTANE.FRG", butane_file());
    const double h = 1.09 / std::sqrt(3.0);
    write_file(
        *dir_ / "METHANE.FRG",
        single_bonded_file(
            {{"C3", 0, 0, 0}, {"H", h, h, h}, {"H", -h, -h, h}, {"H", -h, h, -h}, {"H", h, -h, -h}},
            {{1, 2}, {1, 3}, {1, 4}, {1, 5}}));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }

  static ScriptRun run(const std::string& script) {
    return run_script("set fragpath " + source_dir() + "/data/fragments\nset groupdir " +
                      dir_->string() + "\n" + script);
  }
  static std::string load(const std::string& file) {
    return "load " + (*dir_ / file).string() + " main\n";
  }
  static std::string load_data(const std::string& file) {
    return "load " + source_dir() + "/data/" + file + " main\n";
  }
  // ALTER item k (1 length, 2 angle, 3 torsion) on atoms of one molecule.
  static std::string alter(int k, const std::string& mol, const std::vector<int>& atoms) {
    std::string s = "menu " + std::to_string(k) + "\n";
    for (int a : atoms) s += "pick main " + mol + " " + std::to_string(a) + "\n";
    return s;
  }

  static fs::path* dir_;
};

fs::path* MolkitEdit::dir_ = nullptr;

// The BUILD menu's ALTER and DEL_ATOM items; the only group, ETHYL, is item 21.
const std::string kAlter = "menu 1\n";
const std::string kDelAtom = "menu 9\n";
const std::string kEthyl = "menu 21\n";

// ---------------------------------------------------------------- ALTER

TEST_F(MolkitEdit, TorsionSetToATypedValueReadsThatValueModulo360) {
  struct Case {
    const char* typed;
    double reads;
    const char* shown;
  };
  const Case cases[] = {{"300", -60.0, "TORSION ANGLE = -60.0 DEGREES"},
                        {"400", 40.0, "TORSION ANGLE = 40.0 DEGREES"},
                        {"-60", -60.0, "TORSION ANGLE = -60.0 DEGREES"},
                        {"60", 60.0, "TORSION ANGLE = 60.0 DEGREES"},
                        // Read as the float 999999986991104, 344 beyond a whole number
                        // of turns; folded by a remainder, since 360 at a time takes hours.
                        {"1e15", -16.0, nullptr},
                        {"-1e15", 16.0, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Set it, then measure it again and leave the value as it is (an empty line).
    ScriptRun s =
        run(load("BUTANE.FRG") + "dump mol BUTANE\nstart molkit\n" + kAlter +
            alter(3, "BUTANE", {1, 2, 3, 4}) + "type " + c.typed + "\n" +
            alter(3, "BUTANE", {1, 2, 3, 4}) + "type\nmenu -1\ndump mol BUTANE\nmenu -1\n");
    ASSERT_EQ(s.status, 0) << s.stderr_text;
    Mol before = mols(s).at(0), after = mols(s).at(1);
    EXPECT_NEAR(torsion(before.atom(1), before.atom(2), before.atom(3), before.atom(4)), 180.0,
                1e-3);
    EXPECT_NEAR(turn(c.reads, torsion(after.atom(1), after.atom(2), after.atom(3), after.atom(4))),
                0.0, 0.01);
    EXPECT_TRUE(has_text(s, "TORSION ANGLE = 180.0 DEGREES") ||
                has_text(s, "TORSION ANGLE = -180.0 DEGREES"));
    EXPECT_TRUE(has_text(s, "ENTER NEW TORSION ANGLE > "));
    if (c.shown) {
      EXPECT_TRUE(has_text(s, c.shown));
    }
    // C1, C2 and their hydrogens stay; the C3 side turns rigidly about C2-C3.
    for (int a : kC2Side) expect_same_place(before.atom(a), after.atom(a));
    expect_bond_lengths_kept(before, after, 1e-4);
    EXPECT_NEAR(angle(after.atom(2), after.atom(3), after.atom(4)), 109.47, 0.01);
    EXPECT_NEAR(angle(after.atom(1), after.atom(2), after.atom(3)), 109.47, 0.01);
    // The display follows the atoms.
    for (const Atom& a : after.atoms)
      EXPECT_EQ(a.dsp, (std::vector<int>{dsp_of(a.x), dsp_of(a.y), dsp_of(a.z)})) << a.id;
    EXPECT_EQ(exits_of(s, "molkit").at(0)["status"], 0);
    EXPECT_TRUE(s.reports().empty());
  }
}

TEST_F(MolkitEdit, BondLengthSetTo160MovesOnlyTheSecondPickedAtomsSide) {
  struct Case {
    int a1, a2;
    const std::vector<int>& fixed;
    const std::vector<int>& moving;
  };
  const Case cases[] = {{2, 3, kC2Side, kC3Side}, {3, 2, kC3Side, kC2Side}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a1) + "-" + std::to_string(c.a2));
    ScriptRun s =
        run(load("BUTANE.FRG") + "dump mol BUTANE\nstart molkit\n" + kAlter +
            alter(1, "BUTANE", {c.a1, c.a2}) + "type 1.60\n" + alter(1, "BUTANE", {c.a1, c.a2}) +
            "type\nmenu -1\ndump mol BUTANE\nmenu -1\n");
    ASSERT_EQ(s.status, 0) << s.stderr_text;
    Mol before = mols(s).at(0), after = mols(s).at(1);
    EXPECT_TRUE(has_text(s, "DISTANCE = 1.530 ANGSTROMS"));
    EXPECT_TRUE(has_text(s, "ENTER NEW DISTANCE > "));
    EXPECT_TRUE(has_text(s, "DISTANCE = 1.600 ANGSTROMS"));
    EXPECT_NEAR(dist(after.atom(2), after.atom(3)), 1.60, 1e-4);
    for (int a : c.fixed) expect_same_place(before.atom(a), after.atom(a));
    // Every atom of the moving side slid by 0.07 A away from a1 along the old bond.
    const V bond = before.atom(c.a2) - before.atom(c.a1);
    for (int a : c.moving) {
      const V shift = after.atom(a) - before.atom(a);
      EXPECT_NEAR(len(shift), 0.07, 1e-4) << a;
      EXPECT_NEAR(dot(shift, bond) / (len(shift) * len(bond)), 1.0, 1e-5) << a;
    }
    EXPECT_NEAR(angle(after.atom(1), after.atom(2), after.atom(3)), 109.47, 0.01);
    EXPECT_TRUE(s.reports().empty());
  }
}

TEST_F(MolkitEdit, BondAngleSetTo120ReadsThatAndKeepsTheFirstSide) {
  ScriptRun s = run(load("BUTANE.FRG") + "dump mol BUTANE\nstart molkit\n" + kAlter +
                    alter(2, "BUTANE", {1, 2, 3}) + "type 120\n" + alter(2, "BUTANE", {1, 2, 3}) +
                    "type\nmenu -1\ndump mol BUTANE\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  Mol before = mols(s).at(0), after = mols(s).at(1);
  EXPECT_TRUE(has_text(s, "BOND ANGLE = 109.5 DEGREES"));
  EXPECT_TRUE(has_text(s, "ENTER NEW BOND ANGLE > "));
  EXPECT_TRUE(has_text(s, "BOND ANGLE = 120.0 DEGREES"));
  EXPECT_NEAR(angle(after.atom(1), after.atom(2), after.atom(3)), 120.0, 0.01);
  for (int a : kC2Side) expect_same_place(before.atom(a), after.atom(a));
  expect_bond_lengths_kept(before, after, 1e-4);
  // The C3 side turned rigidly: its own angles and the torsion about C3 stay.
  EXPECT_NEAR(angle(after.atom(2), after.atom(3), after.atom(4)), 109.47, 0.01);
  EXPECT_NEAR(std::fabs(torsion(after.atom(1), after.atom(2), after.atom(3), after.atom(4))), 180.0,
              0.01);
  EXPECT_TRUE(s.reports().empty());
}

// A torsion set near 0 or 180 reads what was set, so the next value set from it lands
// where it was asked: set 179.5, then 90, and the torsion is 90.00.
TEST_F(MolkitEdit, TorsionsSetNearCisAndTransAreReadPreciselyAndTheNextSetLandsRight) {
  for (const char* first : {"179.5", "-179.5", "179.9", "180.4", "0.5", "-0.5", "0.2", "1"}) {
    SCOPED_TRACE(first);
    ScriptRun s =
        run(load("BUTANE.FRG") + "start molkit\n" + kAlter + alter(3, "BUTANE", {1, 2, 3, 4}) +
            "type " + first + "\n" + alter(3, "BUTANE", {1, 2, 3, 4}) +
            "type\nmenu -1\ndump mol BUTANE\n" + kAlter + alter(3, "BUTANE", {1, 2, 3, 4}) +
            "type 90\nmenu -1\ndump mol BUTANE\nmenu -1\n");
    ASSERT_EQ(s.status, 0) << s.stderr_text;
    const auto m = mols(s);
    ASSERT_EQ(m.size(), 2u);
    const double set = std::stod(first);
    const Mol &near = m[0], &ninety = m[1];
    EXPECT_NEAR(turn(set, torsion(near.atom(1), near.atom(2), near.atom(3), near.atom(4))), 0.0,
                0.01);
    char shown[48];
    std::snprintf(shown, sizeof shown, "TORSION ANGLE = %.1f DEGREES", std::remainder(set, 360.0));
    EXPECT_TRUE(has_text(s, shown)) << shown;
    EXPECT_NEAR(torsion(ninety.atom(1), ninety.atom(2), ninety.atom(3), ninety.atom(4)), 90.0,
                0.01);
    expect_bond_lengths_kept(near, ninety, 1e-4);
  }
}

// A length or bond angle no molecule has is refused with the range and asked again;
// nothing moves (the saved file is the same before and after).
TEST_F(MolkitEdit, LengthsAndAnglesOutOfRangeAreRefusedAndAskedAgain) {
  struct Case {
    int item;
    std::vector<int> atoms;
    const char* typed;
    const char* notice;
  };
  const char* const kLength = "*** A LENGTH MUST BE 0.5 TO 10 ANGSTROMS ***";
  const char* const kAngle = "*** AN ANGLE MUST BE 0 TO 180 DEGREES ***";
  const Case cases[] = {
      {1, {2, 3}, "-1.5", kLength},    {1, {2, 3}, "1e-30", kLength},
      {1, {2, 3}, "1e30", kLength},    {1, {2, 3}, "0.49", kLength},
      {1, {2, 3}, "10.01", kLength},   {2, {1, 2, 3}, "-30", kAngle},
      {2, {1, 2, 3}, "180.5", kAngle}, {2, {1, 2, 3}, "1e30", kAngle},
  };
  const fs::path before = *dir_ / "before.sdf", after = *dir_ / "after.sdf";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ScriptRun s = run(load("BUTANE.FRG") + "save BUTANE " + before.string() + "\nstart molkit\n" +
                      kAlter + alter(c.item, "BUTANE", c.atoms) + "type " + c.typed +
                      "\ntype\nmenu -1\nmenu -1\nsave BUTANE " + after.string() + "\n");
    ASSERT_EQ(s.status, 0) << s.stderr_text;
    EXPECT_EQ(count_text(s, c.notice), 1);
    EXPECT_EQ(s.of("input").size(), 2u) << "the value is asked again";
    std::ifstream a(before), b(after);
    const std::string was((std::istreambuf_iterator<char>(a)), {}),
        is((std::istreambuf_iterator<char>(b)), {});
    EXPECT_FALSE(was.empty());
    EXPECT_EQ(sdf_without_stamps(is), sdf_without_stamps(was));
    EXPECT_EQ(exits_of(s, "molkit").at(0)["status"], 0);
  }
  // In range after a refusal, the value is set.
  ScriptRun s = run(load("BUTANE.FRG") + "start molkit\n" + kAlter + alter(1, "BUTANE", {2, 3}) +
                    "type 0.3\ntype 1.60\nmenu -1\ndump mol BUTANE\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  const Mol m = mols(s).at(0);
  EXPECT_NEAR(dist(m.atom(2), m.atom(3)), 1.60, 1e-4);
}

TEST_F(MolkitEdit, RefusedAlterationsMoveNothing) {
  struct Case {
    const char* name;
    std::string script;
    const char* notice;
    bool asks_value;
  };
  const Case cases[] = {
      {"ring bond", alter(1, "CYCLOHEX", {1, 2}), "*** Bonds in rings cannot be altered ***",
       false},
      {"ring angle", alter(2, "CYCLOHEX", {1, 2, 3}),
       "*** Bond angles in rings cannot be altered ***", false},
      {"ring torsion", alter(3, "CYCLOHEX", {1, 2, 3, 4}),
       "*** Torsion angles in rings cannot be altered ***", false},
      // A bond out of the ring may move: its valence turns, the ring stays.
      {"not bonded", alter(1, "BUTANE", {1, 3}), "*** These atoms are not bonded ***", false},
      {"no bond angle", alter(2, "BUTANE", {1, 3, 4}), "*** This is not a bond angle ***", false},
      {"an atom picked twice", alter(2, "BUTANE", {1, 2, 1}), "*** This is not a bond angle ***",
       false},
      {"no torsion", alter(3, "BUTANE", {5, 1, 2, 4}), "*** This is not a torsion angle ***",
       false},
      {"two molecules", "menu 1\npick main BUTANE 2\npick main CYCLOHEX 1\n",
       "** ERROR ** MORE THAN ONE MOLECULE INVOLVED", false},
      {"no number", alter(1, "BUTANE", {2, 3}) + "type abc\n",
       "*** UNABLE TO INTERPRET THE NUMBER YOU TYPED ***", true},
      {"zero length", alter(1, "BUTANE", {2, 3}) + "type 0\n", nullptr, true},
      // What is not a finite number would put every moving atom at no place.
      {"nan length", alter(1, "BUTANE", {2, 3}) + "type nan\n",
       "*** UNABLE TO INTERPRET THE NUMBER YOU TYPED ***", true},
      {"inf angle", alter(2, "BUTANE", {1, 2, 3}) + "type inf\n",
       "*** UNABLE TO INTERPRET THE NUMBER YOU TYPED ***", true},
      {"torsion beyond a float", alter(3, "BUTANE", {1, 2, 3, 4}) + "type 1e39\n",
       "*** UNABLE TO INTERPRET THE NUMBER YOU TYPED ***", true},
      {"cancelled pick", "menu 3\npick main BUTANE 1\npick main BUTANE 2\nmenu -1\n", nullptr,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptRun s = run(load("BUTANE.FRG") + load_data("fragments/CYCLOHEX.FRG") +
                      "dump mol BUTANE\ndump mol CYCLOHEX\nstart molkit\n" + kAlter + c.script +
                      "menu -1\ndump mol BUTANE\ndump mol CYCLOHEX\ndump labels BUTANE\nmenu -1\n");
    ASSERT_EQ(s.status, 0) << s.stderr_text;
    auto m = mols(s);
    ASSERT_EQ(m.size(), 4u);
    for (int k = 0; k < 2; ++k)
      for (int a = 1; a <= m[k].natoms(); ++a) expect_same_place(m[k].atom(a), m[k + 2].atom(a));
    if (c.notice) {
      EXPECT_TRUE(has_text(s, c.notice));
    }
    EXPECT_EQ(s.of("input").empty(), !c.asks_value);
    // The pick marks are off again.
    EXPECT_TRUE(s.of("labels").at(0)["markers"].empty());
    EXPECT_EQ(exits_of(s, "molkit").at(0)["status"], 0);
    EXPECT_TRUE(s.reports().empty());
  }
}

// An angle with one bond in a ring turns the atom off the ring, whichever end of the
// angle was picked first; the ring stays.
TEST_F(MolkitEdit, AnAngleAtARingIsAlteredTheSameWhicheverEndIsPickedFirst) {
  for (const std::vector<int>& picks : {std::vector<int>{7, 1, 2}, std::vector<int>{2, 1, 7}}) {
    SCOPED_TRACE(std::to_string(picks[0]) + "-1-" + std::to_string(picks[2]));
    ScriptRun s =
        run(load_data("fragments/CYCLOHEX.FRG") + "dump mol CYCLOHEX\nstart molkit\n" + kAlter +
            alter(2, "CYCLOHEX", picks) + "type 120\nmenu -1\n" + "dump mol CYCLOHEX\nmenu -1\n");
    ASSERT_EQ(s.status, 0) << s.stderr_text;
    auto m = mols(s);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_NEAR(angle(m[1].atom(7), m[1].atom(1), m[1].atom(2)), 120.0, 0.01);
    for (int a = 1; a <= 6; ++a) expect_same_place(m[0].atom(a), m[1].atom(a));
    EXPECT_EQ(exits_of(s, "molkit").at(0)["status"], 0);
  }
}

// ---------------------------------------------------------------- DEL_ATOM

TEST_F(MolkitEdit, RemovingATerminalAtomLeavesAValenceOneAngstromAwayAndRemovingThatDeletesIt) {
  ScriptRun s = run(load("BUTANE.FRG") + "dump mol BUTANE\nstart molkit\n" + kDelAtom +
                    "pick main BUTANE 5\ndump mol BUTANE\npick main BUTANE 5\ndump mol BUTANE\n"
                    "menu -1\ndump comm\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  auto m = mols(s);
  const Mol &before = m.at(0), &valence = m.at(1), &gone = m.at(2);
  EXPECT_TRUE(has_text(s, "Pick atom"));
  // The hydrogen became an unfilled valence on the same bond, 1.0 A from its carbon.
  EXPECT_EQ(valence.natoms(), 14);
  EXPECT_EQ(valence.atom(5).type, "~");
  EXPECT_EQ(valence.bond(1, 5), 1);
  EXPECT_NEAR(dist(valence.atom(1), valence.atom(5)), 1.0, 1e-4);
  EXPECT_NEAR(angle(before.atom(5), valence.atom(1), valence.atom(5)), 0.0, 0.01);
  for (int a = 1; a <= 14; ++a)
    if (a != 5) expect_same_place(before.atom(a), valence.atom(a));
  // Removing the valence deletes it and its bond; the later atoms move down.
  EXPECT_EQ(gone.natoms(), 13);
  EXPECT_EQ(gone.nbonds(), 12);
  EXPECT_EQ(gone.neighbours(1), (std::vector<int>{2, 5, 6}));
  EXPECT_EQ(gone.count_type("~"), 0);
  expect_same_place(before.atom(6), gone.atom(5));
  EXPECT_EQ(s.of("comm").at(0)["cur_mol"], before.rec["id"]);
  EXPECT_EQ(exits_of(s, "molkit").at(0)["status"], 0);
  EXPECT_TRUE(s.reports().empty());
}

TEST_F(MolkitEdit, RemovingAnInnerAtomDeletesItsTerminalNeighboursAndLeavesValencesOnTheOthers) {
  ScriptRun s = run(load("BUTANE.FRG") + "dump mol BUTANE\nstart molkit\n" + kDelAtom +
                    "pick main BUTANE 2\nmenu -1\ndump mol BUTANE\ndump screen\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  Mol before = mols(s).at(0), after = mols(s).at(1);
  // C2 and its two hydrogens go; C1 and C3 keep other bonds and get a valence each.
  EXPECT_EQ(after.natoms(), 14 - 3 + 2);
  EXPECT_EQ(after.nbonds(), 13 - 4 + 2);
  EXPECT_EQ(after.count_type("C3"), 3);
  EXPECT_EQ(after.count_type("H"), 8);
  EXPECT_EQ(after.count_type("~"), 2);
  // Old ids 1, 3-7, 10-14 are now 1-11; the valences are 12 and 13.
  const int old_of[] = {0, 1, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14};
  for (int a = 1; a <= 11; ++a) expect_same_place(before.atom(old_of[a]), after.atom(a));
  struct Carrier {
    int now, was;
  };
  for (Carrier c : {Carrier{1, 1}, Carrier{2, 3}}) {
    std::vector<int> valences;
    for (int v : after.neighbours(c.now))
      if (after.atom(v).type == "~") valences.push_back(v);
    ASSERT_EQ(valences.size(), 1u) << c.now;
    const Atom& v = after.atom(valences[0]);
    EXPECT_GT(v.id, 11);
    EXPECT_EQ(after.bond(c.now, v.id), 1);
    EXPECT_NEAR(dist(after.atom(c.now), v), 1.0, 1e-4);
    // Where the removed C2 was.
    EXPECT_NEAR(angle(before.atom(2), after.atom(c.now), v), 0.0, 0.01);
  }
  EXPECT_EQ(after.neighbours(1).size(), 4u);
  EXPECT_EQ(after.neighbours(2).size(), 4u);
  // The display shows the molecule as it is now.
  bool found = false;
  const json segments = s.of("screen").at(0)["segments"];
  for (const json& seg : segments)
    if (seg["seg"] == after.rec["seg"]) {
      found = true;
      EXPECT_EQ(seg["points"], 13);
      EXPECT_EQ(seg["vectors"], 22);
      EXPECT_EQ(seg["window"], 1);
    }
  EXPECT_TRUE(found);
  EXPECT_TRUE(s.reports().empty());
}

TEST_F(MolkitEdit, RemovingTheCarbonOfMethaneDeletesTheMoleculeAndEndsRemove) {
  // After the removal REMOVE has ended: the next menu choice is the BUILD menu's quit.
  ScriptRun s = run(load("METHANE.FRG") + "start molkit\n" + kDelAtom +
                    "pick main METHANE 1\ndump mols\n"
                    "dump screen\ndump comm\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_TRUE(s.of("mols").at(0)["mols"].empty());
  EXPECT_TRUE(s.of("screen").at(0)["main"].empty());
  EXPECT_EQ(s.of("comm").at(0)["cur_mol"], 0);
  ASSERT_EQ(exits_of(s, "molkit").size(), 1u);
  EXPECT_EQ(exits_of(s, "molkit").at(0)["status"], 0);
  EXPECT_TRUE(s.reports().empty());
}

TEST_F(MolkitEdit, RemovingAtomsOfTheFragmentKeepsItInTheSmallWindowOrForgetsIt) {
  // The atom type fragment DU is a lone atom; C3 is a carbon with four valences.
  ScriptRun s = run("start molkit\nmenu 32\ndump comm\nmenu -1\n");
  const std::string F = "#" + std::to_string(s.of("comm").at(0)["cur_mol"].get<int>());
  s = run("start molkit\nmenu 32\n" + kDelAtom + "pick small " + F + " 3\nmenu -1\ndump mol " + F +
          "\ndump screen\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  Mol c = mols(s).at(0);
  EXPECT_EQ(c.natoms(), 4);
  EXPECT_EQ(c.atom(2).type, "*");  // still the selected valence
  const json screen = s.of("screen").at(0);
  EXPECT_EQ(screen["small"], json::array({c.rec["seg"]}));
  EXPECT_TRUE(screen["main"].empty());
  EXPECT_EQ(exits_of(s, "molkit").at(0)["status"], 0);
  EXPECT_TRUE(s.reports().empty());

  s = run("start molkit\nmenu 29\n" + kDelAtom + "pick small " + F +
          " 1\ndump mols\nmenu -1\ndump mols\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_TRUE(s.of("mols").at(0)["mols"].empty());
  // Quitting after the fragment went finds nothing left to delete and no error.
  EXPECT_EQ(exits_of(s, "molkit").at(0)["status"], 0);
  EXPECT_TRUE(s.reports().empty());
}

// ---------------------------------------------------------------- twist handle

// Benzene with an ethyl group on its valence 7: the handle sits on the new bond 1-7,
// and atoms 13 to 18 (the rest of the ethyl group) turn about it.
class Twist : public MolkitEdit {
 protected:
  static std::string attach_ethyl() {
    return load_data("fragments/BENZENE.FRG") + "start molkit\n" + kEthyl +
           "pick main BENZENE 7\ndump mol BENZENE\ndump labels BENZENE\n";
  }
  // press + (events - 1) held events + release.
  static std::string drag(int events, char sign) {
    return std::string("press main BENZENE 19 ") + sign + "\nhold " + std::to_string(events - 1) +
           "\nrelease\n";
  }
};

TEST_F(Twist, HandleIsAnRMarkerAfterTheAtomsAndQuittingRemovesIt) {
  ScriptRun s = run(attach_ethyl() + "dump screen\n" + kAlter + "menu -1\ndump labels BENZENE\n" +
                    "menu -1\ndump labels BENZENE\ndump screen\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  Mol m = mols(s).at(0);
  ASSERT_EQ(m.natoms(), 18);
  json markers = s.of("labels").at(0)["markers"];
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_EQ(markers[0]["point"], 18);  // after the last atom's point
  EXPECT_EQ(markers[0]["char"], "R");
  EXPECT_EQ(markers[0]["color"], 9);
  auto points_of = [&](const json& screen) {
    for (const json& seg : screen["segments"])
      if (seg["seg"] == m.rec["seg"]) return seg["points"].get<int>();
    return -1;
  };
  EXPECT_EQ(points_of(s.of("screen").at(0)), 19);
  // ALTER hides the handle and shows it again.
  EXPECT_EQ(s.of("labels").at(1)["markers"].size(), 1u);
  // Quitting cuts the handle point and its marker.
  EXPECT_TRUE(s.of("labels").at(2)["markers"].empty());
  EXPECT_EQ(points_of(s.of("screen").at(1)), 18);
  EXPECT_EQ(exits_of(s, "molkit").at(0)["status"], 0);
  EXPECT_TRUE(s.reports().empty());
}

TEST_F(Twist, EachHeldEventTurnsTheAttachedSideFiveDegreesAboutTheNewBond) {
  struct Case {
    int events;
    char sign;
    double turned;  // degrees, IUPAC sense of the torsion 2-1-7-x
  };
  // '+' turns clockwise as seen from the moving atom 7 towards the fixed atom 1.
  const Case cases[] = {{6, '+', -30.0}, {6, '-', 30.0}, {1, '-', 5.0}, {19, '+', -95.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.events) + c.sign);
    ScriptRun s = run(attach_ethyl() + drag(c.events, c.sign) + "dump mol BENZENE\nmenu -1\n");
    ASSERT_EQ(s.status, 0) << s.stderr_text;
    Mol before = mols(s).at(0), after = mols(s).at(1);
    for (int a = 1; a <= 12; ++a) expect_same_place(before.atom(a), after.atom(a));
    for (int a = 13; a <= 18; ++a) {
      const double t0 = torsion(before.atom(2), before.atom(1), before.atom(7), before.atom(a));
      const double t1 = torsion(after.atom(2), after.atom(1), after.atom(7), after.atom(a));
      EXPECT_NEAR(turn(t0, t1), c.turned, 0.05) << a;
      EXPECT_NEAR(dist(after.atom(7), after.atom(a)), dist(before.atom(7), before.atom(a)), 1e-3);
      EXPECT_NEAR(dist(after.atom(1), after.atom(a)), dist(before.atom(1), before.atom(a)), 1e-3);
      const Atom& p = after.atom(a);
      EXPECT_EQ(p.dsp, (std::vector<int>{dsp_of(p.x), dsp_of(p.y), dsp_of(p.z)})) << a;
    }
    expect_bond_lengths_kept(before, after, 1e-3);
    EXPECT_NEAR(angle(after.atom(13), after.atom(7), after.atom(14)),
                angle(before.atom(13), before.atom(7), before.atom(14)), 0.01);
    EXPECT_TRUE(s.reports().empty());
  }
}

TEST_F(Twist, SeventyTwoStepsBringTheSideBackAndTheHandleStaysForTheNextDrag) {
  ScriptRun s = run(attach_ethyl() + drag(72, '+') + "dump mol BENZENE\n" + drag(2, '-') +
                    "dump mol BENZENE\ndump labels BENZENE\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  auto m = mols(s);
  const Mol &before = m.at(0), &round = m.at(1), &again = m.at(2);
  for (int a = 1; a <= 18; ++a) {
    EXPECT_NEAR(round.atom(a).x, before.atom(a).x, 2e-3) << a;
    EXPECT_NEAR(round.atom(a).y, before.atom(a).y, 2e-3) << a;
    EXPECT_NEAR(round.atom(a).z, before.atom(a).z, 2e-3) << a;
  }
  const double t0 = torsion(round.atom(2), round.atom(1), round.atom(7), round.atom(13));
  const double t1 = torsion(again.atom(2), again.atom(1), again.atom(7), again.atom(13));
  EXPECT_NEAR(turn(t0, t1), 10.0, 0.05);
  EXPECT_EQ(s.of("labels").at(1)["markers"].size(), 1u);
}

}  // namespace
}  // namespace molwb::testing
