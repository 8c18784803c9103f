// Names and places of molecules in scripted sessions: a molecule keeps its file's
// title (the file's stem where it has none) and the builder's new molecule is named
// after its first fragment, both written back by SAVE; a molecule loaded into a window
// that shows one already is put beside it, never on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/files.h"
#include "support/molecule_records.h"
#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

std::string fragment(const std::string& name) {
  return (fs::path(source_dir()) / "data" / "fragments" / name).string();
}

std::string first_line_after(const fs::path& file, const std::string& mark) {
  std::ifstream in(file);
  std::string line;
  if (mark.empty()) return std::getline(in, line) ? line : "";
  while (std::getline(in, line))
    if (line.rfind(mark, 0) == 0) return std::getline(in, line) ? line : "";
  return "";
}

std::string name_of(const ScriptRun& s, int id) {
  const json list = s.of("mols").back()["mols"];
  for (const json& m : list)
    if (m["id"] == id) return m.value("name", "");
  return "";
}

const char* kWaterBody =
    "  hand\n\n  3  2  0  0  0  0  0  0  0  0999 V2000\n"
    "    0.0000    0.0000    0.0000 O   0  0  0  0  0  0  0  0  0  0  0  0\n"
    "    0.9572    0.0000    0.0000 H   0  0  0  0  0  0  0  0  0  0  0  0\n"
    "   -0.2400    0.9266    0.0000 H   0  0  0  0  0  0  0  0  0  0  0  0\n"
    "  1  2  1  0\n  1  3  1  0\nM  END\n$$$$\n";

std::string water_sdf(const std::string& title) {
  return title + "\n" + kWaterBody;
}

TEST(NamesAndPlaces, AMoleculeKeepsItsFileTitleAndSaveWritesItBack) {
  const fs::path dir = temp_dir("titles");
  struct Case {
    const char* file;
    std::string text;
    const char* name;
  } cases[] = {
      {"titled.sdf", water_sdf("lab water 7"), "lab water 7"},
      {"untitled.sdf", water_sdf(""), "untitled"},
      {"named.mol2",
       "@<TRIPOS>MOLECULE\nheavy ammonia\n 4 3 0 0 0\nSMALL\nNO_CHARGES\n\n@<TRIPOS>ATOM\n"
       "      1 N1          0.0000    0.0000    0.0000 N.3     1  UNL1        0.0000\n"
       "      2 H1          1.0100    0.0000    0.0000 H       1  UNL1        0.0000\n"
       "      3 H2         -0.3370    0.9520    0.0000 H       1  UNL1        0.0000\n"
       "      4 H3         -0.3370   -0.4760    0.8250 H       1  UNL1        0.0000\n"
       "@<TRIPOS>BOND\n     1     1     2    1\n     2     1     3    1\n     3     1     4    1\n",
       "heavy ammonia"},
      {"compound.pdb",
       "COMPND    METHANOL\n"
       "HETATM    1  C   MOH A   1       0.000   0.000   0.000  1.00  0.00           C\n"
       "HETATM    2  O   MOH A   1       1.430   0.000   0.000  1.00  0.00           O\n"
       "CONECT    1    2\nEND\n",
       "METHANOL"},
  };
  std::string script;
  for (const Case& c : cases) {
    std::ofstream(dir / c.file) << c.text;
    script += "load " + (dir / c.file).string() + " none\n";
  }
  script += "dump mols\n";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    script += "save #" + std::to_string(i + 1) + " " +
              (dir / ("out" + std::to_string(i) + ".sdf")).string() + "\n";
    script += "save #" + std::to_string(i + 1) + " " +
              (dir / ("out" + std::to_string(i) + ".mol2")).string() + "\n";
  }
  ScriptRun s = run_script(script);
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  const std::vector<json> loads = s.of("load");
  ASSERT_EQ(loads.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].file);
    const int id = loads[i]["id"].get<int>();
    ASSERT_EQ(id, static_cast<int>(i + 1));
    EXPECT_EQ(name_of(s, id), cases[i].name);
    EXPECT_EQ(first_line_after(dir / ("out" + std::to_string(i) + ".sdf"), ""), cases[i].name);
    EXPECT_EQ(first_line_after(dir / ("out" + std::to_string(i) + ".mol2"), "@<TRIPOS>MOLECULE"),
              cases[i].name);
  }
}

