// The crystal import module in scripted sessions: crystal files in a molecule
// directory, the tolerance prompt, the cell matrix, the bond search against the bond
// parameter table, unfilled valences of isolated atoms, and the physics of real
// structures (the reference data of independent tools, and our own samples).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/molecule_records.h"
#include "support/oracles.h"
#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

// A molecule directory of crystal files for one test.
struct CrystalDir {
  fs::path dir = temp_dir("crystal");
  ~CrystalDir() { fs::remove_all(dir); }
  CrystalDir& file(const std::string& name, const std::string& text) {
    write_file(dir / name, text);
    return *this;
  }
  std::string script(const std::string& body) const {
    return "set molpath " + dir.string() + "\nstart crystal\n" + body;
  }
};

// Bonds as (lower id, higher id) -> bond type.
std::map<std::pair<int, int>, int> bonds_of(const json& mol) {
  std::map<std::pair<int, int>, int> out;
  for (const json& b : mol["bonds"]) {
    int a1 = b["a1"], a2 = b["a2"];
    out[{std::min(a1, a2), std::max(a1, a2)}] = b["type"];
  }
  return out;
}

// One load of NAME.CRY (the only file of the directory) at the typed tolerance.
json load_one(const std::string& name, const std::string& text, const std::string& tolerance,
              ScriptRun* out = nullptr) {
  CrystalDir d;
  d.file(name + ".CRY", text);
  ScriptRun s =
      run_script(d.script("menu 1\ntype " + tolerance + "\ndump mol " + name + "\nmenu -1\n"));
  EXPECT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(exit_of(s, "crystal")["status"], 0);
  json mol = last(s, "mol");
  if (out) *out = std::move(s);
  return mol;
}

// ---------------------------------------------------------------- menu and paths

TEST(CrystalMenu, ListsTheCrystalFilesOfTheMoleculePathAndQuitsOnCancel) {
  CrystalDir d;
  d.file("QUARTZ.CRY", "1 1 1 90 90 90\n").file("A.CRY", "1 1 1 90 90 90\n");
  d.file("B.FRG", "not a crystal\n");
  ScriptRun s = run_script(d.script("menu -1\ndump mols\n"));
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(exit_of(s, "crystal")["status"], 0);
  json menu = last(s, "menu");
  ASSERT_EQ(menu["items"].size(), 2u);
  EXPECT_EQ(menu["items"][0]["text"], "A");
  EXPECT_EQ(menu["items"][1]["text"], "QUARTZ");
  EXPECT_EQ(menu["items"][1]["help"], "MOLS.HLP");
  EXPECT_TRUE(last(s, "mols")["mols"].empty());
  EXPECT_FALSE(has_text(s, "Enter bond length tolerance"));
}

TEST(CrystalMenu, AMoleculePathOnADriveOfTheHostsMappingListsItsCrystals) {
  // The module sees the folder as drive D: of its DOS only through the host's --drives.
  CrystalDir d;
  d.file("QUARTZ.CRY", "4.9 4.9 5.4 90 90 120\n").file("HALITE.CRY", "5.64 5.64 5.64 90 90 90\n");
  const std::string script = "set molpath D:\\\nstart crystal\nmenu -1\n";
  ScriptRun s = run_script(script, "--drives 'C=/;D=" + d.dir.string() + "'");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_FALSE(has_text(s, "*** ERROR: Path to molecules is bad ***"));
  json menu = last(s, "menu");
  ASSERT_EQ(menu["items"].size(), 2u);
  EXPECT_EQ(menu["items"][0]["text"], "HALITE");
  EXPECT_EQ(menu["items"][1]["text"], "QUARTZ");
  EXPECT_EQ(exit_of(s, "crystal")["status"], 0);
  // Without the mapping, D: is no drive at all.
  ScriptRun unmapped = run_script(script);
  EXPECT_TRUE(has_text(unmapped, "*** ERROR: Path to molecules is bad ***"));
}

TEST(CrystalMenu, AnEmptyDirectorySaysSoAndStillRunsTheMenu) {
  CrystalDir d;
  ScriptRun s = run_script(d.script("menu -1\n"));
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_TRUE(has_text(s, "NO CRYSTAL FILES FOUND"));
  EXPECT_FALSE(s.of("pause").empty());
  EXPECT_TRUE(last(s, "menu")["items"].empty());
  EXPECT_EQ(exit_of(s, "crystal")["status"], 0);
}

