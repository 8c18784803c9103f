// The FUSE program (joiner) and the TWIST program (rotor) in scripted sessions, handed
// off from the build module: naphthalene from two benzenes, fuses refused without a
// change, a typed turn measured on the records, the drag handle, and the torsion scan
// of butane with its anti and gauche minima, kept by the host as its profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/build_module_runs.h"
#include "support/molecule_records.h"
#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

class HandOff : public BuildModuleTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(temp_dir("handoff"));
    read_build_menu();
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  // Butane from the C3 atom type (#3), an ethyl and a methyl group, filled with
  // hydrogens: C3 atom 1 carries the methyl (atom 3) and the ethyl (atoms 2, 6).
  static std::string butane() {
    return "start molkit\n" + menu("C3") + "pick main none\n" + menu("ETHYL") + "pick main #3 2\n" +
           menu("METHYL") + "pick main #3 3\n" + menu("ADD_UNF") + "menu 1\nmenu 4\n";
  }
  static inline fs::path* dir_ = nullptr;
};

// The torsion methyl-C1-C2-ethyl's far carbon, found by topology.
double butane_torsion(const Mol& m) {
  auto heavy = [&](int a, int not_this) {
    for (int n : m.neighbours(a))
      if (n != not_this && m.atom(n).type == "C3") return n;
    return 0;
  };
  const int r1 = heavy(1, 2), r2 = heavy(2, 1);
  return torsion(m.atom(r1), m.atom(1), m.atom(2), m.atom(r2));
}

// ---------------------------------------------------------------- joiner

TEST_F(HandOff, FuseOfTwoBenzenesGivesPlanarNaphthalene) {
  // The benzene fragment is molecule #3 in the small window.
  ScriptRun s =
      run(load_data("fragments/BENZENE.FRG") + "start molkit\n" + menu("BENZENE") + menu("FUSE") +
          "pick main BENZENE 1\npick main BENZENE 2\npick small #3 4\npick small #3 5\n"
          "dump mol BENZENE\ndump screen\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  Mol n = mols(s).at(0);
  EXPECT_EQ(n.count_type("CAR"), 10);
  EXPECT_EQ(n.count_type("~"), 8);
  int cc = 0;
  for (auto [a, b] : n.bonds())
    if (n.atom(a).type == "CAR" && n.atom(b).type == "CAR") {
      ++cc;
      EXPECT_EQ(n.bond(a, b), 5);
      EXPECT_NEAR(dist(n.atom(a), n.atom(b)), 1.39, 0.03);
    }
  EXPECT_EQ(cc, 11);
  EXPECT_EQ(n.natoms(), 18);
  EXPECT_EQ(n.nbonds(), 19);
  // The benzene lay in z = 0: every atom of the result does.
  for (const Atom& a : n.atoms) EXPECT_NEAR(a.z, 0.0, 0.01) << a.id;
  for (const Atom& a : n.atoms) {
    if (a.type == "CAR") {
      EXPECT_EQ(n.neighbours(a.id).size(), 3u) << a.id;
    }
  }
  // Fusion atoms have only ring neighbours; no two atoms of the result coincide.
  for (int f : {1, 2})
    for (int x : n.neighbours(f)) EXPECT_EQ(n.atom(x).type, "CAR");
  for (const Atom& a : n.atoms) {
    for (const Atom& b : n.atoms) {
      if (a.id < b.id) {
        EXPECT_GT(dist(a, b), 0.99);
      }
    }
  }
  EXPECT_EQ(exits_of(s, "joiner").at(0)["status"], 0);
  EXPECT_EQ(exits_of(s, "molkit").size(), 2u);
}

TEST_F(HandOff, RefusedFusesChangeNothing) {
  // Benzene with a dummy atom where the fused ring's first new carbon would go.
  write_file(*dir_ / "CROWDED.FRG", molecule_file({{"CAR", -0.95695, 1.01478, 0},
                                                   {"CAR", -1.35730, -0.32135, 0},
                                                   {"CAR", -0.40035, -1.33614, 0},
                                                   {"CAR", 0.95695, -1.01478, 0},
                                                   {"CAR", 1.35730, 0.32135, 0},
                                                   {"CAR", 0.40035, 1.33614, 0},
                                                   {"DU", -2.6, -0.7, 0}},
                                                  {{1, 2, "AROMATIC"},
                                                   {2, 3, "AROMATIC"},
                                                   {3, 4, "AROMATIC"},
                                                   {4, 5, "AROMATIC"},
                                                   {5, 6, "AROMATIC"},
                                                   {6, 1, "AROMATIC"}}));
  struct Case {
    std::string load, mol, picks, message;
  } cases[] = {
      // The fusion bond of naphthalene: its atoms have no valence left.
      {load_data("fragments/NAPHTHAL.FRG"), "NAPHTHAL",
       "pick main NAPHTHAL 4\npick main NAPHTHAL 9\n",
       "Sorry, an atom would have more bonds than valences"},
      {"load " + (*dir_ / "CROWDED.FRG").string() + " main\n", "CROWDED",
       "pick main CROWDED 1\npick main CROWDED 2\n", "Sorry, two atoms would be closer than 0.7 A"},
  };
  for (const Case& c : cases) {
    ScriptRun s = run(
        c.load + "dump mol " + c.mol + "\nstart molkit\n" + menu("BENZENE") + menu("FUSE") +
        c.picks + "pick small #3 1\npick small #3 2\nmenu -1\ndump mol " + c.mol + "\nmenu -1\n");
    ASSERT_EQ(s.status, 0) << c.mol << s.stderr_text;
    EXPECT_EQ(count_text(s, c.message), 1) << c.mol;
    auto m = mols(s);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[1].rec["atoms"], m[0].rec["atoms"]) << c.mol;
    EXPECT_EQ(m[1].rec["bonds"], m[0].rec["bonds"]) << c.mol;
    EXPECT_EQ(exits_of(s, "joiner").at(0)["status"], 0);
  }
}

