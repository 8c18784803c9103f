// Sets, growable arrays and string helpers in the real host's memory.
#include "lib/sets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/host_requests.h"
#include "lib/runtime.h"
#include "tests/support/host_fixture.h"

namespace {

using molwb::FarPtr;

class SetsTest : public molwb::testing::HostFixture {
 protected:
  static std::vector<std::uint16_t> words(UTL_SET s, int n) {
    std::vector<std::uint16_t> out(static_cast<std::size_t>(n));
    std::memcpy(out.data(), s.bytes(static_cast<std::uint32_t>(2 * n)), 2 * out.size());
    return out;
  }
  static std::vector<int> members(UTL_SET s) {
    std::vector<int> out;
    for (int e = UTL_SET_FIRST(s); e != -1; e = UTL_SET_NEXT(s, static_cast<std::int16_t>(e)))
      out.push_back(e);
    return out;
  }
  void expect_error(std::int16_t facility, std::int16_t code, const char* trace) {
    std::int16_t lib, fac, sev, c;
    UTL_ERROR_GET(&lib, &fac, &sev, &c);
    EXPECT_EQ(lib, LIB_PC);
    EXPECT_EQ(fac, facility);
    EXPECT_EQ(sev, SEV_F);
    EXPECT_EQ(c, code);
    EXPECT_STREQ(utl_error_trace_name(0), trace);
    UTL_ERROR_CLEAR();
  }
};

TEST_F(SetsTest, FillSetsExactlyTheElementsBelowN) {
  struct Case {
    std::int16_t n;
    std::vector<std::uint16_t> filled;  // words 0..W after the fill
  } cases[] = {
      {17, {17, 0xFFFF, 0x0001}},         {16, {16, 0xFFFF}}, {1, {1, 0x0001}},
      {33, {33, 0xFFFF, 0xFFFF, 0x0001}}, {0, {0, 0xFFFF}},  // no elements, still one bit word
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.n);
    int nwords = static_cast<int>(k.filled.size());
    UTL_SET s = UTL_SET_CREATE(k.n);
    ASSERT_TRUE(s);
    std::vector<std::uint16_t> empty(k.filled.size(), 0);
    empty[0] = static_cast<std::uint16_t>(k.n);
    EXPECT_EQ(words(s, nwords), empty);
    EXPECT_EQ(UTL_SET_COUNT(s), 0);
    EXPECT_EQ(UTL_SET_FIRST(s), -1);
    EXPECT_EQ(UTL_SET_NEXT(s, 3), -1);
    UTL_SET_FILL(s);
    EXPECT_EQ(words(s, nwords), k.filled);
    EXPECT_EQ(UTL_SET_COUNT(s), k.n);
    EXPECT_EQ(UTL_SET_FREE(s), 1);
  }
}

TEST_F(SetsTest, WalksMembersInAscendingOrderAcrossWords) {
  UTL_SET s = UTL_SET_CREATE(40);
  UTL_SET_FILL(s);
  ASSERT_EQ(UTL_SET_DELETE(s, 0), 1);
  EXPECT_EQ(UTL_SET_FIRST(s), 1);
  for (std::int16_t e = 2; e < 40; ++e) {
    if (e == 15 || e == 16 || e == 32) continue;
    ASSERT_EQ(UTL_SET_DELETE(s, e), 1);
  }
  EXPECT_EQ(members(s), (std::vector<int>{1, 15, 16, 32}));
  EXPECT_EQ(UTL_SET_NEXT(s, 15), 16);  // crossing into the next word
  EXPECT_EQ(UTL_SET_NEXT(s, 16), 32);
  EXPECT_EQ(UTL_SET_NEXT(s, -7), 1);  // a negative element starts from the beginning
  EXPECT_EQ(UTL_SET_NEXT(s, 39), -1);
  EXPECT_EQ(UTL_SET_NEXT(s, 500), -1);
  EXPECT_EQ(UTL_SET_COUNT(s), 4);
  EXPECT_EQ(UTL_ERROR_PENDING(), 0);
  UTL_SET_FREE(s);
}

TEST_F(SetsTest, AtomIdsOneToNatoms) {
  // How the crystal import walks atom ids: a set over 0..natoms without 0.
  const std::int16_t natoms = 20;
  UTL_SET s = UTL_SET_CREATE(natoms + 1);
  UTL_SET_FILL(s);
  UTL_SET_DELETE(s, 0);
  EXPECT_EQ(UTL_SET_COUNT(s), natoms);
  std::vector<int> ids;
  for (std::int16_t e = UTL_SET_NEXT(s, 0); e != -1; e = UTL_SET_NEXT(s, e)) ids.push_back(e);
  ASSERT_EQ(ids.size(), 20u);
  EXPECT_EQ(ids.front(), 1);
  EXPECT_EQ(ids.back(), 20);
  UTL_SET_FREE(s);
}

TEST_F(SetsTest, DeleteOutOfRangeIsRecordedAndChangesNothing) {
  UTL_SET s = UTL_SET_CREATE(17);
  UTL_SET_FILL(s);
  for (std::int16_t e : {std::int16_t{17}, std::int16_t{-1}}) {
    SCOPED_TRACE(e);
    EXPECT_EQ(UTL_SET_DELETE(s, e), 0);
    expect_error(FAC_SET, ERR_OUT_RANGE, "UTL_SET_DELETE");
    EXPECT_EQ(words(s, 3), (std::vector<std::uint16_t>{17, 0xFFFF, 0x0001}));
  }
  EXPECT_EQ(UTL_SET_DELETE(s, 16), 1);
  EXPECT_EQ(UTL_SET_COUNT(s), 16);
  UTL_SET_FREE(s);
}