TEST(NamesAndPlaces, TheBuildersNewMoleculeIsNamedAfterItsFirstFragment) {
  ScriptRun m = run_script("start molkit\nmenu -1\n");
  ASSERT_FALSE(m.of("menu").empty()) << m.stderr_text;
  const json items = m.of("menu").front()["items"];
  auto item = [&](const std::string& text) {
    for (const json& i : items)
      if (i.value("text", "") == text) return std::to_string(i["item"].get<int>());
    ADD_FAILURE() << "no menu item " << text;
    return std::string("0");
  };
  const fs::path dir = temp_dir("built");
  struct Case {
    const char* entry;
    const char* name;
  } cases[] = {{"C3", "C3"}, {"O3", "O3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    ScriptRun s = run_script("start molkit\nmenu " + item(c.entry) +
                             "\npick main none\nmenu -1\ndump mols\nsave " + c.name + " " +
                             (dir / (std::string(c.entry) + ".sdf")).string() + "\n");
    ASSERT_EQ(s.status, 0) << s.stderr_text;
    const json list = s.of("mols").back()["mols"];
    const auto built =
        std::find_if(list.begin(), list.end(), [](const json& e) { return e["dsp_mode"] == 1; });
    ASSERT_NE(built, list.end()) << list.dump();
    EXPECT_EQ((*built).value("name", ""), c.name);
    EXPECT_EQ(first_line_after(dir / (std::string(c.entry) + ".sdf"), ""), c.name);
  }
}

struct Box {
  double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
};

Box box_of(const Mol& m) {
  Box b;
  for (const Atom& a : m.atoms) {
    const double p[3] = {a.x, a.y, a.z};
    for (int i = 0; i < 3; ++i) {
      b.lo[i] = std::min(b.lo[i], p[i]);
      b.hi[i] = std::max(b.hi[i], p[i]);
    }
  }
  return b;
}

TEST(NamesAndPlaces, ASecondMoleculeLoadedIntoAWindowGoesBesideWhatItShows) {
  // BENZENE and NAPHTHAL both lie around the origin in their files; copies of them
  // under other names go into the empty small window and into no window.
  const fs::path dir = temp_dir("beside");
  fs::copy_file(fragment("NAPHTHAL.FRG"), dir / "SMALLNAP.FRG");
  fs::copy_file(fragment("BENZENE.FRG"), dir / "UNSHOWN.FRG");
  ScriptRun s =
      run_script("load " + fragment("BENZENE.FRG") + " main\nload " + fragment("NAPHTHAL.FRG") +
                 " main\nload " + (dir / "SMALLNAP.FRG").string() + " small\nload " +
                 (dir / "UNSHOWN.FRG").string() +
                 " none\ndump mol BENZENE\ndump mol NAPHTHAL\ndump mol SMALLNAP\n"
                 "dump mol UNSHOWN\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  const std::vector<Mol> m = mols(s);
  ASSERT_EQ(m.size(), 4u);
  const Box first = box_of(m[0]), second = box_of(m[1]), small = box_of(m[2]),
            unshown = box_of(m[3]);
  // Disjoint boxes, a 2 A gap along x, the same y and z as the file's.
  EXPECT_NEAR(second.lo[0] - first.hi[0], 2.0, 1e-3);
  EXPECT_GT(second.lo[0], first.hi[0]);
  EXPECT_LT(small.lo[0], 0.0);  // the small window showed nothing: left where the file put it
  EXPECT_NEAR(small.hi[0] - small.lo[0], second.hi[0] - second.lo[0], 1e-3);
  EXPECT_NEAR(small.lo[1], second.lo[1], 1e-3);
  EXPECT_NEAR(small.lo[2], second.lo[2], 1e-3);
  EXPECT_NEAR(unshown.lo[0], first.lo[0], 1e-3);  // not shown: not moved
  // Shape kept: the distances within the moved molecule are the file's.
  for (int k = 2; k <= m[1].natoms(); ++k)
    EXPECT_NEAR(dist(m[1].atom(1), m[1].atom(k)), dist(m[2].atom(1), m[2].atom(k)), 1e-4);
}

}  // namespace
}  // namespace molwb::testing
