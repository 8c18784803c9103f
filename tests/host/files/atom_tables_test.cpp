// The bundled atom type and bond parameter tables as the host loads them, checked
// for chemistry; and malformed table files, which must stop the host with the file,
// the line and what was expected.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/core/files/tables.h"
#include "host/core/host_core.h"
#include "lib/molstore.h"
#include "lib/types.h"
#include "support/files.h"
#include "support/host_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int16_t kNon = 14;  // geometry type without valences

class BundledTablesTest : public molwb::testing::HostFixture {
 protected:
  BundledTablesTest() { data_dir = MOLWB_SOURCE_DIR "/data"; }

  std::int16_t id(const char* name) {
    std::int16_t t = PC_ATYPE_ID(name);
    EXPECT_NE(t, 0) << name;
    return t;
  }
  ATYPE_REC type(const char* name) { return *find_atype(id(name)); }
  BOND_PARAM params(const char* a, const char* b) {
    BOND_PARAM p{0, 0};
    float len = 0;
    std::int16_t bt = 0;
    find_bond_params(id(a), id(b), &len, &bt);
    p.length = len;
    p.btype = bt;
    return p;
  }
};

TEST_F(BundledTablesTest, FixedAndOrganicTypes) {
  ASSERT_GT(comm().n_atom_types, 100);
  const char* fixed[] = {"~", "*", "DU", "LP"};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(PC_ATYPE_ID(fixed[k]), k + 1) << fixed[k];
  struct Case {
    const char* name;
    std::int16_t atomic_no, gtype;
  };
  // Geometry numbers of GEOMDEF.TAB.
  for (const Case& c : std::vector<Case>{
           {"H", 1, 8},     {"C3", 6, 1},   {"C2", 6, 3},    {"C1", 6, 5},  {"CAR", 6, 4},
           {"CAM", 6, 22},  {"N3", 7, 2},   {"N4", 7, 1},    {"N2", 7, 16}, {"N1", 7, 10},
           {"NAR", 7, 17},  {"NPL", 7, 4},  {"NAM", 7, 21},  {"NTR", 7, 3}, {"O3", 8, 7},
           {"O2", 8, 9},    {"OAR", 8, 17}, {"OM", 8, 8},    {"S3", 16, 7}, {"S2", 16, 9},
           {"SAR", 16, 17}, {"SO", 16, 19}, {"SO2", 16, 20}, {"P3", 15, 2}, {"P4", 15, 18},
           {"F", 9, 8},     {"CL", 17, 8},  {"BR", 35, 8},   {"I", 53, 8},  {"SI", 14, 1},
           {"B", 5, 15},    {"C", 6, 1},    {"N", 7, 2},     {"O", 8, 7},   {"S", 16, 7},
           {"P", 15, 2}}) {
    ATYPE_REC t = type(c.name);
    EXPECT_EQ(t.atomic_no, c.atomic_no) << c.name;
    EXPECT_EQ(t.gtype, c.gtype) << c.name;
  }
  for (const char* special : fixed) EXPECT_EQ(type(special).atomic_no, 0) << special;
  // The first tetrahedral type, which the chirality module borrows, is sp3 carbon.
  for (std::int16_t k = 1; k <= comm().n_atom_types; ++k)
    if (find_atype(k)->gtype == 1) {
      EXPECT_EQ(std::string(find_atype(k)->name), "C3");
      break;
    }
}

