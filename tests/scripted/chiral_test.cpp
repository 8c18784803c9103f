// The chirality module in scripted sessions: molecules of known configuration
// (tests/fixtures/chiral, written by tools/gen_chiral_fixtures.py) are labelled R or
// S beside their centres, INVERT MOLECULE turns every label and INVERT ATOM one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) {
  return (fs::path(source_dir()) / "tests/fixtures/chiral" / name).string();
}

std::string data_file(const std::string& name) {
  return (fs::path(source_dir()) / "data" / name).string();
}

// The R/S labels of one labels record, by atom id.
std::map<int, std::string> centre_labels(const json& rec) {
  std::map<int, std::string> out;
  for (const json& l : rec["labels"]) {
    std::string t = l["text"];
    if (t == "R" || t == "S") out[l["point"].get<int>() + 1] = t;
  }
  return out;
}

std::map<int, std::string> flipped(std::map<int, std::string> m) {
  for (auto& [atom, label] : m) label = label == "R" ? "S" : "R";
  return m;
}

struct Xyz {
  double x, y, z;
};

Xyz atom_xyz(const json& mol, int id) {
  const json& a = mol["atoms"].at(id - 1);
  return {a["x"].get<double>(), a["y"].get<double>(), a["z"].get<double>()};
}

double dist(Xyz a, Xyz b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                   (a.z - b.z) * (a.z - b.z));
}

// Bond lengths keyed by the (smaller, larger) atom ids: the bond order may change.
std::map<std::pair<int, int>, double> bond_lengths(const json& mol) {
  std::map<std::pair<int, int>, double> out;
  for (const json& b : mol["bonds"]) {
    int a1 = b["a1"], a2 = b["a2"];
    out[{std::min(a1, a2), std::max(a1, a2)}] = dist(atom_xyz(mol, a1), atom_xyz(mol, a2));
  }
  return out;
}

void expect_same_bonds(const json& before, const json& after) {
  auto b = bond_lengths(before), a = bond_lengths(after);
  ASSERT_EQ(a.size(), b.size());
  for (const auto& [pair, len] : b) {
    ASSERT_TRUE(a.count(pair)) << pair.first << "-" << pair.second;
    EXPECT_NEAR(a[pair], len, 1e-4) << pair.first << "-" << pair.second;
  }
}

void expect_display_follows_atoms(const json& mol) {
  for (const json& a : mol["atoms"]) {
    ASSERT_TRUE(a.contains("dsp")) << a["id"];
    EXPECT_EQ(a["dsp"][0], static_cast<int>(std::trunc(a["x"].get<float>() * 400.0))) << a["id"];
    EXPECT_EQ(a["dsp"][2], static_cast<int>(std::trunc(a["z"].get<float>() * 400.0))) << a["id"];
  }
}

// ---------------------------------------------------------------- labels

struct Known {
  const char* file;
  const char* mol;
  std::map<int, std::string> labels;
  const char* why;
};