TEST_F(SetsTest, CountIgnoresStrayBitsAboveN) {
  UTL_SET s = UTL_SET_CREATE(3);
  std::uint16_t stray = 0xFFF8 | 0x2;  // bits 3..15 lie outside the set
  std::memcpy(s.bytes(4) + 2, &stray, 2);
  EXPECT_EQ(UTL_SET_COUNT(s), 1);
  EXPECT_EQ(members(s), (std::vector<int>{1}));
  UTL_SET_FREE(s);
}

TEST_F(SetsTest, CreateFailures) {
  EXPECT_FALSE(UTL_SET_CREATE(-20));  // a negative size would fill over its own size word
  expect_error(FAC_SET, ERR_ILLEGAL_VALUE, "UTL_SET_CREATE");
  while (HOST_ALLOC(4000)) {
  }
  while (HOST_ALLOC(8)) {
  }
  EXPECT_FALSE(UTL_SET_CREATE(1000));
  expect_error(FAC_GENERIC, ERR_NO_MEMORY, "UTL_SET_CREATE");
}

TEST_F(SetsTest, IntArrayGrowsKeepingItsElements) {
  FarPtr<std::int16_t> a = HOST_ALLOC_ZERO(15, 2).as<std::int16_t>();
  for (int i = 0; i < 15; ++i) *a.at(i) = static_cast<std::int16_t>(100 + i);
  FarPtr<std::int16_t> b = INT_ENLARGE_ARRAY(a, 15, 15);
  ASSERT_TRUE(b);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(*b.at(i), 100 + i);
  for (int i = 15; i < 30; ++i) EXPECT_EQ(*b.at(i), 0);
  EXPECT_EQ(HOST_FREE(a.as<void>()), 0);  // the old array was freed
  EXPECT_EQ(HOST_FREE(b.as<void>()), 1);
}

TEST_F(SetsTest, CharArrayGrowsWithANulAtTheOldEnd) {
  FarPtr<char> a = HOST_ALLOC_ZERO(3, 1).as<char>();
  std::memcpy(a.bytes(3), "ABC", 3);  // no NUL of its own
  FarPtr<char> b = CHAR_ENLARGE_ARRAY(a, 3, 15);
  ASSERT_TRUE(b);
  EXPECT_EQ(std::memcmp(b.bytes(18), "ABC\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 18), 0);
  // An extra of 0 still leaves room for the NUL.
  FarPtr<char> c = CHAR_ENLARGE_ARRAY(b, 18, 0);
  ASSERT_TRUE(c);
  EXPECT_STREQ(reinterpret_cast<char*>(c.bytes(19)), "ABC");
  EXPECT_EQ(*c.at(18), '\0');
}

TEST_F(SetsTest, FailedGrowthKeepsTheOldArray) {
  FarPtr<std::int16_t> a = HOST_ALLOC_ZERO(4, 2).as<std::int16_t>();
  *a.at(3) = 77;
  EXPECT_FALSE(INT_ENLARGE_ARRAY(a, 4, 32767));  // more than a 16-bit count
  expect_error(FAC_GENERIC, ERR_NO_MEMORY, "INT_ENLARGE_ARRAY");
  while (HOST_ALLOC(4000)) {
  }
  while (HOST_ALLOC(8)) {
  }
  EXPECT_FALSE(INT_ENLARGE_ARRAY(a, 4, 1000));
  expect_error(FAC_GENERIC, ERR_NO_MEMORY, "INT_ENLARGE_ARRAY");
  EXPECT_EQ(*a.at(3), 77);
  FarPtr<char> c = a.as<char>();
  EXPECT_FALSE(CHAR_ENLARGE_ARRAY(c, 8, 1000));
  expect_error(FAC_GENERIC, ERR_NO_MEMORY, "CHAR_ENLARGE_ARRAY");
  EXPECT_FALSE(UTL_STR_SAVE(std::string(200, 'x').c_str()));
  expect_error(FAC_GENERIC, ERR_NO_MEMORY, "UTL_STR_SAVE");
  EXPECT_EQ(HOST_FREE(a.as<void>()), 1);  // still live
}

TEST_F(SetsTest, StringSaveAndTrim) {
  FarPtr<char> s = UTL_STR_SAVE("GEOMDEF");
  ASSERT_TRUE(s);
  EXPECT_STREQ(reinterpret_cast<char*>(s.bytes(8)), "GEOMDEF");

  struct Case {
    const char* in;
    const char* out;
    int result;
  } cases[] = {{"ABC  ", "ABC", 2},
               {"   ", "", -1},
               {"", "", -1},
               {"AB\t", "AB\t", 2},
               {" A B ", " A B", 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.in);
    char buf[16];
    std::strcpy(buf, k.in);
    EXPECT_EQ(UTL_STR_TRIM(buf), k.result);
    EXPECT_STREQ(buf, k.out);
  }
}

}  // namespace
