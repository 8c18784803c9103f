// The host's LOAD and SAVE of the formats of the field in scripted sessions: every
// molecule of an SDF becomes a molecule of the store, saved molecules load back with
// the same atoms and bonds, and files that cannot be read or written change nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

fs::path bundled(const std::string& rel) {
  return fs::path(source_dir()) / "data" / rel;
}

TEST(FormatsSession, EveryMoleculeOfTheReferenceSdfLoads) {
  const fs::path dir = fs::path(MOLWB_SHARED_DATA_DIR) / "cip";
  if (!fs::exists(dir / "molecules.sdf") || !fs::exists(dir / "expected.json"))
    GTEST_SKIP() << "no reference molecules at " << dir;
  json expected = json::parse(std::ifstream(dir / "expected.json"));
  ScriptRun s =
      run_script("load " + (dir / "molecules.sdf").string() + "\ndump mols\ndump screen\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  json load = s.of("load").at(0);
  ASSERT_FALSE(load.contains("error")) << load.dump();
  ASSERT_EQ(load["ids"].size(), expected.size());
  EXPECT_EQ(load["id"], load["ids"][0]);
  json mols = s.of("mols").at(0)["mols"];
  ASSERT_EQ(mols.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(mols[i]["id"], load["ids"][i]);
    EXPECT_EQ(mols[i]["name"], expected[i]["id"]);  // the title line
    EXPECT_EQ(mols[i]["natoms"], expected[i]["natoms"]) << expected[i]["name"];
    EXPECT_EQ(mols[i]["dsp_mode"], 1);
  }
  EXPECT_EQ(s.of("screen").at(0)["main"].size(), expected.size());

  // Alanine in detail: typed by hybridisation, every H an H.
  ScriptRun a = run_script("load " + (dir / "molecules.sdf").string() + " none\ndump mol HM001\n");
  json ala = a.of("mol").at(0);
  std::vector<std::string> types;
  for (const json& at : ala["atoms"]) types.push_back(at["type"]);
  EXPECT_THAT(types, ::testing::ElementsAreArray(
                         {"N3", "C3", "C3", "C2", "O2", "O3", "H", "H", "H", "H", "H", "H", "H"}));
  EXPECT_EQ(ala["dsp_mode"], 0);
}

// Bonds as unordered atom pairs with their codes, sorted: writers of the field may
// list bonds in their own order.
std::vector<std::array<int, 3>> bond_set(const json& mol) {
  std::vector<std::array<int, 3>> out;
  for (const json& b : mol["bonds"]) {
    int a1 = b["a1"], a2 = b["a2"];
    out.push_back({std::min(a1, a2), std::max(a1, a2), b["type"].get<int>()});
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Compares the atoms (types, coordinates) and bonds of two dumped molecules; bonds in
// order and orientation unless only as a set.
void expect_same_molecule(const json& got, const json& want, double tol,
                          bool bonds_in_order = true) {
  ASSERT_EQ(got["natoms"], want["natoms"]);
  ASSERT_EQ(got["nbonds"], want["nbonds"]);
  for (std::size_t i = 0; i < want["atoms"].size(); ++i) {
    const json &g = got["atoms"][i], &w = want["atoms"][i];
    EXPECT_EQ(g["type"], w["type"]) << "atom " << i + 1;
    for (const char* c : {"x", "y", "z"})
      EXPECT_NEAR(g[c].get<double>(), w[c].get<double>(), tol) << "atom " << i + 1 << " " << c;
  }
  if (!bonds_in_order) {
    EXPECT_EQ(bond_set(got), bond_set(want));
    return;
  }
  for (std::size_t i = 0; i < want["bonds"].size(); ++i) {
    const json &g = got["bonds"][i], &w = want["bonds"][i];
    EXPECT_EQ(g["a1"], w["a1"]) << "bond " << i + 1;
    EXPECT_EQ(g["a2"], w["a2"]) << "bond " << i + 1;
    EXPECT_EQ(g["type"], w["type"]) << "bond " << i + 1;
  }
}

TEST(FormatsSession, BundledFragmentsRoundTripThroughSdfAndFrg) {
  fs::path dir = temp_dir("roundtrip");
  std::vector<fs::path> files;
  for (const char* sub : {"fragments", "groups"})
    for (const auto& e : fs::directory_iterator(bundled(sub))) files.push_back(e.path());
  std::string script;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string stem = files[i].stem().string();
    script += "load " + files[i].string() + " none\n";
    script += "save " + stem + " " + (dir / (stem + ".sdf")).string() + "\n";
    script += "save " + stem + " " + (dir / ("R" + std::to_string(i) + ".frg")).string() + "\n";
    script += "dump mol " + stem + "\n";
    script += "load " + (dir / (stem + ".sdf")).string() + " none\n";
    script += "load " + (dir / ("R" + std::to_string(i) + ".frg")).string() + " none\n";
  }
  ScriptRun s = run_script(script);
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_TRUE(s.of("error").empty()) << s.of("error").at(0).dump();
  for (const json& r : s.of("save")) EXPECT_FALSE(r.contains("error")) << r.dump();
  auto loads = s.of("load");
  auto originals = s.of("mol");
  ASSERT_EQ(loads.size(), 3 * files.size());
  // The reloaded molecules share their names with the originals: a second run of the
  // same script dumps them by the ids the first one showed.
  std::string dumps;
  for (std::size_t i = 0; i < files.size(); ++i)
    for (int k = 1; k <= 2; ++k)
      dumps += "dump mol #" + std::to_string(loads[3 * i + k]["id"].get<int>()) + "\n";
  ScriptRun d = run_script(script + dumps);
  auto mols = d.of("mol");
  ASSERT_EQ(mols.size(), 3 * files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].filename().string());
    const json& original = originals[i];
    const json& from_sdf = mols[files.size() + 2 * i];
    const json& from_frg = mols[files.size() + 2 * i + 1];
    EXPECT_EQ(from_sdf["name"], original["name"]);  // the SDF's title line
    expect_same_molecule(from_sdf, original, 1e-4);
    expect_same_molecule(from_frg, original, 1e-5);
  }
  fs::remove_all(dir);
}

