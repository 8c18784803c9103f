// Formal charges in scripted sessions: the charged species of tests/fixtures/charges
// (tools/gen_charged_fixtures.py) keep their charges through LOAD and SAVE in SDF and
// MOL2, as RDKit reads the saved files; UNDO and a reopened session keep them; the
// force field works on the charged molecule, reaching RDKit's MMFF94 minimum.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/oracles.h"
#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

fs::path fixture_dir() {
  return fs::path(source_dir()) / "tests/fixtures/charges";
}

struct Species {
  std::string name, smiles;
};

std::vector<Species> species() {
  std::ifstream in(fixture_dir() / "charged_molecules.json");
  const json doc = json::parse(in, nullptr, false);
  std::vector<Species> out;
  for (const json& s : doc["species"]) out.push_back({s["name"], s["smiles"]});
  return out;
}

// RDKit's canonical SMILES of each file, in order.
std::vector<std::string> rdkit_smiles(const std::vector<fs::path>& files) {
  std::string cmd = "/usr/bin/python3 " + source_dir() + "/tests/scripted/rdkit_smiles.py";
  for (const fs::path& f : files) cmd += " " + f.string();
  return oracle_lines(cmd);
}

TEST(Charges, EverySpeciesKeepsItsChargesThroughSdfAndMol2) {
  ASSERT_TRUE(rdkit_available());
  const auto all = species();
  ASSERT_EQ(all.size(), 21u);
  const fs::path dir = temp_dir("charges");
  // First host: each fixture loaded and saved as SDF and MOL2; second host: each MOL2
  // loaded and saved as SDF again.
  std::string first, second;
  std::vector<fs::path> sdf, again;
  for (const Species& s : all) {
    const std::string& name = s.name;
    first += "load " + (fixture_dir() / (s.name + ".sdf")).string() + " small\nsave " + name + " " +
             (dir / (s.name + ".sdf")).string() + "\nsave " + name + " " +
             (dir / (s.name + ".mol2")).string() + "\n";
    second += "load " + (dir / (s.name + ".mol2")).string() + " small\nsave " + name + " " +
              (dir / (s.name + ".again.sdf")).string() + "\n";
    sdf.push_back(dir / (s.name + ".sdf"));
    again.push_back(dir / (s.name + ".again.sdf"));
  }
  for (const std::string& script : {first, second}) {
    ScriptRun r = run_script(script);
    ASSERT_EQ(r.status, 0) << r.stderr_text;
    ASSERT_TRUE(r.of("error").empty()) << r.of("error")[0].dump();
  }
  const auto once = rdkit_smiles(sdf), twice = rdkit_smiles(again);
  ASSERT_EQ(once.size(), all.size());
  ASSERT_EQ(twice.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(once[i], all[i].smiles) << all[i].name << " saved as SDF";
    EXPECT_EQ(twice[i], all[i].smiles) << all[i].name << " through MOL2";
  }
  fs::remove_all(dir);
}

// PDB keeps a charge in columns 79-80 ("1+"); its bond orders are perceived again.
TEST(Charges, PdbKeepsTheChargesInItsChargeColumns) {
  ASSERT_TRUE(rdkit_available());
  const fs::path dir = temp_dir("charges");
  const std::vector<std::string> names = {"ammonium", "sodium", "chloride", "trimethylsulfonium",
                                          "acetate"};
  std::string first, second;
  std::vector<fs::path> again;
  std::vector<std::string> expected;
  for (const Species& s : species())
    if (std::find(names.begin(), names.end(), s.name) != names.end()) {
      first += "load " + (fixture_dir() / (s.name + ".sdf")).string() + " small\nsave " + s.name +
               " " + (dir / (s.name + ".pdb")).string() + "\n";
      second += "load " + (dir / (s.name + ".pdb")).string() + " small\nsave " + s.name + " " +
                (dir / (s.name + ".sdf")).string() + "\n";
      again.push_back(dir / (s.name + ".sdf"));
      expected.push_back(s.smiles);
    }
  ASSERT_EQ(expected.size(), names.size());
  for (const std::string& script : {first, second}) {
    ScriptRun r = run_script(script);
    ASSERT_EQ(r.status, 0) << r.stderr_text;
  }
  EXPECT_EQ(rdkit_smiles(again), expected);
  fs::remove_all(dir);
}

