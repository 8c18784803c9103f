// SMILES in: a file of "SMILES name" lines (with the header line RDKit's writer puts
// first) and `load smiles:...` in a script give molecules with explicit hydrogens and
// 3D coordinates, each named after its name field or its SMILES; a line that cannot
// be read or embedded is one record left out and told by its line. RDKit is the
// oracle: the canonical SMILES of every molecule SAVE writes as SDF is the input's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

bool have_rdkit() {
  return std::system("/usr/bin/python3 -c 'import rdkit' > /dev/null 2>&1") == 0;
}

// RDKit's canonical SMILES of every molecule of the files, a line each.
std::vector<std::string> rdkit_canonical(const std::vector<fs::path>& files) {
  std::string cmd = "/usr/bin/python3 " + source_dir() + "/tests/scripted/rdkit_canonical.py";
  for (const fs::path& f : files) cmd += " '" + f.string() + "'";
  std::vector<std::string> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[1024];
  while (std::fgets(line, sizeof line, p)) {
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    out.push_back(s);
  }
  pclose(p);
  return out;
}

double distance(const json& a, const json& b) {
  const double dx = a["x"].get<double>() - b["x"].get<double>();
  const double dy = a["y"].get<double>() - b["y"].get<double>();
  const double dz = a["z"].get<double>() - b["z"].get<double>();
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

struct Line {
  const char* smiles;
  const char* name;  // "" for none: the molecule is named after its SMILES
};

// Stereocentres and double bonds as the SMILES gives them, charges, an isotope, an
// aromatic heterocycle; every centre a 3D build could decide is decided here.
const Line kReadable[] = {
    {"CCO", "ethanol"},
    {"N[C@@H](C)C(=O)O", "L-alanine"},
    {"C/C=C/C", "trans-2-butene"},
    {"C/C=C\\C", "cis-2-butene"},
    {"c1ccncc1", "pyridine"},
    {"CC(=O)[O-]", "acetate"},
    {"C[N+](C)(C)C", "tetramethylammonium"},
    {"[2H]C([2H])([2H])O", "methanol-d3"},
    {"O=[N+]([O-])c1ccccc1", "nitrobenzene"},
    {"C[C@H](F)[C@@H](Cl)Br", ""},
};

TEST(Smiles, AFileOfSmilesLinesLoadsTheMoleculesRdkitReadsInIt) {
  ASSERT_TRUE(have_rdkit())
      << "RDKit, the oracle of this test, is missing: install Debian's python3-rdkit "
         "(tools/install-deps.sh) for /usr/bin/python3";
  const fs::path dir = temp_dir("smiles");
  std::string text = "SMILES Name\n";
  for (const Line& l : kReadable) text += std::string(l.smiles) + " " + l.name + "\n";
  // Lines 12 and 13: a ring left open and an aromatic ring with no Kekule form.
  text += "C1CC( open ring\nc1cccc1 pentagon\n\n";
  write_file(dir / "in.smi", text);
  std::string script = "load " + (dir / "in.smi").string() + " none\ndump mols\n";
  std::vector<fs::path> saved;
  for (const Line& l : kReadable) {
    const std::string name = *l.name ? l.name : l.smiles;
    saved.push_back(dir / ("out" + std::to_string(saved.size()) + ".sdf"));
    script += "save " + name + " " + saved.back().string() + "\n";
  }
  script += "dump mol ethanol\n";
  ScriptRun s = run_script(script);
  ASSERT_EQ(s.status, 0) << s.stderr_text;

  const json load = s.of("load").at(0);
  EXPECT_FALSE(load.contains("error")) << load.dump();
  ASSERT_EQ(load["ids"].size(), std::size(kReadable));
  const std::vector<std::string> notes = load["notes"];
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_THAT(notes[0], HasSubstr("in.smi line 12: cannot read the SMILES C1CC("));
  EXPECT_THAT(notes[1], HasSubstr("in.smi line 13: cannot read the SMILES c1cccc1"));
  const json mols = s.of("mols").at(0)["mols"];
  ASSERT_EQ(mols.size(), std::size(kReadable));
  for (std::size_t i = 0; i < mols.size(); ++i)
    EXPECT_EQ(mols[i]["name"], *kReadable[i].name ? kReadable[i].name : kReadable[i].smiles);
  for (const json& r : s.of("save")) EXPECT_FALSE(r.contains("error")) << r.dump();

  // Ethanol whole: nine atoms with its hydrogens, a C-C bond of 1.5 A and a C-O of 1.4 A.
  const json ethanol = s.of("mol").at(0);
  ASSERT_EQ(ethanol["natoms"], 9);
  const json& atoms = ethanol["atoms"];
  EXPECT_NEAR(distance(atoms[0], atoms[1]), 1.51, 0.04);
  EXPECT_NEAR(distance(atoms[1], atoms[2]), 1.42, 0.04);

  std::vector<fs::path> oracle_input = {dir / "in.smi"};
  oracle_input.insert(oracle_input.end(), saved.begin(), saved.end());
  const std::vector<std::string> canon = rdkit_canonical(oracle_input);
  // The input's readable lines, its two unreadable ones, then one line per saved file.
  ASSERT_EQ(canon.size(), 2 * std::size(kReadable) + 2);
  EXPECT_EQ(canon[std::size(kReadable)], "UNREADABLE");
  EXPECT_EQ(canon[std::size(kReadable) + 1], "UNREADABLE");
  for (std::size_t i = 0; i < std::size(kReadable); ++i)
    EXPECT_EQ(canon[std::size(kReadable) + 2 + i], canon[i]) << kReadable[i].smiles;
  fs::remove_all(dir);
}

TEST(Smiles, AScriptLoadsOneSmilesNamedAfterItselfAndGoesOnPastOneThatCannotBeRead) {
  ScriptRun s = run_script(
      "load smiles:c1ccccc1\nload smiles:C1CC( small\nload smiles:[Xx]\ndump mols\n"
      "dump mol c1ccccc1\ndump screen\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  const auto loads = s.of("load");
  ASSERT_EQ(loads.size(), 3u);
  EXPECT_EQ(loads[0]["file"], "smiles:c1ccccc1");
  EXPECT_FALSE(loads[0].contains("error"));
  EXPECT_EQ(loads[1]["id"], 0);
  EXPECT_THAT(loads[1].value("error", ""), HasSubstr("smiles:C1CC(: cannot read the SMILES C1CC("));
  EXPECT_THAT(loads[2].value("error", ""), HasSubstr("cannot read the SMILES [Xx]"));
  ASSERT_EQ(s.of("mols").at(0)["mols"].size(), 1u);
  // Benzene: twelve atoms, six aromatic carbons in a ring of 1.39 A bonds.
  const json benzene = s.of("mol").at(0);
  ASSERT_EQ(benzene["natoms"], 12);
  int aromatic = 0;
  for (const json& b : benzene["bonds"]) {
    if (b["type"] != 5) continue;
    ++aromatic;
    EXPECT_NEAR(distance(benzene["atoms"][b["a1"].get<int>() - 1],
                         benzene["atoms"][b["a2"].get<int>() - 1]),
                1.39, 0.03);
  }
  EXPECT_EQ(aromatic, 6);
  EXPECT_EQ(s.of("screen").at(0)["main"].size(), 1u);  // shown in the main window
}

}  // namespace
}  // namespace molwb::testing