TEST(CrystalMenu, ABadMoleculePathEndsTheModuleWithItsNotices) {
  ScriptRun s = run_script("set molpath /no/such/molecules\nstart crystal\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_TRUE(has_text(s, "*** ERROR SETTING PATH ***"));
  EXPECT_TRUE(has_text(s, "*** ERROR: Path to molecules is bad ***"));
  EXPECT_TRUE(has_text(s, "Use CONFIGURE SYSTEM to change it"));
  EXPECT_TRUE(s.of("menu").empty());
  EXPECT_EQ(exit_of(s, "crystal")["status"], 0);
}

TEST(CrystalMenu, TwoFilesInOneRunGiveTwoNamedMolecules) {
  CrystalDir d;
  d.file("QUARTZ.CRY", "4.916 4.916 5.4054 90 90 120\nSI 0.4697 0 0\nO 0.4135 0.2669 0.1191\n");
  d.file("SALT.CRY", "5.64 5.64 5.64 90 90 90\nNA 0 0 0\nCL 0.5 0 0\n");
  ScriptRun s = run_script(d.script("menu 1\ntype\nmenu 2\ntype\nmenu -1\ndump mols\n"));
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  json mols = last(s, "mols")["mols"];
  ASSERT_EQ(mols.size(), 2u);
  EXPECT_EQ(mols[0]["name"], "QUARTZ");
  EXPECT_EQ(mols[1]["name"], "SALT");
  for (const json& m : mols) {
    EXPECT_EQ(m["natoms"], 2);
    EXPECT_EQ(m["nbonds"], 1);
    EXPECT_EQ(m["dsp_mode"], 1);
    EXPECT_NE(m["seg"], 0);
  }
}

// ---------------------------------------------------------------- tolerance prompt

TEST(CrystalTolerance, RefusedAnswersAskAgainAndAnEmptyLineIsTheDefault) {
  const std::string file = "10 10 10 90 90 90\nC3 0 0 0\nC3 0.2 0 0\n";
  struct Case {
    std::vector<std::string> typed;
    std::string shown;
  } cases[] = {
      {{""}, "Bond length tolerance: 0.5"},
      {{"abc", "-1", "nan", "0.3"}, "Bond length tolerance: 0.3"},
      {{"   "}, "Bond length tolerance: 0.5"},
  };
  for (const Case& c : cases) {
    CrystalDir d;
    d.file("PAIR.CRY", file);
    std::string body = "menu 1\n";
    for (const std::string& t : c.typed) body += t.empty() ? "type\n" : "type " + t + "\n";
    ScriptRun s = run_script(d.script(body + "menu -1\n"));
    ASSERT_EQ(s.status, 0) << s.stderr_text;
    EXPECT_EQ(count_text(s, "Enter bond length tolerance"), static_cast<int>(c.typed.size()));
    EXPECT_EQ(count_text(s, "(default 0.5, ^Z to exit): "), static_cast<int>(c.typed.size()));
    EXPECT_TRUE(has_text(s, c.shown)) << c.typed.back();
  }
}

TEST(CrystalTolerance, EndOfInputLoadsNothingAndReturnsToTheMenu) {
  CrystalDir d;
  d.file("PAIR.CRY", "10 10 10 90 90 90\nC3 0 0 0\nC3 0.153 0 0\n");
  ScriptRun s = run_script(d.script("menu 1\neof\ndump mols\nmenu 1\ntype\nmenu -1\ndump mols\n"));
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  auto mols = s.of("mols");
  ASSERT_EQ(mols.size(), 2u);
  EXPECT_TRUE(mols[0]["mols"].empty());
  ASSERT_EQ(mols[1]["mols"].size(), 1u);  // the second choice loads it
  EXPECT_EQ(mols[1]["mols"][0]["nbonds"], 1);
}

// ---------------------------------------------------------------- cell and records

TEST(CrystalCell, CubicAndHexagonalCellsPlaceFractionalPositions) {
  struct Case {
    std::string cell;
    double f[3], p[3];
  } cases[] = {
      {"5 5 5 90 90 90", {0.5, 0, 0}, {2.5, 0, 0}},
      {"5 5 5 90 90 90", {0.5, 0.5, 0.5}, {2.5, 2.5, 2.5}},
      {"4 4 6 90 90 120", {0, 0, 1}, {0, 0, 6}},
      {"4 4 6 90 90 120", {0, 1, 0}, {-2, 3.4641016, 0}},
      // monoclinic: c leans towards -a by beta - 90 degrees
      {"3 4 5 90 120 90", {0, 0, 1}, {-2.5, 0, 4.3301270}},
  };
  for (const Case& c : cases) {
    std::ostringstream text;
    text << c.cell << "\nXX " << c.f[0] << " " << c.f[1] << " " << c.f[2] << "\n";
    json mol = load_one("CELL", text.str(), "");
    ASSERT_EQ(mol["natoms"], 1) << c.cell;
    auto atoms = mol_of(mol).atoms;
    EXPECT_NEAR(atoms[0].x, c.p[0], 1e-5) << c.cell;
    EXPECT_NEAR(atoms[0].y, c.p[1], 1e-5) << c.cell;
    EXPECT_NEAR(atoms[0].z, c.p[2], 1e-5) << c.cell;
  }
}

TEST(CrystalRecords, UnknownTypesBecomeDummiesAndAShortRecordEndsTheAtoms) {
  // 'xx' and 'qq' are no atom types; "c3" is C3 once upper-cased; the fourth record
  // has three numbers, so it and everything behind it is ignored.
  ScriptRun s;
  json mol = load_one("MIXED",
                      "10 10 10 90 90 90\nxx 0.1 0.2 0.3\nc3 0.5 0.5 0.5\n"
                      "QQ 0.7 0.7 0.7\nC3 0.2 0.2\nC3 0.9 0.9 0.9\n",
                      "", &s);
  ASSERT_EQ(mol["natoms"], 3 + 4);  // three records and the C3's four valences
  auto atoms = mol_of(mol).atoms;
  EXPECT_EQ(atoms[0].type, "DU");
  EXPECT_NEAR(atoms[0].x, 1.0, 1e-5);
  EXPECT_NEAR(atoms[0].z, 3.0, 1e-5);
  EXPECT_EQ(atoms[1].type, "C3");
  EXPECT_EQ(atoms[2].type, "DU");
  EXPECT_TRUE(has_text(s, "3"));  // the atom counter behind "Atoms: "
  EXPECT_TRUE(has_text(s, "Atoms: 0"));
  // A dummy has no valences; the isolated C3 gets its four.
  EXPECT_EQ(mol_of(mol).neighbours(1).size(), 0u);
  EXPECT_EQ(mol_of(mol).neighbours(3).size(), 0u);
  EXPECT_EQ(mol_of(mol).neighbours(2).size(), 4u);
}

TEST(CrystalRecords, ACoordinateThatIsNoFiniteNumberEndsTheAtoms) {
  // nan and inf read as numbers, and so does 1e39, as a float's infinity; a huge
  // fraction that the cell makes infinite ends them as well.
  for (const char* bad : {"nan 0 0", "0 inf 0", "0 0 -1e39", "4e37 0 0"}) {
    SCOPED_TRACE(bad);
    json mol = load_one(
        "BAD", std::string("10 10 10 90 90 90\nC3 0 0 0\nC3 ") + bad + "\nC3 0.153 0 0\n", "");
    ASSERT_EQ(mol["natoms"], 1 + 4);  // the first C3 and its four valences
    for (const Atom& a : mol_of(mol).atoms)
      EXPECT_TRUE(std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z)) << a.id;
  }
}

