// Atom type, bond label and bond parameter lookups, on small tables that the test
// puts into the host's memory and communication area.
#include "lib/types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/molstore.h"
#include "lib/runtime.h"
#include "support/host_fixture.h"

namespace {

using molwb::testing::current_error;
using molwb::testing::Error;

class TypesTest : public molwb::testing::HostFixture {
 protected:
  // Installs atom types with these names (6-byte fields, NUL-padded).
  void set_types(const std::vector<std::string>& names) {
    const auto n = static_cast<std::uint32_t>(names.size());
    std::uint32_t addr = core->memory().alloc_zero(n == 0 ? 1 : n, sizeof(ATYPE_REC));
    ASSERT_NE(addr, 0u);
    FarPtr<ATYPE_REC> table(addr);
    for (std::uint32_t i = 0; i < n; ++i) {
      ATYPE_REC rec{};
      std::memcpy(rec.name, names[i].data(), std::min<std::size_t>(names[i].size(), 6));
      rec.color = static_cast<std::int16_t>(i + 1);
      *table.at(i) = rec;
    }
    comm().atom_types = table;
    comm().n_atom_types = static_cast<std::int16_t>(n);
  }

  // A bond table for n types whose entry k holds length k + 0.5 and bond type k % 5 + 1.
  void set_bond_table(int n) {
    const int entries = n * (n + 1) / 2;
    std::uint32_t addr = core->memory().alloc_zero(entries, sizeof(BOND_PARAM));
    ASSERT_NE(addr, 0u);
    FarPtr<BOND_PARAM> table(addr);
    for (int k = 0; k < entries; ++k)
      *table.at(k) = BOND_PARAM{static_cast<float>(k) + 0.5f, static_cast<std::int16_t>(k % 5 + 1)};
    comm().bond_table = table;
  }
};

TEST_F(TypesTest, AtomTypeNamesMatchOverFourCharactersCaseSensitively) {
  set_types({"C", "C2", "CL", "C2AB", "WXYZ1", "WXYZ2"});
  struct Case {
    const char* name;
    std::int16_t id;
  };
  for (const Case& c : std::vector<Case>{{"C", 1},
                                         {"C2", 2},
                                         {"CL", 3},
                                         {"C2 X", 2},  // cut at the blank
                                         {"CL    ", 3},
                                         {"C2\n", 2},
                                         {"CL\tQ", 3},
                                         {"C2AB5", 4},  // four characters count
                                         {"WXYZ", 5},   // shared first four: lower id
                                         {"WXYZ2", 5}}) {
    utl_error_reset();
    EXPECT_EQ(PC_ATYPE_ID(c.name), c.id) << c.name;
    EXPECT_FALSE(UTL_ERROR_PENDING()) << c.name;
  }
}

TEST_F(TypesTest, UnknownAtomTypeNamesFailWithTheCutName) {
  set_types({"C", "C2", "CL"});
  struct Case {
    const char* name;
    const char* trace;
  };
  for (const Case& c : std::vector<Case>{{"C200", "PC_ATYPE_ID: atom type (C200)"},
                                         {"c", "PC_ATYPE_ID: atom type (c)"},
                                         {"C3 extra", "PC_ATYPE_ID: atom type (C3)"},
                                         {" C", "PC_ATYPE_ID: atom type ()"},
                                         {"", "PC_ATYPE_ID: atom type ()"}}) {
    utl_error_reset();
    EXPECT_EQ(PC_ATYPE_ID(c.name), 0) << c.name;
    Error e = current_error();
    EXPECT_EQ(e.code, ERR_BAD_ATYPE);
    EXPECT_EQ(e.severity, SEV_F);
    EXPECT_EQ(e.facility, FAC_GENERIC);
    ASSERT_EQ(e.trace.size(), 1u);
    EXPECT_EQ(e.trace[0], c.trace);
  }
}

TEST_F(TypesTest, NoAtomTypeTableIsNoCommPtrNotBadAtype) {
  set_types({});
  EXPECT_EQ(PC_ATYPE_ID("C"), 0);
  Error e = current_error();
  EXPECT_EQ(e.code, ERR_NO_COMMPTR);
  EXPECT_EQ(e.severity, SEV_F);
  EXPECT_EQ(e.trace, std::vector<std::string>{"PC_ATYPE_ID"});
}

TEST_F(TypesTest, FindAtypeAcceptsExactlyTheIdsOfTheTable) {
  set_types({"C", "C2", "CL"});
  FarPtr<ATYPE_REC> last = find_atype(3);
  ASSERT_TRUE(last);
  EXPECT_EQ(std::string(last->name), "CL");
  EXPECT_EQ(last.addr, comm().atom_types.addr + 2 * 18);
  EXPECT_FALSE(UTL_ERROR_PENDING());
  for (std::int16_t id : {0, 4, -1}) {
    utl_error_reset();
    EXPECT_FALSE(find_atype(id)) << id;
    Error e = current_error();
    EXPECT_EQ(e.code, ERR_BAD_ATYPE);
    EXPECT_EQ(e.severity, SEV_F);
    ASSERT_EQ(e.trace.size(), 1u);
    EXPECT_EQ(e.trace[0], "find_atype : ATYPE = (" + std::to_string(id) + ")");
  }
}

TEST_F(TypesTest, BondLabelsInAnyCaseUpToWhiteSpace) {
  struct Case {
    const char* label;
    std::int16_t code;
  };
  for (const Case& c : std::vector<Case>{{"single", 1},
                                         {"Single\n", 1},
                                         {"SINGLE BOND", 1},
                                         {"double", 2},
                                         {"TRIPLE\r\n", 3},
                                         {"Amide", 4},
                                         {"aromatic", 5},
                                         {"AROMATIC\tx", 5}}) {
    utl_error_reset();
    EXPECT_EQ(PC_BTYPE_ID(c.label), c.code) << c.label;
    EXPECT_FALSE(UTL_ERROR_PENDING()) << c.label;
  }
}

TEST_F(TypesTest, UnknownBondLabelsWarnWithTheLabelAsPassed) {
  struct Case {
    const char* label;
    const char* trace;
  };
  for (const Case& c : std::vector<Case>{
           {"AROMATICS", "PC_BTYPE_ID : blabel= (AROMATICS)"},
           {"aRo\n", "PC_BTYPE_ID : blabel= (aRo)"},
           {"", "PC_BTYPE_ID : blabel= ()"},
           {" SINGLE", "PC_BTYPE_ID : blabel= ( SINGLE)"},
           {"AROMATICAROMATICAROMATIC", "PC_BTYPE_ID : blabel= (AROMATICAROMATICAROMATIC)"}}) {
    utl_error_reset();
    EXPECT_EQ(PC_BTYPE_ID(c.label), 0) << c.label;
    Error e = current_error();
    EXPECT_EQ(e.code, ERR_BAD_BTYPE);
    EXPECT_EQ(e.severity, SEV_W);
    ASSERT_EQ(e.trace.size(), 1u);
    // A trace entry holds 37 characters.
    EXPECT_EQ(e.trace[0], std::string(c.trace).substr(0, 37)) << c.label;
  }
}

TEST_F(TypesTest, BondParametersOfAPairInEitherOrder) {
  set_types({"A", "B", "C", "D", "E"});
  set_bond_table(5);
  float len = 0;
  std::int16_t bt = 0;
  find_bond_params(3, 5, &len, &bt);
  EXPECT_EQ(len, 12.5f);  // index 5*4/2 + 3 - 1 = 12
  EXPECT_EQ(bt, 3);
  find_bond_params(5, 3, &len, &bt);
  EXPECT_EQ(len, 12.5f);
  find_bond_params(1, 1, &len, &bt);
  EXPECT_EQ(len, 0.5f);
  EXPECT_EQ(bt, 1);
  find_bond_params(5, 5, &len, &bt);
  EXPECT_EQ(len, 14.5f);  // the last of 15 entries
  EXPECT_FALSE(UTL_ERROR_PENDING());
}

TEST_F(TypesTest, BondParametersOutsideTheTableReadAsNoBond) {
  set_types({"A", "B"});
  set_bond_table(2);
  for (auto [t1, t2] :
       std::vector<std::pair<std::int16_t, std::int16_t>>{{0, 1}, {3, 1}, {2, -7}}) {
    float len = 99;
    std::int16_t bt = 99;
    find_bond_params(t1, t2, &len, &bt);
    EXPECT_EQ(len, -1.0f);
    EXPECT_EQ(bt, BT_SINGLE);  // never the free-slot code 0
  }
  EXPECT_TRUE(take_reports().empty());
}

TEST_F(TypesTest, MissingBondTableIsReportedAndFillsNothing) {
  set_types({"A", "B"});
  float len = 7.0f;
  std::int16_t bt = 7;
  find_bond_params(1, 2, &len, &bt);
  EXPECT_EQ(len, 7.0f);
  EXPECT_EQ(bt, 7);
  std::vector<std::string> reports = take_reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_NE(reports.back().find("Bond table pointer is bad"), std::string::npos);
}

}  // namespace