TEST_F(BundledTablesTest, GenericElementTypes) {
  struct Case {
    const char* name;
    std::int16_t atomic_no;
    bool valences;
  };
  for (const Case& c : std::vector<Case>{
           {"NA", 11, false}, {"MG", 12, false}, {"K", 19, false},  {"CA", 20, false},
           {"TI", 22, false}, {"FE", 26, false}, {"CU", 29, false}, {"ZN", 30, false},
           {"PT", 78, false}, {"AU", 79, false}, {"LA", 57, false}, {"LU", 71, false},
           {"HE", 2, false},  {"AR", 18, false}, {"XE", 54, false}, {"GE", 32, true},
           {"AS", 33, true},  {"SE", 34, true},  {"TE", 52, true},  {"U", 92, false}}) {
    ATYPE_REC t = type(c.name);
    EXPECT_EQ(t.atomic_no, c.atomic_no) << c.name;
    EXPECT_EQ(t.gtype != kNon, c.valences) << c.name;
  }
  // Names files may use stand in upper case; colours are palette colours, never black.
  for (std::int16_t k = 1; k <= comm().n_atom_types; ++k) {
    ATYPE_REC t = *find_atype(k);
    std::string name(t.name, strnlen(t.name, sizeof t.name));
    EXPECT_EQ(PC_ATYPE_ID(name.c_str()), k) << name;
    for (char ch : name) EXPECT_FALSE(ch >= 'a' && ch <= 'z') << name;
    EXPECT_TRUE(t.color >= 1 && t.color <= 15) << name;
  }
}

TEST_F(BundledTablesTest, StandardBondsOfOrganicTypes) {
  struct Case {
    const char* a;
    const char* b;
    double length, tolerance;
    std::int16_t btype;
  };
  for (const Case& c : std::vector<Case>{
           {"C3", "C3", 1.53, 0.005, BT_SINGLE},    {"C2", "C2", 1.34, 0.015, BT_DOUBLE},
           {"CAR", "CAR", 1.39, 0.01, BT_AROMATIC}, {"C1", "C1", 1.20, 0.025, BT_TRIPLE},
           {"C3", "H", 1.09, 0.01, BT_SINGLE},      {"H", "C3", 1.09, 0.01, BT_SINGLE},
           {"CAR", "H", 1.08, 0.01, BT_SINGLE},     {"O3", "H", 0.97, 0.01, BT_SINGLE},
           {"N3", "H", 1.01, 0.01, BT_SINGLE},      {"C2", "O2", 1.21, 0.01, BT_DOUBLE},
           {"CAM", "NAM", 1.33, 0.01, BT_AMIDE},    {"CAM", "O2", 1.23, 0.01, BT_DOUBLE},
           {"C1", "N1", 1.14, 0.01, BT_TRIPLE},     {"CAR", "NAR", 1.34, 0.01, BT_AROMATIC},
           {"C3", "O3", 1.43, 0.01, BT_SINGLE},     {"C3", "N3", 1.47, 0.01, BT_SINGLE},
           {"C3", "CL", 1.79, 0.01, BT_SINGLE},     {"C3", "S3", 1.82, 0.01, BT_SINGLE},
           {"S3", "S3", 2.05, 0.01, BT_SINGLE},     {"C3", "C2", 1.51, 0.01, BT_SINGLE}}) {
    BOND_PARAM p = params(c.a, c.b);
    EXPECT_NEAR(p.length, c.length, c.tolerance) << c.a << "-" << c.b;
    EXPECT_EQ(p.btype, c.btype) << c.a << "-" << c.b;
  }
}

TEST_F(BundledTablesTest, CrystalDistancesFallWithinTheDefaultTolerance) {
  // Nearest-neighbour distances of real crystals: alpha-quartz Si-O 1.61, halite
  // Na-Cl 2.82, pyrite Fe-S 2.26 and S-S 2.16, rutile Ti-O 1.95, graphite C-C 1.42,
  // periclase Mg-O 2.11; the crystal module bonds a pair within 0.5 A of its length.
  struct Case {
    const char* a;
    const char* b;
    double distance;
  };
  for (const Case& c : std::vector<Case>{{"SI", "O", 1.61},
                                         {"NA", "CL", 2.82},
                                         {"FE", "S", 2.26},
                                         {"S", "S", 2.16},
                                         {"TI", "O", 1.95},
                                         {"C", "C", 1.42},
                                         {"MG", "O", 2.11},
                                         {"C", "H", 0.95}}) {
    BOND_PARAM p = params(c.a, c.b);
    EXPECT_LT(std::fabs(p.length - c.distance), 0.5) << c.a << "-" << c.b;
    EXPECT_EQ(p.btype, BT_SINGLE);
  }
  EXPECT_NEAR(params("SI", "O").length, 1.61, 0.01);
  // Second neighbours are not bonded: O...O 2.63 in quartz, Na...Na 3.99 in halite.
  EXPECT_GT(std::fabs(params("O", "O").length - 2.63), 0.5);
  EXPECT_GT(std::fabs(params("NA", "NA").length - 3.99), 0.5);
}