TEST(CrystalRecords, AFractionBeyondAHundredCellsEndsTheAtomsAndSaysSo) {
  // [fraction of the second atom, atoms kept, the notice]
  const struct {
    const char* x;
    int kept;
    const char* notice;
  } cases[] = {
      {"1e30", 1, "Atom 2: a fraction beyond +-100; 1 atoms kept"},
      {"-100.5", 1, "Atom 2: a fraction beyond +-100; 1 atoms kept"},
      {"100", 3, nullptr},  // 1000 A from the origin: still a place
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    ScriptRun s;
    json mol = load_one(
        "FAR", std::string("10 10 10 90 90 90\nDU 0 0 0\nDU ") + c.x + " 0 0\nDU 0.5 0 0\n", "",
        &s);
    ASSERT_EQ(mol["natoms"], c.kept);
    if (c.notice) {
      EXPECT_TRUE(has_text(s, c.notice));
    } else {
      EXPECT_NEAR(mol_of(mol).atoms[1].x, 1000.0, 1e-3);
    }
  }
}

TEST(CrystalRecords, AtTheAtomLimitTheRestIsCountedAndTheNoticeSaysWhatWasKept) {
  // Dummies 3 A apart (no bonds): two more than the limit.
  std::string text = "100 100 100 90 90 90\n";
  const int n = 32766 + 2;
  char line[64];
  for (int k = 0; k < n; ++k) {
    std::snprintf(line, sizeof line, "DU %.2f %.2f %.2f\n", 0.03 * (k % 32), 0.03 * (k / 32 % 32),
                  0.03 * (k / 1024));
    text += line;
  }
  CrystalDir d;
  d.file("MANY.CRY", text);
  ScriptRun s = run_script(d.script("menu 1\ntype \ndump mols\nmenu -1\n"));
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_TRUE(has_text(s, "32766 atoms kept, 2 more left: 32766 is the limit"));
  json mols = last(s, "mols");
  ASSERT_FALSE(mols.is_null());
  ASSERT_EQ(mols["mols"].size(), 1u);
  EXPECT_EQ(mols["mols"][0]["natoms"], 32766);
}