TEST(ChiralLabels, KnownConfigurationsAndTheirMirrorImages) {
  const Known cases[] = {
      {"RCHBRCLF.FRG", "RCHBRCLF", {{1, "R"}}, "Br > Cl > F clockwise with H away"},
      {"SCHBRCLF.FRG", "SCHBRCLF", {{1, "S"}}, "the mirror image"},
      {"LALANINE.FRG", "LALANINE", {{1, "S"}}, "L-alanine's alpha carbon: N > COOH > CH3 > H"},
      {"ETMEAMIN.FRG", "ETMEAMIN", {{1, "R"}}, "a pyramidal N: the lone pair ranks last"},
      {"HEXANOL.FRG", "HEXANOL", {{1, "S"}}, "propyl beats ethyl only two bonds out"},
      {"MESODIOL.FRG", "MESODIOL", {{1, "R"}, {3, "S"}}, "meso butane-2,3-diol"},
      {"RRDIOL.FRG", "RRDIOL", {{1, "R"}, {3, "R"}}, "(2R,3R)-butane-2,3-diol"},
  };
  for (const Known& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.why);
    const std::string m = c.mol;
    ScriptRun s = run_script("load " + fixture(c.file) + "\nstart chiral\ndump labels " + m +
                             "\ndump mol " + m + "\nmenu 1\ndump labels " + m + "\ndump mol " + m +
                             "\nmenu 1\ndump labels " + m + "\ndump mol " + m + "\nmenu -1\n");
    ASSERT_EQ(s.status, 0) << s.stderr_text;
    EXPECT_EQ(exit_of(s, "chiral")["status"], 0);
    auto labels = s.of("labels");
    auto mols = s.of("mol");
    ASSERT_EQ(labels.size(), 3u);
    ASSERT_EQ(mols.size(), 3u);
    EXPECT_EQ(centre_labels(labels[0]), c.labels);
    // Only the centres are labelled, each in its atom's colour.
    EXPECT_EQ(labels[0]["labels"].size(), c.labels.size());
    for (const json& l : labels[0]["labels"])
      EXPECT_EQ(l["color"], mols[0]["atoms"][l["point"].get<int>()]["color"]);
    const std::string found = std::to_string(c.labels.size()) + " chiral centers found";
    EXPECT_EQ(count_text(s, found), 3);

    // The mirror image: every label turns; a second inversion gives the molecule back.
    EXPECT_EQ(centre_labels(labels[1]), flipped(c.labels));
    EXPECT_EQ(centre_labels(labels[2]), c.labels);
    for (std::size_t i = 0; i < mols[0]["atoms"].size(); ++i) {
      EXPECT_EQ(mols[1]["atoms"][i]["x"].get<float>(), -mols[0]["atoms"][i]["x"].get<float>());
      EXPECT_EQ(mols[2]["atoms"][i]["x"], mols[0]["atoms"][i]["x"]);
      EXPECT_EQ(mols[2]["atoms"][i]["y"], mols[0]["atoms"][i]["y"]);
      EXPECT_EQ(mols[2]["atoms"][i]["z"], mols[0]["atoms"][i]["z"]);
    }
    expect_same_bonds(mols[0], mols[1]);
    expect_display_follows_atoms(mols[1]);
  }
}

TEST(ChiralLabels, EqualSubstituentsMakeNoCentre) {
  // Pentan-3-ol: two ethyls equal all the way out; cyclohexane (with unfilled
  // valences) and the ethyl group: CH2 and CH3 carry equal substituents at once.
  for (std::string file : {fixture("PENTANOL.FRG"), data_file("fragments/CYCLOHEX.FRG"),
                           data_file("groups/ETHYL.GRP")}) {
    SCOPED_TRACE(file);
    std::string name = fs::path(file).stem().string();
    ScriptRun s = run_script("load " + file + "\nstart chiral\ndump labels " + name +
                             "\nmenu 1\ndump labels " + name + "\nmenu -1\n");
    ASSERT_EQ(s.status, 0) << s.stderr_text;
    EXPECT_EQ(exit_of(s, "chiral")["status"], 0);
    EXPECT_EQ(count_text(s, "No chiral centers found"), 1);  // not again after the inversion
    for (const json& l : s.of("labels")) {
      EXPECT_TRUE(centre_labels(l).empty());
      EXPECT_FALSE(l["labels"].empty());  // the atom type labels stay
    }
    EXPECT_TRUE(s.reports().empty());
  }
}

