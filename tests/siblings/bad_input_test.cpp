// What the four programs (filler, joiner, rotor, optimize) do with input they cannot
// take: a molecule of 32767 atoms, the most 16-bit ids allow, that anything added would
// overflow and that is too large for a force field; an empty main window; picks off the
// molecule and words where a number is asked for. Each is refused with a message and
// changes nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "support/build_module_runs.h"
#include "support/molecule_records.h"
#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

const char* const kTooManyAtoms = "Sorry, the molecule would have more than 32767 atoms";
const char* const kTooLarge = "Sorry, the force field takes molecules of at most 1000 atoms";

// Benzene (atoms 1-12, valences 7-12) and 6551 carbons with four unfilled valences each
// (atom 13 and its valences 14-17 first), three angstrom apart: 32767 atoms.
std::string largest_molecule() {
  std::string atoms, bonds;
  char line[96];
  int na = 0, nb = 0;
  const auto atom = [&](const char* type, double x, double y, double z) {
    std::snprintf(line, sizeof line, "%5d %-4s %9.5f%9.5f%9.5f\n", ++na, type, x, y, z);
    atoms += line;
    return na;
  };
  const auto bond = [&](int a, int b, const char* type) {
    std::snprintf(line, sizeof line, "%5d %5d %5d  %s\n", ++nb, a, b, type);
    bonds += line;
  };
  const double ring[6][2] = {{-0.95695, 1.01478}, {-1.35730, -0.32135}, {-0.40035, -1.33614},
                             {0.95695, -1.01478}, {1.35730, 0.32135},   {0.40035, 1.33614}};
  for (const auto& p : ring) atom("CAR", p[0], p[1], 0.0);
  for (int k = 0; k < 6; ++k) bond(k + 1, (k + 1) % 6 + 1, "AROMATIC");
  for (int k = 0; k < 6; ++k)
    bond(k + 1, atom("~", ring[k][0] * 1.7, ring[k][1] * 1.7, 0.0), "SINGLE");
  const double tet[4][3] = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
  for (int k = 0; na < 32767; ++k) {
    const double x = 3.0 * (k % 40), y = 3.0 * (k / 40 % 40), z = 5.0 + 3.0 * (k / 1600);
    const int c = atom("C3", x, y, z);
    for (const auto& t : tet)
      bond(c, atom("~", x + 0.577 * t[0], y + 0.577 * t[1], z + 0.577 * t[2]), "SINGLE");
  }
  std::snprintf(line, sizeof line, "%5d        %5d  largest\n", na, nb);
  return line + atoms + bonds;
}

class BadInput : public BuildModuleTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(temp_dir("badinput"));
    write_file(*dir_ / "LARGEST.FRG", largest_molecule());
    read_build_menu();
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  static std::string load_largest() {
    return "load " + (*dir_ / "LARGEST.FRG").string() + " main\nsave LARGEST " +
           (*dir_ / "before.frg").string() + "\n";
  }
  static inline fs::path* dir_ = nullptr;
};