TEST(CrystalRecords, ALongTypeWordIsOneWord) {
  // Only four characters take part in the lookup ("CHLO" is no type); the rest of
  // the word must not be taken for a coordinate, and the next record still counts.
  json mol = load_one("LONG", "10 10 10 90 90 90\nCHLORIDEXYZ 0.1 0.2 0.3\nNA 0 0 0\n", "");
  ASSERT_EQ(mol["natoms"], 2);  // neither a dummy nor NA has valences
  auto atoms = mol_of(mol).atoms;
  EXPECT_EQ(atoms[0].type, "DU");
  EXPECT_NEAR(atoms[0].y, 2.0, 1e-5);
  EXPECT_EQ(atoms[1].type, "NA");
}

TEST(CrystalRecords, BadCellConstantsLoadNothing) {
  const char* files[] = {
      "5 5 5 90 90\n",                      // five constants
      "5 5 abc 90 90 90\nC3 0 0 0\n",       // a word among them
      "5 5 5 10 10 170\nC3 0.1 0.1 0.1\n",  // angles that span no volume
      "0 5 5 90 90 90\nC3 0.1 0.1 0.1\n",   // a zero length
  };
  for (const char* f : files) {
    CrystalDir d;
    d.file("BAD.CRY", f);
    ScriptRun s = run_script(d.script("menu 1\ntype\nmenu -1\ndump mols\n"));
    ASSERT_EQ(s.status, 0) << s.stderr_text;
    EXPECT_TRUE(has_text(s, "*** ERROR: unable to read matrix constants ***")) << f;
    EXPECT_TRUE(last(s, "mols")["mols"].empty()) << f;
    EXPECT_EQ(exit_of(s, "crystal")["status"], 0);
  }
}

TEST(CrystalRecords, ACellWithoutAtomsLeavesNoMolecule) {
  // The new molecule is named and then shown; showing a molecule without atoms
  // deletes it, so nothing is left in the store.
  CrystalDir d;
  d.file("EMPTY.CRY", "5 5 5 90 90 90\n");
  ScriptRun s = run_script(d.script("menu 1\ntype\nmenu -1\ndump mols\n"));
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_TRUE(has_text(s, "Atoms: 0"));
  EXPECT_TRUE(last(s, "mols")["mols"].empty());
  EXPECT_TRUE(s.reports().empty());
}

// ---------------------------------------------------------------- traps

TEST(CrystalTraps, WithoutAtomTypesTheLoadStopsWithTrap1) {
  fs::path data = temp_dir("crystal-data");
  fs::copy_file(fs::path(source_dir()) / "data" / "MOLS.HLP", data / "MOLS.HLP");
  CrystalDir d;
  d.file("A.CRY", "5 5 5 90 90 90\nC3 0 0 0\n");
  ScriptRun s = run_script(d.script("menu 1\nmenu -1\ndump mols\n"), "--data " + data.string());
  fs::remove_all(data);
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(s.reports(), std::vector<std::string>{"*** ERROR: trap 1 in load_crystal_file ***"});
  EXPECT_FALSE(has_text(s, "Enter bond length tolerance"));
  EXPECT_TRUE(last(s, "mols")["mols"].empty());
}