TEST(ChiralLabels, SixteenCentresAcrossBlocksAllTurnOnInversion) {
  // 80 atoms: three atom blocks and two display blocks; the centre arrays grow
  // after the 15th centre.
  ScriptRun s = run_script("load " + fixture("SIXTEEN.FRG") +
                           "\nstart chiral\ndump labels SIXTEEN\nmenu 1\ndump labels SIXTEEN\ndump "
                           "mol SIXTEEN\nmenu -1\ndump labels SIXTEEN\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  auto labels = s.of("labels");
  ASSERT_EQ(labels.size(), 3u);
  std::map<int, std::string> want;
  for (int i = 0; i < 16; ++i) want[5 * i + 1] = i % 2 == 0 ? "R" : "S";
  EXPECT_EQ(centre_labels(labels[0]), want);
  EXPECT_EQ(centre_labels(labels[1]), flipped(want));
  EXPECT_EQ(count_text(s, "16 chiral centers found"), 2);
  expect_display_follows_atoms(s.of("mol").at(0));
  // Leaving the menu shows the molecule again with its atom type labels.
  EXPECT_TRUE(centre_labels(labels[2]).empty());
  EXPECT_EQ(labels[2]["labels"].size(), 80u);
  EXPECT_EQ(exit_of(s, "chiral")["status"], 0);
}

TEST(ChiralLabels, ATreeBeyondEighteenNodesAnAtomRefusesThatCentreOnly) {
  // Adamantane's bridgeheads carry three equal cage branches: ranking them needs more
  // than the 18 tree nodes per atom that the search may use. Each bridgehead is
  // refused with the message and the scan goes on; the digraph ranker finds the
  // branches equal, so no centre is labelled and the module stays up.
  ScriptRun s = run_script("load " + data_file("fragments/ADAMANTN.FRG") +
                           "\nstart chiral\ndump labels ADAMANTN\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(exit_of(s, "chiral")["status"], 0);
  auto reports = s.reports();
  ASSERT_EQ(reports.size(), 4u);  // one for each bridgehead
  for (const std::string& r : reports) EXPECT_EQ(r, "* Molecule too complex");
  EXPECT_EQ(count_text(s, "No chiral centers found"), 1);
  for (const json& labels : s.of("labels")) {
    EXPECT_TRUE(centre_labels(labels).empty());
    EXPECT_EQ(labels["labels"].size(), 26u);
  }
}

TEST(ChiralStart, WithoutMoleculesOrOnCancelTheModuleEndsAtOnce) {
  // Before any molecule was loaded, and after the last one was deleted.
  for (std::string script : {std::string("start chiral\n"),
                             "load " + fixture("RCHBRCLF.FRG") +
                                 "\nstart delmol\npick main RCHBRCLF 1\nstart chiral\n"}) {
    ScriptRun none = run_script(script);
    ASSERT_EQ(none.status, 0) << none.stderr_text;
    EXPECT_EQ(count_text(none, "No Molecules Available"), 1);
    EXPECT_EQ(exit_of(none, "chiral")["status"], 0);
    EXPECT_TRUE(none.reports().empty());
  }

  // Two molecules in the main window: the module asks, and cancel ends it quietly.
  ScriptRun cancel = run_script("load " + fixture("RCHBRCLF.FRG") + "\nload " +
                                fixture("SCHBRCLF.FRG") + "\nstart chiral\nmenu -1\n");
  ASSERT_EQ(cancel.status, 0) << cancel.stderr_text;
  EXPECT_EQ(count_text(cancel, "Pick chiral molecule"), 1);
  EXPECT_EQ(count_text(cancel, "No Molecules Available"), 0);
  EXPECT_EQ(exit_of(cancel, "chiral")["status"], 0);

  // Picking one of them labels that one only.
  ScriptRun pick =
      run_script("load " + fixture("RCHBRCLF.FRG") + "\nload " + fixture("SCHBRCLF.FRG") +
                 "\nstart chiral\npick main SCHBRCLF 2\ndump labels SCHBRCLF\ndump "
                 "labels RCHBRCLF\nmenu -1\n");
  ASSERT_EQ(pick.status, 0) << pick.stderr_text;
  auto labels = pick.of("labels");
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(centre_labels(labels[0]), (std::map<int, std::string>{{1, "S"}}));
  EXPECT_TRUE(centre_labels(labels[1]).empty());
}

// Host memory too small for the tree of a 1500-atom chain: the module says that no
// centre was labelled, rather than ending without a word.
TEST(ChiralStart, WithoutRoomForItsTreeTheModuleSaysNoCentreWasLabelled) {
  ScriptRun s = run_script(
      "start dspmod\nmenu 1\ntype name BIG\ntype chain 1500 C3 1.5\ntype end\nmenu -1\n"
      "start chiral\ndump labels BIG\n",
      "--memory 524288");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(count_text(s, "Not enough host memory: no chiral centers were labelled"), 1);
  EXPECT_EQ(s.reports(),
            std::vector<std::string>{"Not enough host memory: no chiral centers were labelled"});
  EXPECT_EQ(exit_of(s, "chiral")["status"], 0);
  EXPECT_TRUE(centre_labels(last(s, "labels")).empty());
}

// ---------------------------------------------------------------- INVERT ATOM

TEST(InvertAtom, OneCentreTurnsAndEveryBondKeepsItsLength) {
  // Meso (2R,3S) butane-2,3-diol: inverting C2 gives (2S,3S); C3 keeps its label.
  ScriptRun s = run_script("load " + fixture("MESODIOL.FRG") +
                           "\nstart chiral\ndump mol MESODIOL\nmenu 2\npick main MESODIOL 1\ndump "
                           "labels MESODIOL\ndump mol MESODIOL\nmenu -1\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(exit_of(s, "chiral")["status"], 0);
  auto mols = s.of("mol");
  ASSERT_EQ(mols.size(), 2u);
  EXPECT_EQ(centre_labels(s.of("labels").at(0)), (std::map<int, std::string>{{1, "S"}, {3, "S"}}));
  expect_same_bonds(mols[0], mols[1]);
  EXPECT_EQ(mols[1]["natoms"], mols[0]["natoms"]);
  // The two smallest groups (H 5 and OH 2+6) exchanged places; the C3 side and the
  // methyl stayed.
  EXPECT_NEAR(dist(atom_xyz(mols[1], 5), atom_xyz(mols[0], 2)), 1.43 - 1.09, 2e-3);
  for (int id : {3, 4, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})
    EXPECT_LT(dist(atom_xyz(mols[1], id), atom_xyz(mols[0], id)), 1e-6) << id;
  EXPECT_GT(dist(atom_xyz(mols[1], 2), atom_xyz(mols[0], 2)), 1.0);
  expect_display_follows_atoms(mols[1]);
  EXPECT_TRUE(s.of("labels").at(0)["markers"].empty());  // the pick mark is taken off
}

TEST(InvertAtom, APyramidalNitrogenTurnsThroughALonePairDummy) {
  ScriptRun s = run_script("load " + fixture("ETMEAMIN.FRG") +
                           "\nstart chiral\ndump mol ETMEAMIN\nmenu 2\npick main ETMEAMIN 1\ndump "
                           "labels ETMEAMIN\ndump mol ETMEAMIN\nmenu -1\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  auto mols = s.of("mol");
  ASSERT_EQ(mols.size(), 2u);
  EXPECT_EQ(centre_labels(s.of("labels").at(0)), (std::map<int, std::string>{{1, "S"}}));
  // The dummy is gone again and the nitrogen has its own type.
  EXPECT_EQ(mols[1]["natoms"], mols[0]["natoms"]);
  EXPECT_EQ(mols[1]["nbonds"], mols[0]["nbonds"]);
  EXPECT_EQ(mols[1]["atoms"][0]["type"], "N3");
  for (const json& a : mols[1]["atoms"]) EXPECT_NE(a["type"], "LP");
  expect_same_bonds(mols[0], mols[1]);
  // The nitrogen's three bonds now point to the other side: the lone pair moved.
  double z = 0;
  for (int id : {2, 3, 4}) z += atom_xyz(mols[1], id).z;
  EXPECT_LT(z, 0.0);
}

TEST(InvertAtom, ARingAtomExchangesItsTwoOpenValencesAndTheRingStays) {
  ScriptRun s = run_script("load " + data_file("fragments/CYCLOHEX.FRG") +
                           "\nstart chiral\ndump mol CYCLOHEX\nmenu 2\npick main CYCLOHEX 1\ndump "
                           "mol CYCLOHEX\nmenu -1\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  auto mols = s.of("mol");
  ASSERT_EQ(mols.size(), 2u);
  std::vector<int> subst;  // the atoms bonded to atom 1 that are not ring carbons
  for (const json& b : mols[0]["bonds"]) {
    int a1 = b["a1"], a2 = b["a2"];
    int other = a1 == 1 ? a2 : a2 == 1 ? a1 : 0;
    if (other && mols[0]["atoms"][other - 1]["type"] == "~") subst.push_back(other);
  }
  ASSERT_EQ(subst.size(), 2u);
  EXPECT_LT(dist(atom_xyz(mols[1], subst[0]), atom_xyz(mols[0], subst[1])), 1e-4);
  EXPECT_LT(dist(atom_xyz(mols[1], subst[1]), atom_xyz(mols[0], subst[0])), 1e-4);
  for (const json& a : mols[0]["atoms"]) {
    int id = a["id"];
    if (id == subst[0] || id == subst[1]) continue;
    EXPECT_LT(dist(atom_xyz(mols[1], id), atom_xyz(mols[0], id)), 1e-6) << id;
  }
  expect_same_bonds(mols[0], mols[1]);
}

TEST(InvertAtom, RefusalsLeaveTheMoleculeAsItWas) {
  fs::path dir = temp_dir("chiral");
  // A tetrahedral carbon with two bonds only.
  write_file(dir / "CCL2.FRG",
             "    3            2   CCL2\n    1 C3     0.0      0.0      0.0\n"
             "    2 CL     1.77     0.0      0.0\n    3 CL    -0.59     1.67     0.0\n"
             "    1     1     2  SINGLE\n    2     1     3  SINGLE\n");
  struct Case {
    std::string file, mol;
    int atom;
    const char* message;
  } cases[] = {
      {fixture("LALANINE.FRG"), "LALANINE", 3, "Atom not tetrahedral or pyramidal"},  // C2
      {fixture("LALANINE.FRG"), "LALANINE", 5, "Atom not tetrahedral or pyramidal"},  // H
      {(dir / "CCL2.FRG").string(), "CCL2", 1, "Unable to invert atom: insufficient bonds"},
      // A ring-fusion carbon of decalin: three substituents in one ring system.
      {data_file("fragments/DECALIN.FRG"), "DECALIN", 4,
       "Cannot invert this center due to ring system"},
      // Sixteen separate molecules in one record.
      {fixture("SIXTEEN.FRG"), "SIXTEEN", 1, "Molecule is too unconnected to analyze"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mol + " atom " + std::to_string(c.atom));
    ScriptRun s =
        run_script("load " + c.file + "\nstart chiral\ndump mol " + c.mol + "\nmenu 2\npick main " +
                   c.mol + " " + std::to_string(c.atom) + "\ndump mol " + c.mol + "\ndump labels " +
                   c.mol + "\nmenu -1\nmenu -1\n");
    ASSERT_EQ(s.status, 0) << s.stderr_text;
    EXPECT_EQ(exit_of(s, "chiral")["status"], 0);
    EXPECT_EQ(count_text(s, c.message), 1);
    auto mols = s.of("mol");
    ASSERT_EQ(mols.size(), 2u);
    EXPECT_EQ(mols[1]["atoms"], mols[0]["atoms"]);
    EXPECT_EQ(bond_lengths(mols[1]), bond_lengths(mols[0]));
  }
  fs::remove_all(dir);
}

TEST(InvertAtom, AnAtomOfAnotherMoleculeIsRefusedAndThePickRepeats) {
  ScriptRun s = run_script("load " + fixture("RCHBRCLF.FRG") + "\nload " + fixture("SCHBRCLF.FRG") +
                           " small\nstart chiral\nmenu 2\npick small SCHBRCLF 1\npick main "
                           "RCHBRCLF 1\ndump labels RCHBRCLF\nmenu -1\nmenu 1\ndump labels "
                           "RCHBRCLF\nmenu -1\ndump mol SCHBRCLF\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(count_text(s, "Wrong molecule picked"), 1);
  auto labels = s.of("labels");
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(centre_labels(labels[0]), (std::map<int, std::string>{{1, "S"}}));
  // Back at the menu after the picks, INVERT MOLECULE works on the inverted centre.
  EXPECT_EQ(centre_labels(labels[1]), (std::map<int, std::string>{{1, "R"}}));
  EXPECT_EQ(exit_of(s, "chiral")["status"], 0);
}

}  // namespace
}  // namespace molwb::testing

// ---------------------------------------------------------------- the full rules

namespace molwb::testing {
namespace {

std::string rules_fixture() {
  return (fs::path(source_dir()) / "tests/fixtures/cip_suite/rules.sdf").string();
}

TEST(ChiralFullRules, APseudoAsymmetricCentreIsLabelledAndKeepsItsLabelInTheMirror) {
  // (2R,3r,4S)-2,3,4-trichloroglutaric acid: C3's branches differ only as R and S.
  ScriptRun s =
      run_script("load " + rules_fixture() +
                 " small\nstart chiral\npick small R501 1\ndump labels R501\nmenu 1\ndump "
                 "labels R501\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  auto labels = s.of("labels");
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(stereo_labels(labels[0]), (std::map<int, std::string>{{3, "R"}, {4, "r"}, {5, "S"}}));
  EXPECT_EQ(stereo_labels(labels[1]), (std::map<int, std::string>{{3, "S"}, {4, "r"}, {5, "R"}}));
  EXPECT_EQ(count_text(s, "3 chiral centers found"), 2);
}

TEST(ChiralFullRules, ASulfoxideIsLabelledAndInvertedThroughItsLonePair) {
  ScriptRun s = run_script("load " + rules_fixture() +
                           " small\nstart chiral\npick small RSP01 1\ndump labels RSP01\ndump mol "
                           "RSP01\nmenu 2\npick small RSP01 2\ndump labels RSP01\ndump mol "
                           "RSP01\nmenu -1\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(exit_of(s, "chiral")["status"], 0);
  auto labels = s.of("labels");
  auto mols = s.of("mol");
  ASSERT_EQ(labels.size(), 2u);
  ASSERT_EQ(mols.size(), 2u);
  EXPECT_EQ(stereo_labels(labels[0]), (std::map<int, std::string>{{2, "S"}}));
  EXPECT_EQ(stereo_labels(labels[1]), (std::map<int, std::string>{{2, "R"}}));
  // The lone-pair dummy is gone again; the S=O bond keeps its type and every bond
  // its length.
  EXPECT_EQ(mols[1]["natoms"], mols[0]["natoms"]);
  EXPECT_EQ(mols[1]["nbonds"], mols[0]["nbonds"]);
  auto btype_of = [](const json& mol, int a, int b) {
    for (const json& bd : mol["bonds"])
      if ((bd["a1"] == a && bd["a2"] == b) || (bd["a1"] == b && bd["a2"] == a)) return bd["type"];
    return json();
  };
  EXPECT_EQ(btype_of(mols[1], 2, 3), btype_of(mols[0], 2, 3));
  expect_same_bonds(mols[0], mols[1]);
}

}  // namespace
}  // namespace molwb::testing