TEST_F(HandOff, JoinerRefusesPicksOffTheMoleculesAndValencesAndNeedsBoth) {
  ScriptRun s = run(load_data("fragments/BENZENE.FRG") + "dump mol BENZENE\nstart molkit\n" +
                    menu("BENZENE") + menu("FUSE") +
                    "pick main none\npick small #3 1\npick main BENZENE 1\npick main BENZENE 3\n"
                    "pick main BENZENE 1\npick main BENZENE 7\npick small none\npick small #3 1\n"
                    "pick small #3 7\nmenu -1\ndump mol BENZENE\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(count_text(s, "Please pick an atom of the molecule in the main window"), 2);
  EXPECT_EQ(count_text(s, "Sorry, these atoms are not bonded"), 1);
  EXPECT_EQ(count_text(s, "Please pick an atom of the fragment in the small window"), 1);
  EXPECT_EQ(count_text(s, "Sorry, pick bonds between atoms, not unfilled valences"), 1);
  auto m = mols(s);
  EXPECT_EQ(m.at(1).rec["atoms"], m.at(0).rec["atoms"]);

  s = run(load_data("fragments/BENZENE.FRG") + "start joiner\nstart joiner\n");
  EXPECT_EQ(count_text(s, "No fragment in small window"), 2);
  s = run("start joiner\n");
  EXPECT_EQ(count_text(s, "No molecule in main window"), 1);
}

// ---------------------------------------------------------------- rotor

TEST_F(HandOff, TypedTurnOfButanesCentralBondReadsOnTheRecords) {
  ScriptRun s = run(butane() + "dump mol #3\n" + menu("TWIST") +
                    "pick main #3 1\npick main #3 2\nmenu 1\ntype sixty\ntype\nmenu 1\ntype 60\n"
                    "dump mol #3\nmenu 5\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(count_text(s, "*** UNABLE TO INTERPRET THE NUMBER YOU TYPED ***"), 1);
  auto m = mols(s);
  ASSERT_EQ(m.size(), 2u);
  const Mol &before = m[0], &after = m[1];
  ASSERT_EQ(before.natoms(), 14);
  EXPECT_NEAR(turn(butane_torsion(before), butane_torsion(after)), 60.0, 0.01);
  // One side stayed, and every bond kept its length.
  int moved = 0;
  for (const Atom& a : before.atoms) moved += dist(a, after.atom(a.id)) > 1e-4 ? 1 : 0;
  EXPECT_EQ(moved, 6);  // the far carbon and five hydrogens: the ethyl's side less atom 2
  for (auto [a, b] : before.bonds())
    EXPECT_NEAR(dist(after.atom(a), after.atom(b)), dist(before.atom(a), before.atom(b)), 1e-4);
  EXPECT_EQ(exits_of(s, "rotor").at(0)["status"], 0);
}

TEST_F(HandOff, ScanOfButaneHasItsMinimumAntiAndTwoGaucheMinima) {
  // A rigid scan of the built geometry would meet clashes of its idealised hydrogens:
  // the molecule is optimised first (rotor started as a module, on the shown molecule).
  const fs::path start = *dir_ / "butane.sdf";
  const std::string session = "--session " + (*dir_ / "scan.ses").string();
  ScriptRun s =
      run(butane() + "menu -1\nstart optimize\nsave #3 " + start.string() + "\nstart rotor\n" +
              "pick main #3 1\npick main #3 2\nmenu 2\ndump screen\ndump profile\nmenu 3\n"
              "dump mol #3\npress main #3 15 +\nhold 5\nrelease\ndump mol #3\nmenu 5\n"
              "dump screen\n",
          session);
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  std::vector<std::pair<double, double>> profile;
  for (const std::string& t : s.texts()) {
    double phi = 0, e = 0;
    if (std::sscanf(t.c_str(), "SCAN %lf DEG ENERGY %lf", &phi, &e) == 2)
      profile.push_back({phi, e});
  }
  ASSERT_EQ(profile.size(), 36u);
  EXPECT_EQ(profile.front().first, -180.0);
  EXPECT_EQ(profile.back().first, 170.0);
  std::vector<double> minima;
  for (std::size_t k = 0; k < 36; ++k)
    if (profile[k].second < profile[(k + 35) % 36].second &&
        profile[k].second < profile[(k + 1) % 36].second)
      minima.push_back(profile[k].first);
  ASSERT_EQ(minima.size(), 3u);
  EXPECT_EQ(minima[0], -180.0);  // anti, the lowest
  EXPECT_GE(minima[1], -90.0);
  EXPECT_LE(minima[1], -50.0);
  EXPECT_GE(minima[2], 50.0);
  EXPECT_LE(minima[2], 90.0);
  const auto lowest = std::min_element(profile.begin(), profile.end(),
                                       [](auto& p, auto& q) { return p.second < q.second; });
  EXPECT_EQ(lowest->first, -180.0);
  // The host keeps the profile the scan handed it, the same 36 points the message
  // lines gave; the small window is left to the molecules.
  const json kept = s.of("profile").at(0);
  EXPECT_EQ(kept["x_label"], "torsion / deg");
  EXPECT_EQ(kept["y_label"], "energy / kcal/mol");
  ASSERT_EQ(kept["points"].size(), 36u);
  for (std::size_t k = 0; k < 36; ++k) {
    EXPECT_EQ(kept["points"][k][0].get<double>(), profile[k].first);
    EXPECT_NEAR(kept["points"][k][1].get<double>(), profile[k].second, 1e-3);
  }
  const auto low = std::min_element(kept["points"].begin(), kept["points"].end(),
                                    [](auto& p, auto& q) { return p[1] < q[1]; });
  EXPECT_NEAR(std::fabs((*low)[0].get<double>()), 180.0, 10.0);
  EXPECT_TRUE(s.of("screen").at(0)["small"].empty());
  // A host started again on the session file, rotor long ended, still has it.
  ScriptRun again = run_script("dump profile\n", session);
  ASSERT_EQ(again.status, 0) << again.stderr_text;
  EXPECT_EQ(again.of("profile").at(0), kept);
  // GO TO MIN sets the anti torsion; six held events of '+' turn it 30 degrees back.
  auto m = mols(s);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_NEAR(std::fabs(butane_torsion(m[0])), 180.0, 0.01);
  EXPECT_NEAR(butane_torsion(m[1]), 150.0, 0.01);
  // Each energy is MMFF94's, as RDKit computes it for the same rigid turn of the
  // optimised molecule.
  if (std::system("/usr/bin/python3 -c 'import rdkit' > /dev/null 2>&1") == 0) {
    const Mol& b = m[0];
    int r1 = 0, r2 = 0;
    for (int n : b.neighbours(1))
      if (n != 2 && b.atom(n).type == "C3") r1 = n;
    for (int n : b.neighbours(2))
      if (n != 1 && b.atom(n).type == "C3") r2 = n;
    const std::string cmd = "/usr/bin/python3 " + source_dir() +
                            "/tests/siblings/mmff_reference.py scan " + start.string() + " " +
                            std::to_string(r1) + " 1 2 " + std::to_string(r2);
    std::vector<double> rdkit;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char line[128];
      while (std::fgets(line, sizeof line, p)) rdkit.push_back(std::atof(line));
      pclose(p);
    }
    ASSERT_EQ(rdkit.size(), profile.size());
    for (std::size_t k = 0; k < profile.size(); ++k)
      EXPECT_NEAR(profile[k].second, rdkit[k], 0.1) << profile[k].first;
  }
}

TEST_F(HandOff, RotorRefusesRingBondsAndPicksOffTheMolecule) {
  ScriptRun s =
      run(load_data("fragments/BENZENE.FRG") + "dump mol BENZENE\nstart molkit\n" + menu("TWIST") +
          "pick main none\npick main BENZENE 1\npick main BENZENE 2\nmenu -1\n"
          "dump mol BENZENE\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(count_text(s, "Please pick an atom of the molecule in the main window"), 1);
  EXPECT_EQ(count_text(s, "Sorry, this bond is in a ring"), 1);
  auto m = mols(s);
  EXPECT_EQ(m.at(1).rec["atoms"], m.at(0).rec["atoms"]);
  EXPECT_EQ(exits_of(s, "rotor").at(0)["status"], 0);
}

}  // namespace
}  // namespace molwb::testing