TEST(CrystalTraps, AFileThatCannotBeOpenedStopsWithTrap2) {
  // The menu lists the regular file locked.cry as LOCKED.CRY; that name opens the
  // directory of exactly that name first, which no user, root included, reads as text.
  CrystalDir d;
  d.file("locked.cry", "5 5 5 90 90 90\nC3 0 0 0\n");
  fs::create_directory(d.dir / "LOCKED.CRY");
  ScriptRun s = run_script(d.script("menu 1\nmenu -1\ndump mols\n"));
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(s.reports(), std::vector<std::string>{"*** ERROR: trap 2 in load_crystal_file ***"});
  EXPECT_TRUE(last(s, "mols")["mols"].empty());
}

// ---------------------------------------------------------------- bond search

TEST(CrystalBonds, APairIsBondedStrictlyWithinTheToleranceOfItsStandardLength) {
  // C3-C3 has the standard length 1.530 A; the cell is 10 A, so x = 10 f exactly.
  struct Case {
    const char* f;
    const char* tolerance;
    bool bonded;
  } cases[] = {
      {"0.153", "", true},  {"0.202", "", true},   {"0.204", "", false},  {"0.104", "", true},
      {"0.102", "", false}, {"0.153", "0", false}, {"0.17", "0.2", true}, {"0.175", "0.2", false},
  };
  for (const Case& c : cases) {
    json mol = load_one("PAIR", std::string("10 10 10 90 90 90\nC3 0 0 0\nC3 ") + c.f + " 0 0\n",
                        c.tolerance);
    auto bonds = bonds_of(mol);
    EXPECT_EQ(bonds.count({1, 2}), c.bonded ? 1u : 0u) << c.f << " at " << c.tolerance;
    // Isolated C3 atoms get their four unfilled valences each; bonded ones none.
    EXPECT_EQ(mol["natoms"], c.bonded ? 2 : 2 + 8) << c.f;
  }
}

TEST(CrystalBonds, ADifferenceEqualToTheToleranceMakesNoBond) {
  // H-"~" has the standard length 1.000; at 1.5 A the difference is 0.5 exactly
  // (all three numbers are exact in binary).
  json at = load_one("EQUAL", "2 2 2 90 90 90\nH 0 0 0\n~ 0.75 0 0\n", "0.5");
  EXPECT_EQ(bonds_of(at).count({1, 2}), 0u);
  json within = load_one("EQUAL", "2 2 2 90 90 90\nH 0 0 0\n~ 0.75 0 0\n", "0.5000001");
  EXPECT_EQ(bonds_of(within).count({1, 2}), 1u);
}

TEST(CrystalBonds, BondsTakeTheTypeOfTheirPairAndTheLowerIdFirst) {
  // C2=C2 is a double bond in the table (1.331 A); three atoms in a row.
  ScriptRun s;
  json mol =
      load_one("ROW", "10 10 10 90 90 90\nC2 0 0 0\nC2 0.133 0 0\nC2 0.266 0 0\n", "0.1", &s);
  ASSERT_EQ(mol["nbonds"], 2);
  EXPECT_EQ(mol["bonds"][0], json({{"id", 1}, {"a1", 1}, {"a2", 2}, {"type", 2}}));
  EXPECT_EQ(mol["bonds"][1], json({{"id", 2}, {"a1", 2}, {"a2", 3}, {"type", 2}}));
  // Progress: pairs (1, 2), (1, 3), (2, 3); atom 3 shows a blank partner.
  std::vector<std::string> progress;
  for (const json& r : s.of("text"))
    if (r["y"] == 2)
      progress.push_back(std::to_string(r["x"].get<int>()) + ":" + r["text"].get<std::string>());
  std::vector<std::string> expected = {"5:from atom      to atom",
                                       "75:1",
                                       "166:    ",
                                       "166:2",
                                       "166:3",
                                       "75:2",
                                       "166:    ",
                                       "166:3",
                                       "75:3",
                                       "166:    "};
  ASSERT_GE(progress.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(progress.begin(), progress.begin() + expected.size()),
            expected);
  EXPECT_TRUE(has_text(s, "Searching for bonds"));
  EXPECT_TRUE(has_text(s, "Bonds: 0"));
}