TEST_F(BadInput, TheLargestMoleculeIsRefusedWhereItWouldGrowOrMeetAForceField) {
  struct Case {
    std::string program, script;
    std::map<std::string, int> messages;
  } cases[] = {
      // C3 chosen (item 10) on one valence, then on all of them; then hydrogens, which
      // add no atom, would be let in, so the program ends first.
      {"filler",
       "start filler\nmenu 10\npick main LARGEST 7\nmenu 2\nmenu 4\n",
       {{kTooManyAtoms, 2}}},
      // The benzene fragment fused onto the benzene ring would bring four carbons.
      {"joiner",
       "start molkit\n" + menu("BENZENE") + menu("FUSE") +
           "pick main LARGEST 1\npick main LARGEST 2\npick small #3 4\npick small #3 5\nmenu -1\n"
           "menu -1\n",
       {{kTooManyAtoms, 1}}},
      // The scan needs the force field; a typed angle that is no number is asked again.
      {"rotor",
       "start rotor\npick main LARGEST 13\npick main LARGEST 14\nmenu 2\nmenu 3\nmenu 1\n"
       "type thirty\neof\nmenu 5\n",
       {{kTooLarge, 2}, {"*** UNABLE TO INTERPRET THE NUMBER YOU TYPED ***", 1}}},
      {"optimize", "start optimize\n", {{kTooLarge, 1}}},
  };
  for (const Case& c : cases) {
    // The molecule as SAVE writes it, every atom, type, coordinate and bond, before and
    // after (a dump of 32767 atoms costs the test more than the programs take).
    ScriptRun s =
        run(load_largest() + c.script + "save LARGEST " + (*dir_ / "after.frg").string() + "\n");
    ASSERT_EQ(s.status, 0) << c.program << s.stderr_text;
    for (const auto& [text, n] : c.messages) EXPECT_EQ(count_text(s, text), n) << c.program << text;
    const std::string before = read_file(*dir_ / "before.frg"),
                      after = read_file(*dir_ / "after.frg");
    EXPECT_EQ(before.substr(0, before.find('\n')), "32767        26216  LARGEST");
    EXPECT_TRUE(after == before) << c.program;
    EXPECT_EQ(exits_of(s, c.program).at(0)["status"], 0) << c.program;
    EXPECT_TRUE(s.reports().empty()) << c.program;
  }
}

TEST_F(BadInput, HydrogensFillTheLargestMoleculeWhichAddsNoAtomAndGoBack) {
  // Each valence's one neighbour comes from one walk of the bonds, not a search of
  // all 26216 bonds for each of the 26210 valences (which never ended).
  const fs::path filled = *dir_ / "filled.frg", back = *dir_ / "back.frg";
  ScriptRun s =
      run(load_largest() + "start filler\nmenu 1\nmenu 4\nsave LARGEST " + filled.string() +
          "\nstart filler\nmenu 3\nmenu 4\nsave LARGEST " + back.string() + "\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(count_text(s, "26210 unfilled valences filled"), 1);
  EXPECT_EQ(count_text(s, "26210 hydrogens made unfilled valences"), 1);
  // Atom lines of the file carry the type in columns 7 to 10.
  const auto count = [](const std::string& text, std::string type) {
    type.resize(4, ' ');
    int n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      n += line.size() > 11 && line.compare(6, 5, type + " ") == 0 ? 1 : 0;
    return n;
  };
  EXPECT_EQ(count(read_file(filled), "H"), 26210);
  EXPECT_EQ(count(read_file(back), "~"), 26210);
}

TEST_F(BadInput, EveryProgramSaysSoOfAnEmptyMainWindowAndEnds) {
  for (const char* program : {"filler", "joiner", "rotor", "optimize"}) {
    ScriptRun s = run(std::string("start ") + program + "\ndump mols\n");
    ASSERT_EQ(s.status, 0) << program << s.stderr_text;
    EXPECT_EQ(count_text(s, "No molecule in main window"), 1) << program;
    EXPECT_EQ(exits_of(s, program).at(0)["status"], 0) << program;
    EXPECT_TRUE(s.of("mols").at(0)["mols"].empty()) << program;
  }
}

TEST_F(BadInput, RotorAsksAgainForPicksOffTheMoleculeAndForWordsAsAngles) {
  // Ethylbenzene's side-chain bond: atoms 1 (C3) and 2 (CAR) of the group file.
  ScriptRun s = run("load " + source_dir() + "/data/groups/BENZYL.GRP main\nload " + source_dir() +
                    "/data/groups/METHYL.GRP small\ndump mol BENZYL\nstart rotor\n"
                    "pick main none\npick small METHYL 1\npick main BENZYL 1\npick main BENZYL 2\n"
                    "menu 1\ntype sixty degrees\ntype 1e999\ntype\nmenu 5\ndump mol BENZYL\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(count_text(s, "Please pick an atom of the molecule in the main window"), 2);
  EXPECT_EQ(count_text(s, "*** UNABLE TO INTERPRET THE NUMBER YOU TYPED ***"), 2);
  auto m = mols(s);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[1].rec["atoms"], m[0].rec["atoms"]);
  EXPECT_EQ(exits_of(s, "rotor").at(0)["status"], 0);
}

}  // namespace
}  // namespace molwb::testing
