// The crystal tools in scripted sessions, on real crystals (the reference CIFs and
// crystal files of the shared data): the cell the host keeps (space group, title,
// sites, images; under undo and in a reopened session), completion across the faces,
// the filled cell, supercells and the way back to the asymmetric unit, each checked
// against chemistry and against gemmi and ASE (Debian's python3-gemmi, python3-ase).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kShared = fs::path(MOLWB_SHARED_DATA_DIR) / "crystal";
const fs::path kFixtures = fs::path(MOLWB_SOURCE_DIR) / "tests/fixtures/crystal";

// What the oracle script prints; null, with the test failed and why, when it cannot run.
json oracle(const std::string& args) {
  const std::string cmd =
      "/usr/bin/python3 " + source_dir() + "/tests/scripted/crystal_oracle.py " + args + " 2>&1";
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot run " << cmd;
    return json();
  }
  std::string out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  const int rc = pclose(p);
  json j = json::parse(out, nullptr, false);
  if (rc != 0 || j.is_discarded()) {
    ADD_FAILURE() << "the oracle (python3-gemmi, python3-ase; tools/install-deps.sh) failed: "
                  << cmd << "\n"
                  << out;
    return json();
  }
  return j;
}

// A molecule directory holding crystal files.
struct CrystalDir {
  fs::path dir = temp_dir("crytools");
  ~CrystalDir() { fs::remove_all(dir); }
  // NAME.CRY from a CIF, by the host's converter.
  void from_cif(const fs::path& cif, const std::string& name, bool p1 = true) const {
    const std::string cmd = bin_dir() + "/molwb cif2cry " + cif.string() + " " +
                            (dir / (name + ".CRY")).string() + (p1 ? " --p1" : "");
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  void copy(const fs::path& cry) const { fs::copy_file(cry, dir / cry.filename()); }
  // Imports the only crystal file at the default tolerance, then runs body.
  std::string script(const std::string& body) const {
    return "set molpath " + dir.string() + "\nstart crystal\nmenu 1\ntype\nmenu -1\n" + body;
  }
};

struct Atom {
  std::string type;
  std::array<double, 3> p;
  std::vector<int> partners;  // 0-based
};

std::vector<Atom> atoms_of(const json& mol) {
  std::vector<Atom> out;
  for (const json& a : mol["atoms"]) out.push_back({a["type"], {a["x"], a["y"], a["z"]}, {}});
  for (const json& b : mol["bonds"]) {
    const int a1 = b["a1"].get<int>() - 1, a2 = b["a2"].get<int>() - 1;
    out[a1].partners.push_back(a2);
    out[a2].partners.push_back(a1);
  }
  return out;
}

double dist(const Atom& a, const Atom& b) {
  return std::hypot(a.p[0] - b.p[0], a.p[1] - b.p[1], a.p[2] - b.p[2]);
}

// The bonded partners of atom i of that type, by their distances.
std::vector<double> partner_lengths(const std::vector<Atom>& atoms, int i,
                                    const std::string& type) {
  std::vector<double> out;
  for (int j : atoms[i].partners)
    if (atoms[j].type == type) out.push_back(dist(atoms[i], atoms[j]));
  return out;
}

int real_atoms(const std::vector<Atom>& atoms) {
  int n = 0;
  for (const Atom& a : atoms) n += a.type != "~";
  return n;
}

// ------------------------------------------------------------------- the cell kept

TEST(CrystalCell, CifImportKeepsSpaceGroupTitleSitesAndImages) {
  CrystalDir d;
  d.from_cif(kShared / "cif/QUARTZ.cif", "QUARTZ");
  ScriptRun s = run_script(d.script("dump cell QUARTZ\ndump mols\n"));
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  const json cell = last(s, "cell");
  EXPECT_EQ(cell["space_group"]["number"], 154);
  EXPECT_EQ(cell["space_group"]["symbol"], "P 32 2 1");
  EXPECT_EQ(cell["title"], "QUARTZ");
  EXPECT_NEAR(cell["cell"][0].get<double>(), 4.91239, 1e-5);
  EXPECT_EQ(cell["ops"].size(), 6u);
  ASSERT_EQ(cell["sites"].size(), 2u);
  ASSERT_EQ(cell["atoms"].size(), 9u);  // 3 Si and 6 O in the cell
  // Each atom is the image of its site by its operation, moved by its lattice step.
  EXPECT_EQ(cell["atoms"][0]["site"], 1);
  EXPECT_EQ(cell["atoms"][0]["op"], 1);
  EXPECT_EQ(cell["atoms"][2]["op"], 2);  // -y, x-y, z+2/3 of Si1
  EXPECT_NEAR(cell["atoms"][2]["frac"][1].get<double>(), 0.4701, 1e-6);
}

TEST(CrystalCell, FullTitleOccupanciesAndDisplacementsAndNoSymmetryIsP1) {
  CrystalDir d;
  const fs::path cif = d.dir / "iodine-half-occupied.cif";
  fs::copy_file(kFixtures / "NOSYMM.cif", cif);
  d.from_cif(cif, "IODINE", false);
  fs::remove(cif);
  ScriptRun s = run_script(d.script("dump mols\ndump cell #1\n"));
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(last(s, "mols")["mols"][0]["name"], "IODINE-HALF-OCCUPIED");
  const json cell = last(s, "cell");
  EXPECT_EQ(cell["space_group"]["number"], 1);
  EXPECT_EQ(cell["space_group"]["symbol"], "P 1");
  ASSERT_EQ(cell["sites"].size(), 2u);
  EXPECT_EQ(cell["sites"][0]["label"], "I1");
  EXPECT_DOUBLE_EQ(cell["sites"][0]["occupancy"].get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(cell["sites"][1]["uiso"].get<double>(), 0.031);
}

// Ten crystals of every crystal system (and one without symmetry): the space group
// as gemmi reads the CIF, or P 1 where gemmi finds none.
TEST(CrystalCell, SpaceGroupsAsGemmiReadsThem) {
  std::vector<fs::path> cifs;
  for (const char* n : {"QUARTZ", "NACL", "GRAPHI", "PYRITE", "BENZEN", "PARACE", "NDSALT", "UREA"})
    cifs.push_back(kShared / "cif" / (std::string(n) + ".cif"));
  cifs.push_back(kFixtures / "CALCITE.cif");
  cifs.push_back(kFixtures / "NOSYMM.cif");
  std::string args = "spacegroup";
  for (const fs::path& p : cifs) args += " " + p.string();
  const json expected = oracle(args);
  ASSERT_EQ(expected.size(), cifs.size());
  for (std::size_t k = 0; k < cifs.size(); ++k) {
    SCOPED_TRACE(cifs[k].string());
    CrystalDir d;
    d.from_cif(cifs[k], "X", false);
    ScriptRun s = run_script(d.script("dump cell #1\n"));
    ASSERT_EQ(s.status, 0) << s.stderr_text;
    const json sg = last(s, "cell")["space_group"];
    if (expected[k]["number"].is_null()) {
      EXPECT_EQ(sg["number"], 1);
      EXPECT_EQ(sg["symbol"], "P 1");
    } else {
      EXPECT_EQ(sg["number"], expected[k]["number"]);
      EXPECT_EQ(sg["symbol"], expected[k]["symbol"]);
    }
  }
}

TEST(CrystalCell, SurvivesUndoAndAReopenedSession) {
  CrystalDir d;
  d.from_cif(kShared / "cif/QUARTZ.cif", "QUARTZ");
  const std::string ses = "--session " + (d.dir / "work.ses").string();
  ScriptRun first = run_script(d.script("start crytools\nmenu 1\ntype 2 1 1\ndump cell #1\n"
                                        "dump mols\nundo\ndump mols\ndump cell #1\n"),
                               ses);
  ASSERT_EQ(first.status, 0) << first.stderr_text;
  const auto cells = first.of("cell");
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(first.of("mols")[0]["mols"].size(), 2u);  // the crystal and its supercell
  EXPECT_EQ(first.of("mols")[1]["mols"].size(), 1u);  // undone
  EXPECT_EQ(cells[1], cells[0]);
  ScriptRun again = run_script("dump mols\ndump cell QUARTZ\n", ses);
  ASSERT_EQ(again.status, 0) << again.stderr_text;
  EXPECT_EQ(last(again, "cell"), cells[0]);
}

TEST(CrystalTools, RefuseAMoleculeWithoutCell) {
  ScriptRun s = run_script("load " + source_dir() + "/data/fragments/BENZENE.FRG main\n" +
                           "start crytools\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_TRUE(has_text(s, "The molecule has no crystal cell"));
  EXPECT_TRUE(s.of("menu").empty());
}

// ------------------------------------------------------------------- the tools

TEST(CrystalTools, QuartzCompletedAcrossFacesAsGemmiFindsIt) {
  CrystalDir d;
  d.from_cif(kShared / "cif/QUARTZ.cif", "QUARTZ");
  ScriptRun s = run_script(d.script("start crytools\nmenu 3\ndump mol #3\ndump cell #3\n"));
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  const std::vector<Atom> atoms = atoms_of(last(s, "mol"));
  const json cell = last(s, "cell");
  const json gemmi = oracle("neighbours " + (kShared / "cif/QUARTZ.cif").string() + " 2.0");
  ASSERT_EQ(gemmi.size(), 9u);
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    const bool si = atoms[i].type == "SI";
    const std::vector<double> lengths = partner_lengths(atoms, i, si ? "O" : "SI");
    ASSERT_EQ(lengths.size(), si ? 4u : 2u);
    EXPECT_EQ(atoms[i].partners.size(), lengths.size());
    for (double l : lengths) {
      EXPECT_GE(l, 1.60);
      EXPECT_LE(l, 1.62);
    }
    // The same count as gemmi's neighbour search over the symmetry images.
    const json f = cell["atoms"][i]["frac"];
    int matched = 0;
    for (const json& g : gemmi) {
      double d2 = 0;
      for (int k = 0; k < 3; ++k) {
        double x = g["frac"][k].get<double>() - f[k].get<double>();
        x -= std::round(x);
        d2 += x * x;
      }
      if (d2 < 1e-8) {
        ++matched;
        EXPECT_EQ(g["count"].get<std::size_t>(), lengths.size());
      }
    }
    EXPECT_EQ(matched, 1);
  }
}

TEST(CrystalTools, NaClFilledHas27AtomsInTheBoxAndCompletedSixClAtHalfA) {
  CrystalDir d;
  d.copy(kShared / "NACLP1.CRY");
  ScriptRun filled = run_script(d.script("start crytools\nmenu 2\ndump mol #3\ndump cell #3\n"));
  ASSERT_EQ(filled.status, 0) << filled.stderr_text;
  const std::vector<Atom> atoms = atoms_of(last(filled, "mol"));
  std::map<std::string, int> counts;
  for (const Atom& a : atoms) ++counts[a.type];
  EXPECT_EQ(real_atoms(atoms), 27);
  EXPECT_EQ(counts["NA"] + counts["CL"], 27);
  EXPECT_EQ(std::abs(counts["NA"] - counts["CL"]), 1);  // 14 and 13
  const json filled_cell = last(filled, "cell");
  for (const json& a : filled_cell["atoms"])
    for (int k = 0; k < 3; ++k) {
      EXPECT_GE(a["frac"][k].get<double>(), -1e-6);
      EXPECT_LE(a["frac"][k].get<double>(), 1 + 1e-6);
    }

  ScriptRun completed = run_script(d.script("start crytools\nmenu 3\ndump mol #3\n"));
  ASSERT_EQ(completed.status, 0) << completed.stderr_text;
  const std::vector<Atom> all = atoms_of(last(completed, "mol"));
  const double half_a = 5.64056 / 2;
  int na = 0;
  for (int i = 0; i < 8; ++i) {
    if (all[i].type != "NA") continue;
    ++na;
    const std::vector<double> cl = partner_lengths(all, i, "CL");
    ASSERT_EQ(cl.size(), 6u) << i;
    for (double l : cl) EXPECT_NEAR(l, half_a, 1e-3);
  }
  EXPECT_EQ(na, 4);
}

// A molecular crystal: benzene's molecules cut by the cell's faces are made whole, each
// C with its two C and its H, in whole molecules of 12 atoms.
TEST(CrystalTools, BenzeneCompletedIntoWholeMolecules) {
  CrystalDir d;
  d.copy(kShared / "BENZENP1.CRY");
  ScriptRun s = run_script(d.script("start crytools\nmenu 3\ndump mol #3\n"));
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  const std::vector<Atom> atoms = atoms_of(last(s, "mol"));
  ASSERT_GE(atoms.size(), 48u);
  EXPECT_EQ(atoms.size() % 12, 0u);
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    SCOPED_TRACE(i);
    if (atoms[i].type == "C") {
      EXPECT_EQ(partner_lengths(atoms, static_cast<int>(i), "C").size(), 2u);
      EXPECT_EQ(partner_lengths(atoms, static_cast<int>(i), "H").size(), 1u);
    } else {
      ASSERT_EQ(atoms[i].type, "H");
      EXPECT_EQ(atoms[i].partners.size(), 1u);
    }
  }
}

TEST(CrystalTools, QuartzSupercellHas27TimesItsAtomsBondedAsAseFinds) {
  CrystalDir d;
  d.copy(kShared / "QUARTZP1.CRY");
  ScriptRun s =
      run_script(d.script("start crytools\nmenu 1\ntype 3 3 3\ndump mol #3\ndump cell #3\n"));
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  const std::vector<Atom> atoms = atoms_of(last(s, "mol"));
  ASSERT_EQ(real_atoms(atoms), 27 * 9);
  const json cell = last(s, "cell");
  EXPECT_NEAR(cell["cell"][2].get<double>(), 3 * 5.40385, 1e-4);
  const json ase = oracle("repeat " + (kShared / "QUARTZP1.CRY").string() + " 3 Si-O:2.0");
  ASSERT_EQ(ase["degree"].size(), 27u * 9);
  int mismatched = 0;
  for (std::size_t i = 0; i < 27 * 9; ++i) {
    const auto& p = ase["positions"][i];
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(atoms[i].p[k], p[k].get<double>(), 2e-3) << i;
    int bonds = 0;
    for (int j : atoms[i].partners) bonds += atoms[j].type != "~";
    mismatched += bonds != ase["degree"][i].get<int>();
  }
  EXPECT_EQ(mismatched, 0);
}

TEST(CrystalTools, WrapAndBackToTheAsymmetricUnit) {
  CrystalDir d;
  d.from_cif(kShared / "cif/QUARTZ.cif", "QUARTZ");
  // Completion puts images of the cell's atoms outside it; wrapping takes them back
  // onto the atoms they are images of: the cell's 9 again.
  ScriptRun s =
      run_script(d.script("start crytools\nmenu 3\nstart crytools\nmenu 4\n"
                          "dump cell #5\nstart crytools\nmenu 5\ndump mol #7\n"
                          "dump cell #7\n"));
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  const auto cells = s.of("cell");
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0]["natoms"], 9);
  for (const json& a : cells[0]["atoms"])
    for (int k = 0; k < 3; ++k) {
      EXPECT_GE(a["frac"][k].get<double>(), 0.0);
      EXPECT_LT(a["frac"][k].get<double>(), 1.0);
    }
  // The asymmetric unit: Si1 and O1 where the CIF put them, bonded (1.605 A apart).
  const std::vector<Atom> unit = atoms_of(last(s, "mol"));
  ASSERT_EQ(real_atoms(unit), 2);
  EXPECT_EQ(unit[0].type, "SI");
  EXPECT_EQ(unit[1].type, "O");
  EXPECT_NEAR(dist(unit[0], unit[1]), 1.6054, 1e-3);
  EXPECT_EQ(unit[0].partners.size(), 1u);
  EXPECT_EQ(cells[1]["atoms"][1]["site"], 2);
  EXPECT_NEAR(cells[1]["atoms"][1]["frac"][2].get<double>(), 0.7856, 1e-6);
}

}  // namespace
}  // namespace molwb::testing