// A crystal file of a block of rows of C3 atoms 1.53 A apart along x (the table's
// C3-C3 length), rows 4 A apart: every atom bonds its neighbours in the row only.
std::string chain_crystal(int rows, int per_row) {
  std::ostringstream text;
  text << "100 100 100 90 90 90\n";
  for (int r = 0; r < rows; ++r)
    for (int k = 0; k < per_row; ++k)
      text << "C3 " << 0.0153 * k << " " << 0.04 * (r % 20) << " " << 0.04 * (r / 20) << "\n";
  return text.str();
}

// The progress texts of a run: how many there were at (x, y), and the last one at
// each position (folded runs count and give their last texts).
struct Progress {
  std::map<std::pair<int, int>, int> count;
  std::map<std::pair<int, int>, std::string> last;
};

Progress progress_of(const ScriptRun& s) {
  Progress p;
  for (const json& r : s.records) {
    if (r.value("ev", "") == "text") {
      std::pair<int, int> at{r["x"].get<int>(), r["y"].get<int>()};
      ++p.count[at];
      p.last[at] = r["text"].get<std::string>();
    } else if (r.value("ev", "") == "texts") {
      for (const json& l : r["last"]) p.last[{l["x"].get<int>(), l["y"].get<int>()}] = l["text"];
      p.count[{0, 0}] += r["count"].get<int>();  // folded: the positions are not told
    }
  }
  return p;
}

TEST(CrystalBonds, SmallCrystalsShowEveryPairLargeOnesStepsOfAtomsAndBothEndAlike) {
  struct Case {
    int rows, per_row;
    bool pair_by_pair;
  } cases[] = {{20, 15, true}, {24, 15, false}, {60, 50, false}};
  for (const Case& c : cases) {
    const int n = c.rows * c.per_row;
    SCOPED_TRACE(n);
    ScriptRun s;
    json mol = load_one("CHAIN", chain_crystal(c.rows, c.per_row), "", &s);
    // The bonds: each row's neighbours, in pair order.
    ASSERT_EQ(mol["nbonds"], c.rows * (c.per_row - 1));
    int k = 0;
    for (int r = 0; r < c.rows; ++r)
      for (int a = 1; a < c.per_row; ++a) {
        const int i = r * c.per_row + a;
        EXPECT_EQ(mol["bonds"][k], json({{"id", k + 1}, {"a1", i}, {"a2", i + 1}, {"type", 1}}));
        ++k;
      }
    // Pair by pair, every pair is shown; else the atom counter goes one by one to 300
    // and then in steps of 256, the search shows steps of 256 atoms and the last two
    // atoms' one pair.
    Progress p = progress_of(s);
    int texts = 0;
    for (const auto& [at, count] : p.count) texts += count;
    const int pairs = n * (n - 1) / 2;
    if (c.pair_by_pair)
      EXPECT_GT(texts, pairs);
    else
      EXPECT_LT(texts, 300 + 3 * (n / 256 + 1) + 30);
    // The last texts are those of a scan of every pair: the last atom, a blank
    // partner, and the final bond count.
    EXPECT_EQ(p.last[std::make_pair(75, 2)], std::to_string(n));
    EXPECT_EQ(p.last[std::make_pair(166, 2)], "    ");
    EXPECT_EQ(p.last[std::make_pair(138, 16)], std::to_string(c.rows * (c.per_row - 1)));
    EXPECT_EQ(p.last[std::make_pair(54, 16)], std::to_string(n));  // the atom counter
  }
}

TEST(CrystalValences, AnIsolatedSiliconGetsFourTetrahedralValences) {
  json mol = load_one("SI", "10 10 10 90 90 90\nSI 0.1 0.2 0.3\n", "");
  ASSERT_EQ(mol["natoms"], 5);
  ASSERT_EQ(mol["nbonds"], 4);
  auto atoms = mol_of(mol).atoms;
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(atoms[k].type, "~");
    EXPECT_NEAR(dist(atoms[0], atoms[k]), 1.0, 1e-5);  // the template's unit directions
    EXPECT_EQ(mol["bonds"][k - 1]["a1"], 1);
    EXPECT_EQ(mol["bonds"][k - 1]["a2"], k + 1);
    EXPECT_EQ(mol["bonds"][k - 1]["type"], 1);
    for (int m = k + 1; m <= 4; ++m) EXPECT_NEAR(angle(atoms[k], atoms[0], atoms[m]), 109.47, 0.01);
  }
  // The last valence comes first: the first one, along +X, is appended last.
  EXPECT_NEAR(atoms[4].x - atoms[0].x, 1.0, 1e-5);
  EXPECT_NEAR(atoms[4].y - atoms[0].y, 0.0, 1e-5);
}