TEST_F(BundledTablesTest, PairsWithoutABondAndTheDummies) {
  for (auto [a, b] : std::vector<std::pair<const char*, const char*>>{{"DU", "C3"},
                                                                      {"DU", "DU"},
                                                                      {"HE", "C3"},
                                                                      {"AR", "O"},
                                                                      {"XE", "H"},
                                                                      {"~", "~"},
                                                                      {"~", "*"},
                                                                      {"LP", "DU"}}) {
    BOND_PARAM p = params(a, b);
    EXPECT_EQ(p.length, -1.0f) << a << "-" << b;
    EXPECT_EQ(p.btype, BT_SINGLE) << a << "-" << b;
  }
  EXPECT_NEAR(params("XE", "F").length, 1.97, 0.05);  // XeF2 2.00
  for (const char* dummy : {"~", "*", "LP"}) {
    BOND_PARAM p = params("C3", dummy);
    EXPECT_EQ(p.length, 1.0f) << dummy;
    EXPECT_EQ(p.btype, BT_SINGLE);
  }
  // Every entry has a real bond type and a length of a bond or the no-bond mark.
  const int n = comm().n_atom_types;
  for (int k = 0; k < n * (n + 1) / 2; ++k) {
    BOND_PARAM p = *comm().bond_table.at(k);
    ASSERT_TRUE(p.btype >= 1 && p.btype <= 5) << k;
    float len = p.length;
    ASSERT_TRUE(len == -1.0f || (len >= 0.74f && len < 5.0f)) << k << " " << len;
  }
}

// Malformed tables, in a data folder of their own.
class TableFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.empty()); }
  void write(const char* name, const std::string& text) { scratch.write(name, text); }

  // The error of starting a host on the folder; empty when it starts.
  std::string start_error() {
    molwb::HostOptions opts;
    opts.memory_bytes = 1u << 20;
    opts.data_dir = dir.string();
    molwb::Transcript transcript(nullptr, true);
    try {
      molwb::HostCore core(opts, transcript);
      loaded = core.comm()->n_atom_types;
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  }

  static std::string types(const std::string& extra = "") {
    return "# test types\n"
           "1 ~  0 13 8\n"
           "2 *  0 14 8   selected valence\n"
           "3 DU 0 3 14\n"
           "4 LP 0 11 8\n" +
           extra;
  }
  // Every pair of the four fixed types and H, H-H a bond.
  static std::string pairs(const std::string& extra = "") {
    const char* names[] = {"~", "*", "DU", "LP", "H"};
    std::string s = "# test pairs\n";
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j <= i; ++j)
        s += std::string(names[i]) + " " + names[j] +
             (i == 4 && j == 4 ? " 0.74 SINGLE\n" : " NONE\n");
    return s + extra;
  }

  molwb::testing::ScratchDir scratch{"tables"};
  fs::path dir = scratch.path();
  int loaded = 0;
};

TEST_F(TableFilesTest, AValidSmallTableLoads) {
  write("ATOMTYPE.TAB", types("5 H 1 15 8 hydrogen # a comment\r\n"));
  write("BONDPARM.TAB", pairs());
  EXPECT_EQ(start_error(), "");
  EXPECT_EQ(loaded, 5);
}

TEST_F(TableFilesTest, NoAtomTypeFileLoadsNoTables) {
  EXPECT_EQ(start_error(), "");
  EXPECT_EQ(loaded, 0);
}

