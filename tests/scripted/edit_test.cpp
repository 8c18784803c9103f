// The edit module in scripted sessions: elements, bond orders and formal charges
// changed in place, each saved molecule read by RDKit; the hydrogens follow the new
// valence at the table's lengths; a change the valence rules forbid is refused with
// its reason and leaves the molecule as it was.
#include <gtest/gtest.h>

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

std::vector<std::string> rdkit_smiles(const std::vector<fs::path>& files) {
  std::string cmd = "/usr/bin/python3 " + source_dir() + "/tests/scripted/rdkit_smiles.py";
  for (const fs::path& f : files) cmd += " " + f.string();
  return oracle_lines(cmd);
}

// One session: the SMILES loaded into the main window, the edit module's choices, and
// the molecule saved after each edit.
struct Case {
  const char* what;
  const char* smiles;
  std::vector<std::string> edits;     // script lines of one module run each
  std::vector<std::string> expected;  // RDKit's SMILES after each
};

std::string run_edit(const std::string& edit) {
  return "start edit\n" + edit + "menu -1\n";
}

TEST(EditModule, ElementsBondOrdersAndChargesChangeInPlace) {
  ASSERT_TRUE(rdkit_available());
  const std::vector<Case> cases = {
      {"benzene to pyridine by an element change",
       "c1ccccc1",
       {"menu 1\npick main c1ccccc1 1\nmenu 2\n"},
       {"c1ccncc1"}},
      {"ethane to ethene to ethyne by bond orders",
       "CC",
       {"menu 3\npick main CC 1\npick main CC 2\nmenu 3\n",
        "menu 3\npick main CC 1\npick main CC 2\nmenu 1\n"},
       {"C=C", "C#C"}},
      {"acetic acid to acetate by a charge",
       "CC(=O)O",
       {"menu 2\npick main CC(=O)O 4\nmenu 2\n"},
       {"CC(=O)[O-]"}},
      {"acetate back to acetic acid by a charge of 0",
       "CC(=O)[O-]",
       {"menu 2\npick main CC(=O)[O-] 4\nmenu 3\n"},
       {"CC(=O)O"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = temp_dir("edit");
    std::string script = std::string("load smiles:") + c.smiles + "\n";
    std::vector<fs::path> saved;
    for (std::size_t i = 0; i < c.edits.size(); ++i) {
      saved.push_back(dir / ("step" + std::to_string(i) + ".sdf"));
      script += run_edit(c.edits[i]) + "save #1 " + saved.back().string() + "\n";
    }
    script += "dump mol #1\n";
    ScriptRun r = run_script(script);
    ASSERT_EQ(r.status, 0) << r.stderr_text;
    ASSERT_TRUE(r.of("error").empty()) << r.of("error")[0].dump();
    for (const json& e : r.of("exit")) EXPECT_EQ(e["status"], 0);
    EXPECT_EQ(rdkit_smiles(saved), c.expected);
    // Every hydrogen on a carbon at a C-H length of its hybridisation (the table's:
    // 1.055 A on an sp carbon, about 1.09 A on the others).
    const json m = last(r, "mol");
    std::map<int, json> by_id;
    for (const json& a : m["atoms"]) by_id[a["id"].get<int>()] = a;
    for (const json& b : m["bonds"]) {
      const json &a1 = by_id[b["a1"].get<int>()], &a2 = by_id[b["a2"].get<int>()];
      const std::string t1 = a1["type"], t2 = a2["type"];
      if (!((t1 == "H" && t2[0] == 'C') || (t2 == "H" && t1[0] == 'C'))) continue;
      const double dx = a1["x"].get<double>() - a2["x"].get<double>();
      const double dy = a1["y"].get<double>() - a2["y"].get<double>();
      const double dz = a1["z"].get<double>() - a2["z"].get<double>();
      const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
      EXPECT_GT(d, 1.04) << b.dump();
      EXPECT_LT(d, 1.11) << b.dump();
    }
    fs::remove_all(dir);
  }
}

TEST(EditModule, AChangeTheValenceRulesForbidIsRefusedAndChangesNothing) {
  ASSERT_TRUE(rdkit_available());
  const fs::path dir = temp_dir("edit");
  // Isobutane's central carbon has three carbons: no oxygen takes them.
  ScriptRun r = run_script(
      "load smiles:CC(C)C\nstart edit\nmenu 1\npick main CC(C)C 2\nmenu "
      "3\nmenu -1\nsave #1 " +
      (dir / "same.sdf").string() + "\n");
  ASSERT_EQ(r.status, 0) << r.stderr_text;
  bool refused = false;
  for (const std::string& t : r.texts()) refused = refused || t.rfind("Refused: O", 0) == 0;
  EXPECT_TRUE(refused);
  EXPECT_EQ(rdkit_smiles({dir / "same.sdf"}), (std::vector<std::string>{"CC(C)C"}));
  // With the hydrogens left as they are, ethane's carbons have no room for a double bond.
  ScriptRun kept = run_script(
      "load smiles:CC\nstart edit\nmenu 4\nmenu 3\npick main CC 1\npick "
      "main CC 2\nmenu 3\nmenu -1\nsave #1 " +
      (dir / "ethane.sdf").string() + "\n");
  ASSERT_EQ(kept.status, 0) << kept.stderr_text;
  refused = false;
  for (const std::string& t : kept.texts()) refused = refused || t.rfind("Refused: C", 0) == 0;
  EXPECT_TRUE(refused);
  EXPECT_EQ(rdkit_smiles({dir / "ethane.sdf"}), (std::vector<std::string>{"CC"}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace molwb::testing
