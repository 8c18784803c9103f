// Mass numbers in scripted sessions: the fixtures of tools/gen_isotope_fixtures.py
// (SDF "M  ISO", the MOL mass-difference column, PDB and MOL2 deuterium) keep their
// mass numbers through LOAD and SAVE, UNDO and a reopened session, and the chirality
// module labels the centres only they decide as the reference labeler does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;
using Masses = std::map<int, int>;  // atom id -> mass number

fs::path fixture_dir() {
  return fs::path(source_dir()) / "tests/fixtures/isotopes";
}

// Per fixture file: its molecules with their mass numbers and the reference labels.
json expected_files() {
  std::ifstream in(fixture_dir() / "expected.json");
  return json::parse(in, nullptr, false)["files"];
}

Masses masses_of(const json& m) {
  Masses out;
  for (const auto& [atom, mass] : m["masses"].items()) out[std::stoi(atom)] = mass.get<int>();
  return out;
}

std::map<int, std::string> labels_of(const json& m) {
  std::map<int, std::string> out;
  for (const auto& [atom, label] : m["labels"].items())
    out[std::stoi(atom)] = label.get<std::string>();
  return out;
}

// The mass numbers an SDF gives on its "M  ISO" lines ("M  ISO  n  aaa vvv ...").
Masses sdf_masses(const fs::path& file) {
  Masses out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("M  ISO", 0) != 0) continue;
    std::istringstream fields(line.substr(6));
    int n = 0;
    fields >> n;
    for (int i = 0, atom, mass; i < n && fields >> atom >> mass; ++i) out[atom] = mass;
  }
  return out;
}

// The R/S labels of a labels record by atom id.
std::map<int, std::string> rs_labels(const json& rec) {
  std::map<int, std::string> out;
  for (const json& l : rec["labels"]) {
    const std::string t = l["text"];
    if (t == "R" || t == "S") out[l["point"].get<int>() + 1] = t;
  }
  return out;
}

TEST(Isotopes, LoadAndSaveKeepTheMassNumbersOfEveryFormat) {
  const fs::path dir = temp_dir("isotopes");
  for (const json& f : expected_files()) {
    const std::string file = f["file"];
    SCOPED_TRACE(file);
    // Each molecule saved as SDF, then that file loaded and saved again.
    std::string once = "load " + (fixture_dir() / file).string() + " small\n", twice;
    for (const json& m : f["molecules"]) {
      const std::string name = m["name"];
      once += "save " + name + " " + (dir / (name + ".sdf")).string() + "\n";
      twice += "load " + (dir / (name + ".sdf")).string() + " small\nsave " + name + " " +
               (dir / (name + ".again.sdf")).string() + "\n";
    }
    for (const std::string& script : {once, twice}) {
      ScriptRun s = run_script(script);
      ASSERT_EQ(s.status, 0) << s.stderr_text;
      ASSERT_TRUE(s.of("error").empty()) << s.of("error")[0].dump();
    }
    for (const json& m : f["molecules"]) {
      const std::string name = m["name"];
      EXPECT_EQ(sdf_masses(dir / (name + ".sdf")), masses_of(m)) << name;
      EXPECT_EQ(sdf_masses(dir / (name + ".again.sdf")), masses_of(m)) << name;
    }
  }
  fs::remove_all(dir);
}

