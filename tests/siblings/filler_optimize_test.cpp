// The ADD_UNF program (filler) and the optimize module in scripted sessions: filled
// valences at the bond table's lengths, molecules that read back with the intended
// constitution (Open Babel here, RDKit too where Debian's python has it), the way
// back to unfilled valences, refusals that change nothing, and force-field geometry
// (no crowded hydrogens, the biaryl bond before and after).
#include <gtest/gtest.h>
#include <openbabel/mol.h>
#include <openbabel/obconversion.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/build_module_runs.h"
#include "support/molecule_records.h"
#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

struct Expected {
  std::string rdkit, openbabel;
};

std::map<std::string, Expected> expected_smiles() {
  std::map<std::string, Expected> out;
  std::ifstream in(source_dir() + "/tests/siblings/filler_smiles.tsv");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string name, rd, ob;
    std::getline(f, name, '\t');
    std::getline(f, rd, '\t');
    std::getline(f, ob, '\t');
    out[name] = {rd, ob};
  }
  return out;
}

// The standard lengths of the bond table, by type pair in either order.
std::map<std::pair<std::string, std::string>, double> bond_lengths() {
  std::map<std::pair<std::string, std::string>, double> out;
  std::ifstream in(source_dir() + "/data/BONDPARM.TAB");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string a, b, len;
    f >> a >> b >> len;
    if (len == "NONE") continue;
    out[{a, b}] = out[{b, a}] = std::stod(len);
  }
  return out;
}

std::string ob_canonical(const fs::path& sdf) {
  OpenBabel::OBConversion conv;
  OpenBabel::OBMol mol;
  if (!conv.SetInAndOutFormats("sdf", "can") || !conv.ReadFile(&mol, sdf.string())) return "";
  std::string s = conv.WriteString(&mol, true);
  return s.substr(0, s.find_first_of("\t \n"));
}

bool have_rdkit() {
  return std::system("/usr/bin/python3 -c 'import rdkit' > /dev/null 2>&1") == 0;
}

std::vector<std::string> rdkit_smiles(const std::vector<fs::path>& files) {
  std::string cmd = "/usr/bin/python3 " + source_dir() + "/tools/gen_filler_smiles.py --read";
  for (const fs::path& f : files) cmd += " " + f.string();
  std::vector<std::string> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    out.push_back(s);
  }
  pclose(p);
  return out;
}

// The closest and farthest pairs of hydrogens, of those on one atom (geminal) and of
// the others.
struct HydrogenPairs {
  double geminal_min = 1e9, geminal_max = 0.0, other_min = 1e9;
};
HydrogenPairs hydrogen_pairs(const Mol& m) {
  HydrogenPairs out;
  for (const Atom& a : m.atoms)
    for (const Atom& b : m.atoms) {
      if (a.id >= b.id || a.type != "H" || b.type != "H") continue;
      auto na = m.neighbours(a.id), nb = m.neighbours(b.id);
      const double d = dist(a, b);
      if (!na.empty() && !nb.empty() && na[0] == nb[0]) {
        out.geminal_min = std::min(out.geminal_min, d);
        out.geminal_max = std::max(out.geminal_max, d);
      } else {
        out.other_min = std::min(out.other_min, d);
      }
    }
  return out;
}

// RDKit's MMFF94 on saved files (tests/siblings/mmff_reference.py): a number a line.
std::vector<double> rdkit_mmff(const std::string& args) {
  const std::string cmd =
      "/usr/bin/python3 " + source_dir() + "/tests/siblings/mmff_reference.py " + args;
  std::vector<double> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[128];
  while (std::fgets(line, sizeof line, p)) out.push_back(std::atof(line));
  pclose(p);
  return out;
}

class Siblings : public BuildModuleTest {
 protected:
  static void SetUpTestSuite() { read_build_menu(); }
  static std::string load_benzene() { return load_data("fragments/BENZENE.FRG"); }
  // Benzene with these groups on its valences 7, 8, ... in the build module.
  static std::string substituted_benzene(const std::vector<std::string>& groups) {
    std::string s = load_benzene() + "start molkit\n";
    int valence = 7;
    for (const std::string& g : groups)
      s += menu(g) + "pick main BENZENE " + std::to_string(valence++) + "\n";
    return s;
  }
};

// ---------------------------------------------------------------- filler

