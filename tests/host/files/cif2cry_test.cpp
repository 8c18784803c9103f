// CIF to crystal file: the reference structures (asymmetric unit and P1 cell) match
// crystal files made by independent tools, and a small CIF written here shows the
// symmetry expansion merging an atom on a centre of inversion.
#include "host/core/files/cif2cry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/host_error.h"
#include "support/files.h"
#include "support/oracles.h"

namespace molwb {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScratchDir;

struct CryAtom {
  std::string type;
  std::array<double, 3> f;
};
struct Cry {
  std::array<double, 6> cell{};
  std::vector<CryAtom> atoms;
};

Cry parse_cry(const std::string& text) {
  Cry c;
  std::istringstream in(text);
  for (double& v : c.cell) in >> v;
  for (CryAtom a; in >> a.type >> a.f[0] >> a.f[1] >> a.f[2];) c.atoms.push_back(a);
  return c;
}

void expect_same_crystal(const Cry& got, const Cry& want) {
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got.cell[i], want.cell[i], 1e-4) << "cell constant " << i;
  ASSERT_EQ(got.atoms.size(), want.atoms.size());
  for (std::size_t i = 0; i < want.atoms.size(); ++i) {
    EXPECT_EQ(got.atoms[i].type, want.atoms[i].type) << "atom " << i + 1;
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(got.atoms[i].f[k], want.atoms[i].f[k], 1e-4) << "atom " << i + 1;
  }
}

TEST(Cif2Cry, ReferenceStructuresMatchTheirCrystalFiles) {
  const fs::path dir = fs::path(MOLWB_SHARED_DATA_DIR) / "crystal";
  ASSERT_TRUE(testing::have_reference(dir / "cif"));
  int compared = 0;
  for (const auto& e : fs::directory_iterator(dir / "cif")) {
    if (e.path().extension() != ".cif") continue;
    const std::string name = e.path().stem().string();
    for (bool p1 : {false, true}) {
      const fs::path ref = dir / (name + (p1 ? "P1" : "") + ".CRY");
      if (!fs::exists(ref)) continue;
      SCOPED_TRACE(ref.filename().string());
      expect_same_crystal(parse_cry(cif_to_cry_text(e.path(), p1)), parse_cry(read_file(ref)));
      ++compared;
    }
  }
  EXPECT_GT(compared, 0);
}

// Rutile-like: Ti on the inversion centre at the origin, O on a general position.
constexpr const char* kSmallCif = R"(data_probe
_cell_length_a 4.0
_cell_length_b 5.0
_cell_length_c 6.0
_cell_angle_alpha 90
_cell_angle_beta 100
_cell_angle_gamma 90
loop_
_space_group_symop_operation_xyz
'x, y, z'
'-x, -y, -z'
loop_
_atom_site_label
_atom_site_type_symbol
_atom_site_fract_x
_atom_site_fract_y
_atom_site_fract_z
Ti1 Ti4+ 0.0 0.0 0.0
O1 O2- 0.2 0.3 -0.1
)";

TEST(Cif2Cry, ExpansionWrapsIntoTheCellAndMergesSpecialPositions) {
  const ScratchDir scratch("cif");
  const fs::path dir = scratch.path();
  scratch.write("probe.cif", kSmallCif);
  Cry asym = parse_cry(cif_to_cry_text(dir / "probe.cif", false));
  EXPECT_EQ(asym.cell, (std::array<double, 6>{4, 5, 6, 90, 100, 90}));
  ASSERT_EQ(asym.atoms.size(), 2u);
  EXPECT_EQ(asym.atoms[0].type, "TI");
  EXPECT_NEAR(asym.atoms[1].f[2], -0.1, 1e-9);  // as listed, not wrapped

  const std::string text = cif_to_cry_text(dir / "probe.cif", true);
  Cry p1 = parse_cry(text);
  ASSERT_EQ(p1.atoms.size(), 3u);  // Ti once, O and its inverse image
  EXPECT_EQ(p1.atoms[2].type, "O");
  const std::array<double, 3> inverse{0.8, 0.7, 0.1};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(p1.atoms[2].f[k], inverse[k], 1e-9);
  for (const CryAtom& a : p1.atoms)
    for (double v : a.f) {
      EXPECT_GE(v, 0.0);
      EXPECT_LT(v, 1.0);
    }

  // The command line: a crystal file written, errors named with exit status 1, usage 2.
  const std::string molwb = std::string(MOLWB_BIN_DIR) + "/molwb";
  auto run = [&](const std::string& args) {
    int rc = std::system((molwb + " " + args + " 2> " + (dir / "err.txt").string()).c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  };
  EXPECT_EQ(
      run("cif2cry " + (dir / "probe.cif").string() + " " + (dir / "PROBE.CRY").string() + " --p1"),
      0);
  EXPECT_EQ(read_file(dir / "PROBE.CRY"), text);
  scratch.write("empty.cif", "data_empty\n_cell_length_a 4\n");
  EXPECT_EQ(run("cif2cry " + (dir / "empty.cif").string() + " " + (dir / "E.CRY").string()), 1);
  EXPECT_THAT(read_file(dir / "err.txt"), ::testing::HasSubstr("empty.cif"));
  EXPECT_FALSE(fs::exists(dir / "E.CRY"));
  EXPECT_EQ(run("cif2cry " + (dir / "probe.cif").string()), 2);
}

TEST(Cif2Cry, HostileFilesAreRefusedWithinLimits) {
  const ScratchDir scratch("cif");
  const std::string probe = kSmallCif;
  auto with = [&](const std::string& from, const std::string& to) {
    std::string t = probe;
    return t.replace(t.find(from), from.size(), to);
  };
  std::string ops = "loop_\n_space_group_symop_operation_xyz\n";
  for (int k = 0; k < 200; ++k) ops += "'x, y, z'\n";
  struct Case {
    const char* file;
    std::string text;
    const char* says;
  } cases[] = {
      // The crystal module takes fractions within 100 cells of the origin.
      {"nan.cif", with("0.2 0.3 -0.1", "nan 0.3 -0.1"), "not a number within +-100"},
      {"inf.cif", with("0.2 0.3 -0.1", "0.2 inf -0.1"), "not a number within +-100"},
      {"huge.cif", with("0.2 0.3 -0.1", "0.2 0.3 1e39"), "not a number within +-100"},
      {"far.cif", with("0.2 0.3 -0.1", "0.2 0.3 1e30"), "not a number within +-100"},
      {"ops.cif", with("loop_\n_space_group_symop_operation_xyz\n'x, y, z'\n'-x, -y, -z'\n", ops),
       "more than 192 symmetry operations"},
      // A factor the symmetry reader would multiply past a long's range.
      {"factor.cif", with("'-x, -y, -z'", "'x, y, 33333333333333333333 z'"),
       "a number of more than 6 digits"},
      {"binary.cif", std::string("data_x\n\0\xff\xfe_cell", 15), ""},
      {"long.cif", probe + "# " + std::string(70000, 'x') + "\n", "is longer than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path f = scratch.write(c.file, c.text);
    EXPECT_THAT([&] { cif_to_cry_text(f, true); },
                ::testing::ThrowsMessage<HostError>(
                    ::testing::AllOf(::testing::HasSubstr(c.file), ::testing::HasSubstr(c.says))));
  }
}

}  // namespace
}  // namespace molwb
