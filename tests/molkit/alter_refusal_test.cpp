// ALTER on picks that make no coordinate to set: an atom picked twice, three atoms on a
// line (through a triple bond), two atoms at one point. Each is refused with its
// notice, nothing moves, ALTER takes the next choice and the build module ends well.
// Scripted sessions, read from their transcripts.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/butane.h"
#include "support/molecule_records.h"
#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

// 2-Butyne: C1-C2#C3-C4 on one line (C-C 1.46, C#C 1.20), one hydrogen on C1 (5) and
// one on C4 (6), off the line.
const std::vector<FileAtom> kButyne = {
    {"C3", 0.00000, 0.00000, 0.00000}, {"C1", 1.46000, 0.00000, 0.00000},
    {"C1", 2.66000, 0.00000, 0.00000}, {"C3", 4.12000, 0.00000, 0.00000},
    {"H", -0.36333, 1.02766, 0.00000}, {"H", 4.48333, 0.00000, 1.02766}};
const std::vector<FileBond> kButyneBonds = {
    {1, 2, "SINGLE"}, {2, 3, "TRIPLE"}, {3, 4, "SINGLE"}, {1, 5, "SINGLE"}, {4, 6, "SINGLE"}};

// A clash as a damaged file holds it: H3 sits on C2, its neighbour; H4 on C1.
const std::vector<FileAtom> kClash = {{"C3", 0.00000, 0.00000, 0.00000},
                                      {"C3", 1.53000, 0.00000, 0.00000},
                                      {"H", 1.53000, 0.00000, 0.00000},
                                      {"H", -0.36333, 1.02766, 0.00000}};
const std::vector<std::pair<int, int>> kClashBonds = {{1, 2}, {2, 3}, {1, 4}};

class AlterRefusal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(temp_dir("alter-refusal"));
    write_file(*dir_ / "BUTANE.FRG", butane_file());
    write_file(*dir_ / "BUTYNE.FRG", molecule_file(kButyne, kButyneBonds));
    write_file(*dir_ / "CLASH.FRG", single_bonded_file(kClash, kClashBonds));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }

  // The three molecules loaded and dumped, molkit started with ALTER chosen, the
  // script, ALTER and molkit left, and the molecules dumped again.
  static ScriptRun run(const std::string& script) {
    std::string s = "set groupdir " + dir_->string() + "\n";
    for (const char* name : {"BUTANE", "BUTYNE", "CLASH"})
      s += "load " + (*dir_ / (std::string(name) + ".FRG")).string() + " main\n";
    s += "dump mol BUTANE\ndump mol BUTYNE\ndump mol CLASH\nstart molkit\nmenu 1\n";
    s += script;
    s += "menu -1\ndump mol BUTANE\ndump mol BUTYNE\ndump mol CLASH\nmenu -1\n";
    return run_script(s);
  }

  static fs::path* dir_;
};

fs::path* AlterRefusal::dir_ = nullptr;

// ALTER item k (1 length, 2 angle, 3 torsion) on atoms of one molecule.
std::string alter(int k, const std::string& mol, const std::vector<int>& atoms) {
  std::string s = "menu " + std::to_string(k) + "\n";
  for (int a : atoms) s += "pick main " + mol + " " + std::to_string(a) + "\n";
  return s;
}

void expect_nothing_moved(const ScriptRun& s) {
  const std::vector<Mol> m = mols(s);
  ASSERT_EQ(m.size(), 6u);
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(m[k].natoms(), m[k + 3].natoms());
    for (int a = 1; a <= m[k].natoms(); ++a) {
      EXPECT_EQ(m[k].atom(a).x, m[k + 3].atom(a).x) << m[k].rec["name"] << " " << a;
      EXPECT_EQ(m[k].atom(a).y, m[k + 3].atom(a).y) << m[k].rec["name"] << " " << a;
      EXPECT_EQ(m[k].atom(a).z, m[k + 3].atom(a).z) << m[k].rec["name"] << " " << a;
    }
  }
}

bool has_text_starting(const ScriptRun& s, const std::string& start) {
  for (const std::string& t : s.texts())
    if (t.rfind(start, 0) == 0) return true;
  return false;
}