TEST(Isotopes, FormatsWithoutMassNumbersSayTheyAreNotKept) {
  const fs::path dir = temp_dir("isotopes");
  ScriptRun s =
      run_script("load " + (fixture_dir() / "chdfcl.sdf").string() + "\nsave #1 " +
                 (dir / "out.mol2").string() + "\nsave #1 " + (dir / "out.sdf").string() + "\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  ASSERT_EQ(s.reports().size(), 1u);
  EXPECT_EQ(s.reports()[0], "the mass numbers of CHDFCL are not kept in OUT.MOL2 (SDF keeps them)");
  EXPECT_EQ(sdf_masses(dir / "out.sdf"), (Masses{{1, 2}}));
  fs::remove_all(dir);
}

TEST(Isotopes, TheChiralityModuleLabelsCentresTheMassNumbersDecide) {
  for (const json& f : expected_files()) {
    const std::string file = f["file"];
    SCOPED_TRACE(file);
    std::string script = "load " + (fixture_dir() / file).string() + " small\n";
    for (const json& m : f["molecules"]) {
      const std::string name = m["name"];
      script += "start chiral\npick small " + name + " 1\ndump labels " + name + "\nmenu -1\n";
    }
    ScriptRun s = run_script(script);
    ASSERT_EQ(s.status, 0) << s.stderr_text;
    const auto labels = s.of("labels");
    ASSERT_EQ(labels.size(), f["molecules"].size());
    for (std::size_t i = 0; i < labels.size(); ++i)
      EXPECT_EQ(rs_labels(labels[i]), labels_of(f["molecules"][i])) << f["molecules"][i]["name"];
    for (const json& e : s.of("exit")) EXPECT_EQ(e["status"], 0);
  }
}

TEST(Isotopes, UndoPutsBackTheMassNumbersOfADeletedMolecule) {
  const fs::path dir = temp_dir("isotopes");
  ScriptRun s =
      run_script("load " + (fixture_dir() / "chdtf.mol").string() +
                 "\nstart delmol\npick main CHDTF 2\ndump mols\nundo\nsave CHDTF " +
                 (dir / "back.sdf").string() + "\nstart chiral\ndump labels CHDTF\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  ASSERT_EQ(s.of("mols").size(), 1u);
  EXPECT_TRUE(s.of("mols")[0]["mols"].empty());
  EXPECT_EQ(sdf_masses(dir / "back.sdf"), (Masses{{1, 3}, {4, 2}}));
  ASSERT_EQ(s.of("labels").size(), 1u);
  EXPECT_EQ(rs_labels(s.of("labels")[0]), (std::map<int, std::string>{{2, "S"}}));
  fs::remove_all(dir);
}

TEST(Isotopes, TheMassNumbersFollowTheAtomsThroughAnInversion) {
  const fs::path dir = temp_dir("isotopes");
  ScriptRun s = run_script("load " + (fixture_dir() / "pentanol2d2.mol2").string() +
                           "\nstart chiral\ndump labels PENTANOL2D2\nmenu 1\ndump labels "
                           "PENTANOL2D2\nmenu -1\nsave PENTANOL2D2 " +
                           (dir / "inverted.sdf").string() +
                           "\nstart chiral\ndump labels PENTANOL2D2\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  const auto labels = s.of("labels");
  ASSERT_EQ(labels.size(), 3u);
  using Labels = std::map<int, std::string>;
  EXPECT_EQ(rs_labels(labels[0]), (Labels{{3, "S"}}));
  EXPECT_EQ(rs_labels(labels[1]), (Labels{{3, "R"}}));  // the mirror image
  EXPECT_EQ(rs_labels(labels[2]), (Labels{{3, "R"}}));  // and so in the next run
  EXPECT_EQ(sdf_masses(dir / "inverted.sdf"), (Masses{{6, 2}, {7, 2}}));
  fs::remove_all(dir);
}

TEST(Isotopes, AReopenedSessionKeepsTheMassNumbers) {
  const fs::path dir = temp_dir("isotopes");
  const std::string session = "--session " + (dir / "work.ses").string();
  ScriptRun first = run_script("load " + (fixture_dir() / "chdfcl.sdf").string() + " small\nload " +
                                   (fixture_dir() / "pentanol2d2.mol2").string() + "\n",
                               session);
  ASSERT_EQ(first.status, 0) << first.stderr_text;
  ScriptRun second = run_script("save CHDFCL " + (dir / "a.sdf").string() + "\nsave PENTANOL2D2 " +
                                    (dir / "b.sdf").string() +
                                    "\nstart chiral\ndump labels PENTANOL2D2\nmenu -1\n",
                                session);
  ASSERT_EQ(second.status, 0) << second.stderr_text;
  EXPECT_EQ(sdf_masses(dir / "a.sdf"), (Masses{{1, 2}}));
  EXPECT_EQ(sdf_masses(dir / "b.sdf"), (Masses{{6, 2}, {7, 2}}));
  ASSERT_EQ(second.of("labels").size(), 1u);
  EXPECT_EQ(rs_labels(second.of("labels")[0]), (std::map<int, std::string>{{3, "S"}}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace molwb::testing