TEST_F(TableFilesTest, MalformedFilesNameFileLineAndWhatWasExpected) {
  const std::string h = "5 H 1 15 8\n";
  struct Case {
    const char* what;
    std::string atoms, bonds, message;
  };
  const std::vector<Case> cases = {
      {"too few fields", types("5 H 1 15\n"), pairs(), "ATOMTYPE.TAB: line 6: expected ID NAME"},
      {"ids out of order", types("6 H 1 15 8\n"), pairs(),
       "ATOMTYPE.TAB: line 6: expected the atom type id 5"},
      {"fixed type missing", "1 ~ 0 13 8\n2 * 0 14 8\n3 DU 0 3 14\n4 H 1 15 8\n", pairs(),
       "ATOMTYPE.TAB: line 4: expected the fixed type \"LP\" as id 4"},
      {"name too long", types("5 HYDRO 1 15 8\n"), pairs(),
       "line 6: expected a type name of 1 to 4 printable characters"},
      {"duplicate name", types("5 DU 1 15 8\n"), pairs(),
       "line 6: type name \"DU\" already given as id 3"},
      {"colour", types("5 H 1 16 8\n"), pairs(), "line 6: expected a colour 0..15, found \"16\""},
      {"atomic number", types("5 H x 15 8\n"), pairs(), "line 6: expected an atomic number"},
      {"geometry", types("5 H 1 15 0\n"), pairs(), "line 6: expected a geometry number"},
      {"binary garbage", types(std::string("5 \x01\xff\x00zz 1 15 8\n", 16)), pairs(),
       "ATOMTYPE.TAB: line 6: expected a type name"},
      {"no bond file", types(h), "", "BONDPARM.TAB: cannot open"},
      {"unknown type", types(h), pairs("H QQ 1.0 SINGLE\n"),
       "BONDPARM.TAB: line 17: expected an atom type of ATOMTYPE.TAB, found \"QQ\""},
      {"bad length", types(h), "H H abc SINGLE\n", "BONDPARM.TAB: line 1: expected a bond length"},
      {"negative length", types(h), "H H -1.0 SINGLE\n", "line 1: expected a bond length"},
      {"bad bond type", types(h), "H H 0.74 QUADRUPLE\n",
       "line 1: expected a bond type SINGLE, DOUBLE, TRIPLE, AMIDE or AROMATIC, found "
       "\"QUADRUPLE\""},
      {"lower-case bond type", types(h), "H H 0.74 single\n", "line 1: expected a bond type"},
      {"NONE misspelt", types(h), "H H NUN\n",
       "line 1: expected a length and a bond type, or NONE"},
      {"pair given twice", types(h), pairs("~ DU NONE\n"),
       "line 17: the pair ~ DU was already given on line 5"},
      {"pair missing", types(h), "# only one\nH H 0.74 SINGLE\n",
       "BONDPARM.TAB: line 2: end of file: expected a line for the pair ~ ~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir / "BONDPARM.TAB");
    write("ATOMTYPE.TAB", c.atoms);
    if (!c.bonds.empty()) write("BONDPARM.TAB", c.bonds);
    std::string error = start_error();
    EXPECT_NE(error.find((dir / "").string()), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST_F(TableFilesTest, GeometryNumbersMustNameALoadedTemplate) {
  molwb::HostOptions opts;
  opts.memory_bytes = 1u << 20;
  opts.data_dir = dir.string();
  molwb::Transcript transcript(nullptr, true);
  molwb::HostCore core(opts, transcript);  // no tables in the folder yet
  write("ATOMTYPE.TAB", types("5 H 1 15 8\n"));
  write("BONDPARM.TAB", pairs());
  core.comm()->n_geom_types = 3;
  try {
    molwb::load_atom_tables(core);
    ADD_FAILURE() << "geometry 8 accepted with 3 templates";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("ATOMTYPE.TAB: line 2: expected a geometry number 1..3"),
              std::string::npos)
        << e.what();
  }
  core.comm()->n_geom_types = 22;
  molwb::load_atom_tables(core);
  EXPECT_EQ(core.comm()->n_atom_types, 5);
}

}  // namespace