// ---------------------------------------------------------------- reference structures

const fs::path kReference = fs::path(MOLWB_SHARED_DATA_DIR) / "crystal";

std::vector<std::string> reference_names() {
  std::vector<std::string> out;
  if (!fs::is_directory(kReference)) return out;
  for (const auto& e : fs::directory_iterator(kReference))
    if (e.path().extension() == ".CRY") out.push_back(e.path().stem().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CrystalReference, CoordinatesAndBondsAgreeWithIndependentTools) {
  ASSERT_TRUE(have_reference(kReference));
  auto names = reference_names();
  ASSERT_FALSE(names.empty()) << "no crystal files in " << kReference;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    json ref = json::parse(read_file(kReference / (name + ".json")));
    // 0.3 A: the table's lengths (Si-O 1.610, Na-Cl 2.680, Fe-S 2.370, S-S 2.048,
    // C-C 1.530, C-H 1.090, ...) then take every pair that the covalent-radius rule
    // takes and nothing else in all of these structures; the bond closest to the
    // edge is benzene's X-ray C-H of 0.86 A, 0.23 A below 1.09.
    json mol = load_one(name, read_file(kReference / (name + ".CRY")), "0.3");
    const int n = static_cast<int>(ref["atoms"].size());
    ASSERT_GE(mol["natoms"].get<int>(), n);
    auto atoms = mol_of(mol).atoms;
    for (int k = 0; k < n; ++k) {
      const json& r = ref["atoms"][k];
      EXPECT_EQ(atoms[k].type, r["type"].get<std::string>()) << "atom " << k + 1;
      EXPECT_NEAR(atoms[k].x, r["cart"][0].get<double>(), 1e-3) << "atom " << k + 1;
      EXPECT_NEAR(atoms[k].y, r["cart"][1].get<double>(), 1e-3) << "atom " << k + 1;
      EXPECT_NEAR(atoms[k].z, r["cart"][2].get<double>(), 1e-3) << "atom " << k + 1;
    }
    std::set<std::pair<int, int>> found, expected;
    for (const auto& [pair, type] : bonds_of(mol))
      if (pair.second <= n) {
        found.insert(pair);
        EXPECT_EQ(type, 1);  // every element pair of the table is a single bond
      }
    for (const json& b : ref["covalent_bonds"]) expected.insert({b[0].get<int>(), b[1].get<int>()});
    EXPECT_EQ(found, expected);
    // Atoms that found no bond in the cell carry unfilled valences, the others none.
    for (int k = 1; k <= n; ++k) {
      auto nb = mol_of(mol).neighbours(k);
      bool isolated = std::none_of(nb.begin(), nb.end(), [&](int j) { return j <= n; });
      for (int j : nb) {
        if (j > n) {
          EXPECT_TRUE(isolated) << "atom " << k;
        }
      }
    }
  }
}

TEST(CrystalReference, EverySiliconOfQuartzHasFourOxygensAt161) {
  fs::path cry = kReference / "QUARTZP1.CRY";
  ASSERT_TRUE(have_reference(cry));
  // The cell and its 26 neighbours, so that the atoms of the middle cell have all
  // their neighbours: the file's records shifted by whole cells.
  std::istringstream in(read_file(cry));
  std::string cell;
  std::getline(in, cell);
  std::vector<std::pair<std::string, std::vector<double>>> records;
  for (std::string t; in >> t;) {
    std::vector<double> f(3);
    in >> f[0] >> f[1] >> f[2];
    records.push_back({t, f});
  }
  std::ostringstream text;
  text << cell << "\n";
  std::vector<int> middle;  // ids of the atoms of the middle cell
  int id = 0;
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j)
      for (int k = -1; k <= 1; ++k)
        for (const auto& [t, f] : records) {
          text << t << " " << f[0] + i << " " << f[1] + j << " " << f[2] + k << "\n";
          ++id;
          if (i == 0 && j == 0 && k == 0) middle.push_back(id);
        }
  json mol = load_one("BLOCK", text.str(), "0.3");
  ASSERT_EQ(mol["natoms"].get<int>() >= id, true);
  auto atoms = mol_of(mol).atoms;
  int silicons = 0;
  for (int a : middle) {
    auto nb = mol_of(mol).neighbours(a);
    const Atom& centre = atoms[a - 1];
    if (centre.type == "SI") {
      ++silicons;
      ASSERT_EQ(nb.size(), 4u) << "Si " << a;
      for (std::size_t p = 0; p < nb.size(); ++p) {
        EXPECT_EQ(atoms[nb[p] - 1].type, "O");
        EXPECT_NEAR(dist(centre, atoms[nb[p] - 1]), 1.61, 0.01);
        for (std::size_t q = p + 1; q < nb.size(); ++q)
          EXPECT_NEAR(angle(atoms[nb[p] - 1], centre, atoms[nb[q] - 1]), 109.5, 1.5);
      }
    } else {
      ASSERT_EQ(nb.size(), 2u) << "O " << a;
      EXPECT_NEAR(angle(atoms[nb[0] - 1], centre, atoms[nb[1] - 1]), 143.7, 1.0);  // Si-O-Si
    }
  }
  EXPECT_EQ(silicons, 3);
}