TEST_F(Siblings, AllToHGivesTheIntendedMoleculeWithHydrogensAtTableLengths) {
  const auto expected = expected_smiles();
  const auto lengths = bond_lengths();
  ASSERT_GE(expected.size(), 35u);
  fs::path dir = temp_dir("filler");
  std::vector<std::string> names;
  std::vector<fs::path> files;
  for (const auto& [name, smiles] : expected) {
    std::string script, mol = "BENZENE";
    if (name == "ethanol") {
      // O3 from the menu becomes the main molecule (#3), ethyl goes on its valence.
      script =
          "start molkit\n" + menu("O3") + "pick main none\n" + menu("ETHYL") + "pick main #3 2\n";
      mol = "#3";
    } else if (name == "N-methylacetamide") {
      script =
          "start molkit\n" + menu("C3") + "pick main none\n" + menu("NHAC") + "pick main #3 2\n";
      mol = "#3";
    } else {
      script = substituted_benzene({name});
    }
    const fs::path sdf = dir / (name + ".sdf");
    script += "dump mol " + mol + "\n" + menu("ADD_UNF") + "menu 1\ndump mol " + mol +
              "\nmenu 4\nmenu -1\nsave " + mol + " " + sdf.string() + "\n";
    ScriptRun s = run(script);
    ASSERT_EQ(s.status, 0) << name << s.stderr_text;
    auto m = mols(s);
    ASSERT_EQ(m.size(), 2u) << name;
    const Mol &before = m[0], &after = m[1];
    EXPECT_EQ(after.count_type("~"), 0) << name;
    EXPECT_EQ(after.natoms(), before.natoms()) << name;
    int filled = 0;
    for (const Atom& v : before.atoms) {
      if (v.type != "~") continue;
      const Atom& h = after.atom(v.id);
      EXPECT_EQ(h.type, "H") << name;
      const Atom& x = after.atom(after.neighbours(v.id).at(0));
      EXPECT_NEAR(dist(x, h), lengths.at({x.type, "H"}), 1e-4) << name << " " << x.type;
      EXPECT_NEAR(angle(v, x, h), 0.0, 0.05) << name;  // along the valence
      ++filled;
    }
    EXPECT_GT(filled, 0) << name;
    EXPECT_EQ(ob_canonical(sdf), smiles.openbabel) << name;
    names.push_back(name);
    files.push_back(sdf);
  }
  if (have_rdkit()) {
    const auto rd = rdkit_smiles(files);
    ASSERT_EQ(rd.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(rd[i], expected.at(names[i]).rdkit) << names[i];
  }
  fs::remove_all(dir);
}

TEST_F(Siblings, PickedValencesTakeTheChosenTypeWhichBringsItsOwnValencesAndComeBack) {
  // C3 is chosen from filler's menu (its type list starts at item 9, H first).
  ScriptRun s = run(load_benzene() +
                    "start filler\ndump menu\nmenu 10\npick main BENZENE 7\ndump mol BENZENE\n"
                    "menu 2\ndump mol BENZENE\nmenu 1\nmenu 3\ndump mol BENZENE\nmenu 4\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  ASSERT_EQ(s.of("menu").at(0)["items"][9]["text"], "C3");
  auto m = mols(s);
  ASSERT_EQ(m.size(), 3u);
  const Mol &one = m[0], &all = m[1], &back = m[2];
  EXPECT_EQ(one.atom(7).type, "C3");
  EXPECT_NEAR(dist(one.atom(1), one.atom(7)), 1.513, 1e-4);  // CAR-C3 of the table
  EXPECT_EQ(one.natoms(), 12 + 3);
  EXPECT_EQ(one.neighbours(7).size(), 4u);
  for (int v : one.neighbours(7)) {
    if (v == 1) continue;
    EXPECT_EQ(one.atom(v).type, "~");
    EXPECT_NEAR(dist(one.atom(7), one.atom(v)), 1.0, 1e-4);  // as on a one-atom fragment
    EXPECT_NEAR(angle(one.atom(1), one.atom(7), one.atom(v)), 109.47, 0.2);
  }
  // ALL TO TYPE fills the eight valences there were (five on the ring, three on the
  // methyl), not those the new carbons bring.
  EXPECT_EQ(all.count_type("C3"), 9);
  EXPECT_EQ(all.count_type("~"), 24);
  // ALL TO H, then every hydrogen back to an unfilled valence one angstrom out.
  EXPECT_EQ(back.count_type("H"), 0);
  EXPECT_EQ(back.count_type("~"), 24);
  for (const Atom& a : back.atoms) {
    if (a.type == "~") {
      EXPECT_NEAR(dist(a, back.atom(back.neighbours(a.id)[0])), 1.0, 1e-4);
    }
  }
  EXPECT_EQ(exits_of(s, "filler").at(0)["status"], 0);
}

TEST_F(Siblings, FillerRefusesPicksOffTheMoleculeAndFilledAtomsAndAnEmptyWindow) {
  ScriptRun s = run(load_benzene() + "load " + source_dir() +
                    "/data/groups/METHYL.GRP small\nstart filler\npick main none\n"
                    "pick small METHYL 2\npick main BENZENE 1\ndump mol BENZENE\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  auto texts = s.texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(),
                       "Please pick an atom of the molecule in the main window"),
            2);
  EXPECT_EQ(std::count(texts.begin(), texts.end(),
                       "Sorry, this is not an unfilled valence that type can fill"),
            1);
  Mol b = mols(s).at(0);
  EXPECT_EQ(b.natoms(), 12);
  EXPECT_EQ(b.count_type("~"), 6);
  EXPECT_TRUE(s.reports().empty());

  s = run("start filler\ndump mols\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  texts = s.texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "No molecule in main window"), texts.end());
  EXPECT_EQ(exits_of(s, "filler").at(0)["status"], 0);
}

// ---------------------------------------------------------------- optimize

TEST_F(Siblings, OptimizeRelievesCrowdedHydrogensAndKeepsIdsTypesAndBonds) {
  // ortho-Di-tert-butylbenzene as the build module leaves it: methyl hydrogens of the
  // two groups almost on one another.
  const fs::path dir = temp_dir("optimize");
  const fs::path built_sdf = dir / "built.sdf", opt_sdf = dir / "opt.sdf";
  ScriptRun s = run(
      substituted_benzene({"TBUTYL", "TBUTYL"}) + menu("ADD_UNF") +
      "menu 1\nmenu 4\nmenu -1\ndump mol BENZENE\nsave BENZENE " + built_sdf.string() +
      "\nstart optimize\ndump mol BENZENE\ndump screen\nsave BENZENE " + opt_sdf.string() + "\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  auto m = mols(s);
  ASSERT_EQ(m.size(), 2u);
  const Mol &built = m[0], &opt = m[1];
  EXPECT_LT(hydrogen_pairs(built).other_min, 0.5);
  // No two hydrogens of different carbons closer than 1.8 A; those of one methyl sit
  // where MMFF94's H-C-H angle (about 108 degrees at 1.09 A) puts them, about 1.77 A.
  const HydrogenPairs h = hydrogen_pairs(opt);
  EXPECT_GT(h.other_min, 1.8);
  EXPECT_GT(h.geminal_min, 1.70);
  EXPECT_LT(h.geminal_max, 1.80);
  ASSERT_EQ(opt.natoms(), built.natoms());
  for (const Atom& a : built.atoms) EXPECT_EQ(opt.atom(a.id).type, a.type);
  EXPECT_EQ(opt.rec["bonds"], built.rec["bonds"]);
  // Progress as it goes, and the outcome.
  int steps = 0;
  for (const std::string& t : s.texts()) steps += t.rfind("STEP ", 0) == 0 ? 1 : 0;
  EXPECT_GT(steps, 1);
  const std::string last = s.of("screen").at(0)["lines"][1];
  ASSERT_EQ(last.rfind("MMFF94: ", 0), 0u) << last;
  EXPECT_EQ(exits_of(s, "optimize").at(0)["status"], 0);
  if (have_rdkit()) {
    // The energy RDKit's MMFF94 gives our final coordinates is the one reported, and
    // as low as RDKit's own minimiser gets from the same start.
    const double reported = std::stod(last.substr(last.find("ENERGY ") + 7));
    const auto ours = rdkit_mmff("energy " + opt_sdf.string());
    const auto theirs = rdkit_mmff("minimum " + built_sdf.string());
    ASSERT_EQ(ours.size(), 1u);
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_NEAR(ours[0], reported, 0.05);
    EXPECT_NEAR(ours[0], theirs[0], 0.5);
  }
  fs::remove_all(dir);
}

TEST_F(Siblings, BiphenylBuiltAndOptimizedHasASingleInterRingBond) {
  // The ring's valence 7 takes the phenyl group; the other valences stay unfilled.
  ScriptRun s = run(substituted_benzene({"PHENYL"}) +
                    "menu -1\ndump mol BENZENE\nstart optimize\ndump mol BENZENE\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  auto m = mols(s);
  ASSERT_EQ(m.size(), 2u);
  const Mol &built = m[0], &opt = m[1];
  EXPECT_EQ(built.bond(1, 7), 1);
  EXPECT_EQ(opt.bond(1, 7), 1);
  EXPECT_NEAR(dist(built.atom(1), built.atom(7)), 1.487, 0.001);  // Car-Car of biphenyls
  // MMFF94's own minimum is shorter: RDKit's MMFF94 gives 1.4724 on this molecule,
  // with the rings twisted 54 degrees (the planar start is a saddle of the force field).
  EXPECT_NEAR(dist(opt.atom(1), opt.atom(7)), 1.4724, 0.002);
  const auto ortho = [&](int a, int not_this) {
    for (int n : opt.neighbours(a))
      if (n != not_this && opt.atom(n).type == "CAR") return n;
    return 0;
  };
  const double twist =
      std::fabs(torsion(opt.atom(ortho(1, 7)), opt.atom(1), opt.atom(7), opt.atom(ortho(7, 1))));
  EXPECT_NEAR(std::min(twist, 180.0 - twist), 54.0, 3.0);
  // Unfilled valences stood in for hydrogens and are unfilled valences still.
  EXPECT_EQ(opt.count_type("~"), built.count_type("~"));
  for (const Atom& a : opt.atoms) {
    if (a.type != "~") continue;
    const int x = opt.neighbours(a.id).at(0);
    EXPECT_NEAR(dist(a, opt.atom(x)), dist(built.atom(a.id), built.atom(x)), 1e-4);
  }
}

TEST_F(Siblings, OptimizeWithAnEmptyMainWindowSaysSo) {
  ScriptRun s = run("start optimize\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  auto texts = s.texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "No molecule in main window"), texts.end());
  EXPECT_EQ(exits_of(s, "optimize").at(0)["status"], 0);
}

}  // namespace
}  // namespace molwb::testing
