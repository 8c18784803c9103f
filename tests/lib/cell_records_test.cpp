// Symmetry operations as crystal files write them, read into the cell record's form:
// the rotation's -1/0/1 entries and the translation in twenty-fourths; anything that is
// no operation is refused whole.
#include "lib/cell_records.h"

#include <gtest/gtest.h>

#include <array>

namespace {

struct Case {
  const char* text;
  std::array<int, 9> rot;
  std::array<int, 3> tran;
};

TEST(CellOps, TripletsOfTheSpaceGroupTables) {
  const Case cases[] = {
      {"x,y,z", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}},
      {"-y,x-y,z+2/3", {0, -1, 0, 1, -1, 0, 0, 0, 1}, {0, 0, 16}},  // P 32 2 1
      {"-x+y,-x,z+1/3", {-1, 1, 0, -1, 0, 0, 0, 0, 1}, {0, 0, 8}},
      {"1/2+x, 1/2-y, -z", {1, 0, 0, 0, -1, 0, 0, 0, -1}, {12, 12, 0}},
      {"x+1/4,-y+3/4,z-1/2", {1, 0, 0, 0, -1, 0, 0, 0, 1}, {6, 18, 12}},  // wrapped into the cell
      {"X,Y+0.5,-Z", {1, 0, 0, 0, 1, 0, 0, 0, -1}, {0, 12, 0}},
      {"-x,-y,-z+1", {-1, 0, 0, 0, -1, 0, 0, 0, -1}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CELL_OP op{};
    ASSERT_TRUE(parse_cell_op(c.text, &op));
    for (int k = 0; k < 9; ++k) EXPECT_EQ(op.rot[k], c.rot[k]) << k;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(op.tran[k], c.tran[k]) << k;
  }
}

TEST(CellOps, WhatIsNoOperationIsRefused) {
  for (const char* text : {"", "x,y", "x,y,z,x", "x,,z", "x+x,y,z", "1/0+x,y,z", "x+1/5,y,z",
                           "a,b,c", "x,y,z+99999999999", "x,y,z junk", "x*2,y,z"}) {
    SCOPED_TRACE(text);
    CELL_OP op{};
    op.rot[0] = 7;
    EXPECT_FALSE(parse_cell_op(text, &op));
    EXPECT_EQ(op.rot[0], 7);  // left as it was
  }
  EXPECT_FALSE(parse_cell_op(nullptr, nullptr));
}

}  // namespace