// ---------------------------------------------------------------- our samples

TEST(CrystalSamples, TheBundledCrystalsGiveTheirKnownBondLengths) {
  // At 0.3 A: at the default 0.5 the Ti...Ti contact of rutile (3.57 A) would pass
  // for a bond against the table's Ti-Ti 3.20 A.
  const fs::path dir = fs::path(source_dir()) / "data" / "crystals";
  struct Case {
    std::string name;
    std::vector<double> lengths;  // every bond between file atoms has one of these
    int bonds;                    // between the atoms of the file, inside the one cell
  } cases[] = {
      {"DIAMOND", {1.5445}, 4 + 3},  // (1/4,1/4,1/4) has its four, the rest one each
      {"HALITE", {2.8201}, 12},
      {"AQUARTZ", {1.605, 1.614}, 7},
      {"RUTILE", {1.949, 1.980}, 5},
  };
  ScriptRun s = run_script("set molpath " + dir.string() +
                           "\nstart crystal\nmenu 1\ntype 0.3\nmenu 2\ntype 0.3\nmenu 3\ntype 0.3\n"
                           "menu 4\ntype 0.3\nmenu -1\ndump mol AQUARTZ\ndump mol DIAMOND\n"
                           "dump mol HALITE\ndump mol RUTILE\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  auto mols = s.of("mol");
  ASSERT_EQ(mols.size(), 4u);
  for (const json& mol : mols) {
    const Case* c = nullptr;
    for (const Case& k : cases)
      if (k.name == mol["name"]) c = &k;
    ASSERT_NE(c, nullptr) << mol["name"];
    SCOPED_TRACE(c->name);
    auto atoms = mol_of(mol).atoms;
    int bonds = 0;
    for (const auto& [pair, type] : bonds_of(mol)) {
      if (atoms[pair.second - 1].type == "~") continue;
      ++bonds;
      double d = dist(atoms[pair.first - 1], atoms[pair.second - 1]);
      EXPECT_TRUE(std::any_of(c->lengths.begin(), c->lengths.end(),
                              [&](double l) { return std::fabs(l - d) < 2e-3; }))
          << pair.first << "-" << pair.second << " at " << d;
    }
    EXPECT_EQ(bonds, c->bonds);
  }
  // Diamond: the atom at (1/4, 1/4, 1/4) is a tetrahedral centre inside the cell.
  for (const json& mol : mols)
    if (mol["name"] == "DIAMOND") {
      auto atoms = mol_of(mol).atoms;
      int centre = 0;
      for (std::size_t k = 0; k < atoms.size(); ++k)
        if (std::fabs(atoms[k].x - 0.8917) < 1e-3 && std::fabs(atoms[k].y - 0.8917) < 1e-3 &&
            std::fabs(atoms[k].z - 0.8917) < 1e-3)
          centre = static_cast<int>(k) + 1;
      ASSERT_NE(centre, 0);
      auto nb = mol_of(mol).neighbours(centre);
      ASSERT_EQ(nb.size(), 4u);
      for (std::size_t p = 0; p < 4; ++p)
        for (std::size_t q = p + 1; q < 4; ++q)
          EXPECT_NEAR(angle(atoms[nb[p] - 1], atoms[centre - 1], atoms[nb[q] - 1]), 109.47, 0.01);
    }
}

}  // namespace
}  // namespace molwb::testing