TEST_F(AlterRefusal, PicksThatMakeNoCoordinateAreRefusedAndMoveNothing) {
  struct Case {
    const char* name;
    std::string script;
    const char* notice;
    // The measure shown before the refusal ("DISTANCE = 0.000 ANGSTROMS"), or the
    // start of one that must not be shown.
    const char* shown;
    const char* not_shown;
  };
  const Case cases[] = {
      {"torsion 1-2-3-2", alter(3, "BUTANE", {1, 2, 3, 2}), "*** This is not a torsion angle ***",
       nullptr, "TORSION ANGLE ="},
      {"torsion 1-2-1-2", alter(3, "BUTANE", {1, 2, 1, 2}), "*** This is not a torsion angle ***",
       nullptr, "TORSION ANGLE ="},
      {"torsion 2-2-3-4", alter(3, "BUTANE", {2, 2, 3, 4}), "*** This is not a torsion angle ***",
       nullptr, "TORSION ANGLE ="},
      {"torsion 1-2-3-1", alter(3, "BUTANE", {1, 2, 3, 1}), "*** This is not a torsion angle ***",
       nullptr, "TORSION ANGLE ="},
      {"angle 1-2-1", alter(2, "BUTANE", {1, 2, 1}), "*** This is not a bond angle ***", nullptr,
       "BOND ANGLE ="},
      {"angle 2-2-3", alter(2, "BUTANE", {2, 2, 3}), "*** This is not a bond angle ***", nullptr,
       "BOND ANGLE ="},
      {"distance 1-1", alter(1, "BUTANE", {1, 1}), "*** These atoms are not bonded ***", nullptr,
       "DISTANCE ="},
      // Through the triple bond the torsion has no planes to measure between.
      {"torsion along a line", alter(3, "BUTYNE", {1, 2, 3, 4}),
       "*** Three of these atoms lie on a line ***", nullptr, "TORSION ANGLE ="},
      {"torsion into a line", alter(3, "BUTYNE", {5, 1, 2, 3}),
       "*** Three of these atoms lie on a line ***", nullptr, "TORSION ANGLE ="},
      {"angle at a clash", alter(2, "CLASH", {1, 2, 3}),
       "*** Two of these atoms lie at one point ***", nullptr, "BOND ANGLE ="},
      {"torsion over a clash", alter(3, "CLASH", {4, 1, 2, 3}),
       "*** Two of these atoms lie at one point ***", nullptr, "TORSION ANGLE ="},
      // The distance is there to read, but no direction to slide along.
      {"length of a clash", alter(1, "CLASH", {2, 3}), "*** These atoms lie at one point ***",
       "DISTANCE = 0.000 ANGSTROMS", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScriptRun s = run(c.script);
    ASSERT_EQ(s.status, 0) << s.stderr_text;
    EXPECT_TRUE(has_text(s, c.notice));
    if (c.shown) {
      EXPECT_TRUE(has_text(s, c.shown));
    }
    if (c.not_shown) {
      EXPECT_FALSE(has_text_starting(s, c.not_shown));
    }
    EXPECT_TRUE(s.of("input").empty()) << "no new value is asked for";
    expect_nothing_moved(s);
    ASSERT_EQ(exits_of(s, "molkit").size(), 1u);
    EXPECT_EQ(exits_of(s, "molkit").at(0)["status"], 0);
    EXPECT_TRUE(s.reports().empty());
  }
}

// After a refusal ALTER waits for the next choice, and that choice works.
TEST_F(AlterRefusal, TheNextChoiceAfterARefusalIsCarriedOut) {
  const ScriptRun s = run(alter(3, "BUTANE", {1, 2, 3, 2}) + alter(3, "BUTYNE", {1, 2, 3, 4}) +
                          alter(3, "BUTANE", {1, 2, 3, 4}) + "type 60\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_TRUE(has_text(s, "*** This is not a torsion angle ***"));
  EXPECT_TRUE(has_text(s, "*** Three of these atoms lie on a line ***"));
  EXPECT_TRUE(has_text(s, "TORSION ANGLE = 180.0 DEGREES"));
  const std::vector<Mol> m = mols(s);
  ASSERT_EQ(m.size(), 6u);
  const Mol& after = m[3];
  EXPECT_NEAR(torsion(after.atom(1), after.atom(2), after.atom(3), after.atom(4)), 60.0, 0.01);
  EXPECT_EQ(exits_of(s, "molkit").at(0)["status"], 0);
  EXPECT_TRUE(s.reports().empty());
}

}  // namespace
}  // namespace molwb::testing
