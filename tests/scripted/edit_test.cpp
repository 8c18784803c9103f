// The edit module in scripted sessions: elements, bond orders and formal charges
// changed in place, each saved molecule read by RDKit; the hydrogens follow the new
// valence at the table's lengths; a change the valence rules forbid is refused with
// its reason and leaves the molecule as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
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

// The element menu offers every element the atom type table has, each once: the
// common ones of organic chemistry first (at the item numbers scripts use), then the
// others by atomic number. One of those others replaces an atom whose hydrogens the
// valence rules say nothing of: they stay.
TEST(EditModule, TheElementMenuHoldsEveryElementTheTableTypes) {
  ASSERT_TRUE(rdkit_available());
  std::map<std::string, int> z_of;  // type name -> atomic number, from the bundled table
  std::set<int> typed;
  std::ifstream table(source_dir() + "/data/ATOMTYPE.TAB");
  ASSERT_TRUE(table) << "no data/ATOMTYPE.TAB";
  for (std::string line; std::getline(table, line);) {
    std::istringstream in(line.substr(0, line.find('#')));
    int id = 0, z = 0;
    std::string name;
    if (in >> id >> name >> z && z > 0) {
      z_of[name] = z;
      typed.insert(z);
    }
  }
  ScriptRun r =
      run_script("load smiles:CC\nstart edit\nmenu 1\npick main CC 1\nmenu -1\nmenu -1\n");
  ASSERT_EQ(r.status, 0) << r.stderr_text;
  std::vector<std::string> items;
  for (const json& m : r.of("menu"))
    if (m["items"].size() > items.size()) {
      items.clear();
      for (const json& it : m["items"]) items.push_back(it["text"]);
    }
  const std::vector<std::string> common = {"C",  "N",  "O",  "S",  "P",  "F",  "CL",
                                           "BR", "I",  "H",  "B",  "SI", "SE", "NA",
                                           "K",  "LI", "MG", "CA", "ZN", "FE"};
  ASSERT_GT(items.size(), common.size());
  EXPECT_EQ(std::vector<std::string>(items.begin(), items.begin() + 20), common);
  std::set<int> offered;
  int previous = 0;
  for (std::size_t k = 0; k < items.size(); ++k) {
    ASSERT_TRUE(z_of.count(items[k])) << items[k] << " is no type of the table";
    const int z = z_of[items[k]];
    EXPECT_TRUE(offered.insert(z).second) << items[k] << " twice";
    if (k >= common.size()) {
      EXPECT_GT(z, previous) << items[k] << " out of periodic order";
      previous = z;
    }
  }
  EXPECT_EQ(offered, typed);

  struct Replacement {
    const char* smiles;
    int atom;
    const char* element;
    const char* expected;  // RDKit's SMILES of the saved molecule
  };
  const Replacement cases[] = {{"CC", 1, "GE", "C[GeH3]"}, {"CO", 2, "TE", "C[TeH]"}};
  const fs::path dir = temp_dir("edit");
  for (const Replacement& c : cases) {
    SCOPED_TRACE(c.element);
    const auto at = std::find(items.begin(), items.end(), c.element);
    ASSERT_NE(at, items.end());
    const fs::path saved = dir / (std::string(c.element) + ".sdf");
    ScriptRun e = run_script(
        std::string("load smiles:") + c.smiles + "\nstart edit\nmenu 1\npick main " + c.smiles +
        " " + std::to_string(c.atom) + "\nmenu " + std::to_string(at - items.begin() + 1) +
        "\nmenu -1\nsave #1 " + saved.string() + "\n");
    ASSERT_EQ(e.status, 0) << e.stderr_text;
    ASSERT_TRUE(e.of("error").empty()) << e.of("error")[0].dump();
    EXPECT_EQ(rdkit_smiles({saved}), (std::vector<std::string>{c.expected}));
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace molwb::testing
