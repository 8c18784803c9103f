// Hydrogens for any molecule through the edit module: the hydrogen-free files of
// tests/fixtures/no_hydrogens (tools/gen_hydrogen_free_fixtures.py) get the hydrogens
// RDKit's AddHs gives them, at the table's C-H length, and none a second time; polar
// hydrogens only on N, O and S; removed hydrogens come back as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/oracles.h"
#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

fs::path fixture_dir() {
  return fs::path(source_dir()) / "tests/fixtures/no_hydrogens";
}

// RDKit's formulas: "--formula" as AddHs gives them, "--atoms" of the atoms listed.
std::vector<std::string> formulas(const std::string& mode, const std::vector<fs::path>& files) {
  std::string cmd = "/usr/bin/python3 " + source_dir() + "/tests/scripted/rdkit_smiles.py " + mode;
  for (const fs::path& f : files) cmd += " " + f.string();
  return oracle_lines(cmd);
}

// The C-H bond lengths of a dumped molecule.
std::vector<double> ch_lengths(const json& m) {
  std::map<int, json> by_id;
  for (const json& a : m["atoms"]) by_id[a["id"].get<int>()] = a;
  std::vector<double> out;
  for (const json& b : m["bonds"]) {
    const json &a1 = by_id[b["a1"].get<int>()], &a2 = by_id[b["a2"].get<int>()];
    const std::string t1 = a1["type"], t2 = a2["type"];
    if (!((t1 == "H" && t2[0] == 'C' && t2 != "CL") || (t2 == "H" && t1[0] == 'C' && t1 != "CL")))
      continue;
    const double dx = a1["x"].get<double>() - a2["x"].get<double>();
    const double dy = a1["y"].get<double>() - a2["y"].get<double>();
    const double dz = a1["z"].get<double>() - a2["z"].get<double>();
    out.push_back(std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  return out;
}

TEST(Hydrogens, HydrogenFreeFilesGetRdkitsHydrogensAtTheTableLengthOnce) {
  ASSERT_TRUE(rdkit_available());
  std::vector<fs::path> fixtures;
  for (const auto& e : fs::directory_iterator(fixture_dir()))
    if (e.path().extension() == ".sdf") fixtures.push_back(e.path());
  std::sort(fixtures.begin(), fixtures.end());
  ASSERT_EQ(fixtures.size(), 20u);
  const fs::path dir = temp_dir("hydrogens");
  std::vector<fs::path> saved;
  for (const fs::path& f : fixtures) {
    SCOPED_TRACE(f.filename().string());
    saved.push_back(dir / f.filename());
    // The second ADD HYDROGENS finds every valence filled.
    ScriptRun r = run_script("load " + f.string() + "\nstart edit\nmenu 5\nmenu 5\nmenu -1\n" +
                             "save #1 " + saved.back().string() + "\ndump mol #1\n");
    ASSERT_EQ(r.status, 0) << r.stderr_text;
    EXPECT_TRUE(has_text(r, "0 hydrogens added"));
    const std::vector<double> ch = ch_lengths(last(r, "mol"));
    EXPECT_FALSE(ch.empty());
    for (double d : ch) EXPECT_NEAR(d, 1.09, 0.02);
  }
  EXPECT_EQ(formulas("--atoms", saved), formulas("--formula", fixtures));
  fs::remove_all(dir);
}

TEST(Hydrogens, PolarOnlyThenRemovedThenAllAgain) {
  ASSERT_TRUE(rdkit_available());
  const fs::path dir = temp_dir("hydrogens");
  const fs::path in = fixture_dir() / "paracetamol.sdf";
  const fs::path polar = dir / "polar.sdf", none = dir / "none.sdf", all = dir / "all.sdf";
  ScriptRun r =
      run_script("load " + in.string() + "\nstart edit\nmenu 6\nmenu -1\nsave #1 " +
                 polar.string() + "\nstart edit\nmenu 7\nmenu -1\nsave #1 " + none.string() +
                 "\nstart edit\nmenu 5\nmenu -1\nsave #1 " + all.string() + "\n");
  ASSERT_EQ(r.status, 0) << r.stderr_text;
  // Paracetamol: the amide's NH and the phenol's OH.
  EXPECT_EQ(formulas("--atoms", {polar, none, all}),
            (std::vector<std::string>{"C8H2NO2", "C8NO2", formulas("--formula", {in}).at(0)}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace molwb::testing