TEST(FormatsSession, FieldFormatsKeepTheChemistry) {
  // A molecule saved by another program carries no types of ours: MOL2, PDB and XYZ
  // load back typed from their chemistry (XYZ and PDB with bonds from distances).
  const fs::path dir = fs::path(MOLWB_SHARED_DATA_DIR) / "cip";
  if (!fs::exists(dir / "molecules.sdf")) GTEST_SKIP() << "no reference molecules";
  fs::path out = temp_dir("fieldformats");
  std::string script = "load " + (dir / "molecules.sdf").string() + " none\n";
  for (const char* ext : {"mol2", "pdb", "xyz"})
    script += std::string("save HM001 ") + (out / (std::string("ala.") + ext)).string() + "\n" +
              "load " + (out / (std::string("ala.") + ext)).string() + " none\n";
  script += "dump mol HM001\n";
  ScriptRun s = run_script(script);
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  auto loads = s.of("load");
  ASSERT_EQ(loads.size(), 4u);
  std::string dumps;
  for (int k = 1; k <= 3; ++k)
    dumps += "dump mol #" + std::to_string(loads[k]["id"].get<int>()) + "\n";
  ScriptRun d = run_script(script + dumps);
  auto mols = d.of("mol");
  ASSERT_EQ(mols.size(), 4u);
  const double tol[] = {1e-4, 1e-3, 1e-4};  // PDB keeps three decimals
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    expect_same_molecule(mols[1 + k], mols[0], tol[k], false);
  }
  fs::remove_all(out);
}

TEST(FormatsSession, UnreadableAndUnknownFilesChangeNothing) {
  fs::path dir = temp_dir("badfield");
  write_file(dir / "notes.txt", "just text\n");
  write_file(dir / "garbage.sdf", "this is not\na molecule\n");
  write_file(dir / "empty.mol2", "");
  // Two good records around a truncated one: nothing of the file is loaded.
  std::string good =
      "ok\n  x\n\n  1  0  0  0  0  0  0  0  0  0999 V2000\n"
      "    0.0000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n"
      "M  END\n$$$$\n";
  write_file(dir / "partial.sdf",
             good + "bad\n  x\n\n  2  0  0  0  0  0  0  0  0  0999 V2000\n" + good);
  std::string script = "load " + bundled("fragments/BENZENE.FRG").string() + "\ndump mols\n";
  for (const char* f : {"notes.txt", "garbage.sdf", "empty.mol2", "partial.sdf"})
    script += "load " + (dir / f).string() + "\n";
  script += "save BENZENE " + (dir / "benzene.doc").string() + "\n";
  script += "save BENZENE " + (dir / "nodir" / "benzene.sdf").string() + "\n";
  script += "dump mols\n";
  ScriptRun s = run_script(script);
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  auto mols = s.of("mols");
  ASSERT_EQ(mols.size(), 2u);
  EXPECT_EQ(mols[0], mols[1]);
  auto loads = s.of("load");
  ASSERT_EQ(loads.size(), 5u);
  const char* says[] = {"unknown format", "molecule 1 cannot be read", "no molecule",
                        "molecule 2 cannot be read"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(loads[1 + i]["id"], 0);
    EXPECT_FALSE(loads[1 + i].contains("ids"));
    EXPECT_THAT(loads[1 + i].value("error", ""), ::testing::HasSubstr(says[i]));
  }
  auto saves = s.of("save");
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_THAT(saves[0].value("error", ""), ::testing::HasSubstr("unknown format"));
  EXPECT_THAT(saves[1].value("error", ""), ::testing::HasSubstr("cannot create"));
  EXPECT_FALSE(fs::exists(dir / "benzene.doc"));
  // The user is told on the message area, and the reason stays in the report log.
  std::vector<std::string> reports = s.reports();
  EXPECT_EQ(reports.size(), 6u);
  fs::remove_all(dir);
}

TEST(FormatsSession, SaveOfAMissingMoleculeIsAScriptError) {
  ScriptRun s = run_script("save NOTHERE /tmp/x.sdf\n");
  EXPECT_EQ(s.status, 2);
  ASSERT_EQ(s.of("error").size(), 1u);
  EXPECT_THAT(s.of("error")[0]["message"].get<std::string>(), ::testing::HasSubstr("NOTHERE"));
}

}  // namespace
}  // namespace molwb::testing
