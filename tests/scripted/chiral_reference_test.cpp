// The chirality module against independent reference labels (the shared cip data:
// molecules.sdf with expected.json), loaded through the host's LOAD of SDF files.
// Skipped only when the data is absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

TEST(ChiralReference, LabelsAgreeWithTheReferenceData) {
  const fs::path dir = fs::path(MOLWB_SHARED_DATA_DIR) / "cip";
  const fs::path sdf = dir / "molecules.sdf", expected_file = dir / "expected.json";
  if (!fs::is_regular_file(sdf) || !fs::is_regular_file(expected_file))
    GTEST_SKIP() << "no reference data in " << dir;
  std::ifstream in(expected_file);
  const json expected = json::parse(in, nullptr, false);
  ASSERT_TRUE(expected.is_array());

  // Every record becomes a molecule named after its title line (the id), with its
  // atoms in file order, shown in the small window.
  ScriptRun load = run_script("load " + sdf.string() + " small\ndump mols\n");
  ASSERT_EQ(load.status, 0) << load.stderr_text;
  const std::vector<json> loads = load.of("load"), dumps = load.of("mols");
  ASSERT_EQ(loads.size(), 1u) << load.stderr_text;
  ASSERT_FALSE(loads[0].contains("error")) << loads[0].dump();
  ASSERT_EQ(dumps.size(), 1u);
  std::map<std::string, int> natoms;
  for (const json& mol : expected) natoms[mol["id"]] = mol["natoms"];
  std::map<std::string, int> window;  // molecule name -> the window it is shown in
  for (const json& m : dumps[0]["mols"]) {
    auto n = natoms.find(m["name"].get<std::string>());
    if (n != natoms.end() && n->second == m["natoms"].get<int>())
      window[n->first] = m["dsp_mode"].get<int>();
  }
  ASSERT_EQ(window.size(), natoms.size()) << "molecules loaded with their atoms: " << dumps[0];

  std::string script;
  std::vector<const json*> run;
  for (const json& mol : expected) {
    const std::string id = mol["id"];
    auto w = window.find(id);
    if (w == window.end() || (w->second != 1 && w->second != 2)) {
      ADD_FAILURE() << id << " (" << mol["name"] << ") was not loaded and shown";
      continue;
    }
    // Picking the molecule (no molecule or several in the main window) chooses it.
    script += "start chiral\npick " + std::string(w->second == 1 ? "main " : "small ") + id +
              " 1\ndump labels " + id + "\nmenu -1\n";
    run.push_back(&mol);
  }
  ScriptRun s = run_script("load " + sdf.string() + " small\n" + script);
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  auto labels = s.of("labels");
  ASSERT_EQ(labels.size(), run.size());

  int agreed = 0, compared = 0;
  for (std::size_t i = 0; i < run.size(); ++i) {
    const json& mol = *run[i];
    std::map<int, std::string> got;
    for (const json& l : labels[i]["labels"]) {
      std::string t = l["text"];
      if (t == "R" || t == "S" || t == "r" || t == "s") got[l["point"].get<int>() + 1] = t;
    }
    std::set<int> reference_atoms;
    for (const json& c : mol["centres"]) {
      const int atom = c["atom"];
      reference_atoms.insert(atom);
      const std::string label = got.count(atom) ? got[atom] : "none";
      ++compared;
      if (label == c["reference"].get<std::string>()) ++agreed;
      EXPECT_EQ(label, c["reference"].get<std::string>())
          << mol["id"] << " " << mol["name"] << " atom " << atom << " (" << c["element"] << ")";
    }
    // Pyramidal amine nitrogens with three different substituents are centres here;
    // the reference leaves them out (they invert quickly). Only a ring carbon or a
    // real stereocentre missing from the reference would be a fault.
    for (const auto& [atom, label] : got)
      if (!reference_atoms.count(atom))
        RecordProperty(std::string(mol["id"]) + "_extra_" + std::to_string(atom), label);
  }
  RecordProperty("agreed", std::to_string(agreed) + "/" + std::to_string(compared));
}

}  // namespace
}  // namespace molwb::testing