// SMILES read into 3D carries its charges into the table like any file.
TEST(Charges, SmilesBringTheirCharges) {
  ASSERT_TRUE(rdkit_available());
  const fs::path dir = temp_dir("charges");
  const std::vector<std::string> smiles = {"C[n+]1ccccc1", "CC(=O)[O-]", "[O-][n+]1ccccc1"};
  std::string script;
  std::vector<fs::path> saved;
  for (std::size_t i = 0; i < smiles.size(); ++i) {
    saved.push_back(dir / ("s" + std::to_string(i) + ".sdf"));
    script += "load smiles:" + smiles[i] + " small\nsave #" + std::to_string(2 * i + 1) + " " +
              saved.back().string() + "\n";
  }
  ScriptRun r = run_script(script);
  ASSERT_EQ(r.status, 0) << r.stderr_text;
  EXPECT_EQ(rdkit_smiles(saved), smiles);
  fs::remove_all(dir);
}

TEST(Charges, DumpMolShowsTheChargesOfTheTable) {
  ScriptRun r =
      run_script("load " + (fixture_dir() / "pyridine_oxide.sdf").string() + "\ndump mol #1\n");
  ASSERT_EQ(r.status, 0) << r.stderr_text;
  const json m = last(r, "mol");
  ASSERT_FALSE(m.is_null());
  std::map<std::string, int> charge_by_element;
  for (const json& a : m["atoms"])
    if (a.contains("charge"))
      charge_by_element[a["type"].get<std::string>().substr(0, 1)] += a["charge"].get<int>();
  EXPECT_EQ(charge_by_element, (std::map<std::string, int>{{"N", 1}, {"O", -1}}));
}

TEST(Charges, UndoAndAReopenedSessionKeepTheCharges) {
  ASSERT_TRUE(rdkit_available());
  const fs::path dir = temp_dir("charges");
  const std::string session = "--session " + (dir / "work.ses").string();
  ScriptRun first = run_script("load " + (fixture_dir() / "methylpyridinium.sdf").string() +
                                   "\nstart delmol\npick main methylpyridinium 2\nundo\n",
                               session);
  ASSERT_EQ(first.status, 0) << first.stderr_text;
  ScriptRun second =
      run_script("save methylpyridinium " + (dir / "back.sdf").string() + "\n", session);
  ASSERT_EQ(second.status, 0) << second.stderr_text;
  EXPECT_EQ(rdkit_smiles({dir / "back.sdf"}), (std::vector<std::string>{"C[n+]1ccccc1"}));
  fs::remove_all(dir);
}

TEST(Charges, MethylpyridiniumOptimisesToRdkitsMmff94Minimum) {
  ASSERT_TRUE(rdkit_available());
  const fs::path dir = temp_dir("charges");
  const fs::path opt = dir / "opt.sdf";
  const fs::path start = fixture_dir() / "methylpyridinium.sdf";
  ScriptRun r = run_script("load " + start.string() + "\nstart optimize\nsave methylpyridinium " +
                           opt.string() + "\n");
  ASSERT_EQ(r.status, 0) << r.stderr_text;
  const std::string ref = "/usr/bin/python3 " + source_dir() + "/tests/siblings/mmff_reference.py ";
  const auto ours = oracle_lines(ref + "energy " + opt.string());
  const auto theirs = oracle_lines(ref + "minimum " + start.string());
  ASSERT_EQ(ours.size(), 1u);
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_NEAR(std::stod(ours[0]), std::stod(theirs[0]), 0.01);
  EXPECT_EQ(rdkit_smiles({opt}), (std::vector<std::string>{"C[n+]1ccccc1"}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace molwb::testing
