// The geometry definition table: the reader on small files (every step of its failure
// table, malformed files failing cleanly), the lookups and freeing a table.
#include "lib/geomtable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/geometry_fixture.h"
#include "support/host_fixture.h"

namespace {

using molwb::testing::HostFixture;
using molwb::testing::InDirectory;
using molwb::testing::ScratchDir;

// Writes small geometry tables to a scratch directory, runs the reader there and checks what it
// leaves behind: the shared table and its count, the error code with its trace, and the number of
// live memory blocks. A good file must yield a table whose entries are numbered from 1, while a
// bad one must leave a null table, a zero count and no extra blocks. The lookup tests load the
// same two-type text first and then publish atom types or build a molecule on top of it. Error
// state outlives a call, so loops reset it before each case.
const char kTwoTypes[] =
    "/* a comment\n"
    "/* and another\n"
    "    2\n"
    "PYR  PYRAMIDAL, LONE PAIR FOURTH   \n"
    "    3\n"
    "    1 1.0000000 0.0000000 0.0000000\n"
    "    1-0.3333333 0.9428090 0.0000000\n"
    "    1-0.3333333-0.4714045 0.8164966\n"
    "th \n"
    "    1\n"
    "    2 1.0000000 0.0000000 0.0000000   text after column 35 is ignored\n";

// Fixture for the reader and the lookups. Each test has its own scratch directory, so a table
// written by one test is not found by another.
class GeomTable : public HostFixture {
 protected:
  ScratchDir dir;

  // The reader takes no path, so the text is saved under the name it looks for and the call is
  // made from inside the scratch directory. The return value is the reader's own: 1 for success, 0
  // for failure.
  std::int16_t read(const std::string& text) {
    dir.write("GEOMDEF.TAB", text);
    InDirectory in(dir.path());
    return PC_GTAB_READ();
  }
  FarPtr<GEOM_DESC> table() { return comm().geom_types.as<GEOM_DESC>(); }
  std::string name_of(int k) {
    // The length is bounded by the size of the field, so a name that fills it without a terminator
    // is not read past its end.
    const GEOM_DESC* d = table().at(k).get();
    return std::string(d->gname, strnlen(d->gname, sizeof d->gname));
  }
  // A type without a description has a null text pointer. It is turned into a visible word so that
  // a comparison can tell it from an empty text.
  std::string text_of(int k) {
    FarPtr<char> t = table().at(k)->gtext;
    return t ? std::string(t.get()) : std::string("(null)");
  }
  // Trace names run from the routine that signalled the error outwards to its callers, so the
  // expected lists put the innermost name first.
  std::vector<std::string> trace() {
    std::vector<std::string> out;
    for (int s = 0; s < utl_error_trace_count(); ++s) out.push_back(utl_error_trace_name(s));
    return out;
  }
};

TEST_F(GeomTable, ReadsCommentsNamesDescriptionsAndValences) {
  ASSERT_EQ(read(kTwoTypes), 1);
  ASSERT_EQ(comm().n_geom_types, 2);
  EXPECT_EQ(name_of(0), "PYR");
  EXPECT_EQ(text_of(0), "PYRAMIDAL, LONE PAIR FOURTH");
  EXPECT_EQ(name_of(1), "TH");  // upper-cased
  EXPECT_EQ(text_of(1), "(null)");
  const GEOM_DESC* pyr = table().at(0).get();
  EXPECT_EQ(pyr->gid, 1);
  ASSERT_EQ(pyr->nval, 3);
  // Index 2 is the third valence line, "    1-0.3333333-0.4714045 0.8164966". The bond type takes
  // 5 columns and each real takes 10, so a minus sign may touch the field before it and splitting
  // at blanks would misread the line.
  const GEOM_VALENCE* v = pyr->valences.at(2).get();
  EXPECT_EQ(v->vbtype, 1);
  EXPECT_FLOAT_EQ(v->vdir.x, -0.3333333f);
  EXPECT_FLOAT_EQ(v->vdir.y, -0.4714045f);
  EXPECT_FLOAT_EQ(v->vdir.z, 0.8164966f);
  const GEOM_DESC* th = table().at(1).get();
  EXPECT_EQ(th->gid, 2);
  EXPECT_EQ(th->valences.at(0)->vbtype, 2);
  EXPECT_FLOAT_EQ(th->valences.at(0)->vdir.x, 1.0f);
  EXPECT_EQ(utl_error_level_view(0).severity, SEV_S);
}

TEST_F(GeomTable, DescriptionIsColumnsSixTo37) {
  // "ABC" and two blanks fill columns 1 to 5, the 32 letters fill 6 to 37, and "EXTRA" starts at
  // column 38, where it must be dropped.
  std::string name_line = "ABC  " + std::string(32, 'D') + "EXTRA";  // 37 columns, then more
  ASSERT_EQ(read("    1\n" + name_line + "\n    0\n"), 1);
  EXPECT_EQ(name_of(0), "ABC");
  EXPECT_EQ(text_of(0), std::string(32, 'D'));
  EXPECT_EQ(table().at(0)->nval, 0);
}

TEST_F(GeomTable, ACountOfZeroIsAnEmptyTable) {
  ASSERT_EQ(read("/* nothing\n    0\n"), 1);
  EXPECT_EQ(comm().n_geom_types, 0);
  EXPECT_TRUE(PC_GTAB_FIND_DESCRIPTOR(1).null());
}

TEST_F(GeomTable, ReadingAgainReplacesTheTable) {
  ASSERT_EQ(read(kTwoTypes), 1);
  // The baseline is taken with one table loaded, so the second read has to free as many blocks as
  // it allocates.
  std::size_t blocks = core->memory().live_blocks();
  ASSERT_EQ(read(kTwoTypes), 1);
  EXPECT_EQ(core->memory().live_blocks(), blocks);  // the first table was freed
  EXPECT_EQ(comm().n_geom_types, 2);
}

// One malformed file. The step is the number the reader puts in brackets after its trace name,
// which shows where it gave up.
struct BadFile {
  const char* what;
  std::string text;
  int step;
  std::int16_t code;
};

// Announces three valences but supplies one. Used alone it runs out of lines at step 9; a line
// appended to it is parsed as the second valence.
std::string valid_head() {
  return "    1\nTRI  TRIGONAL\n    3\n    2 1.0000000 0.0000000 0.0000000\n";
}

TEST_F(GeomTable, EveryFailureStepFailsCleanly) {
  // The binary case passes an explicit length of 18, because a string built from a plain literal
  // would stop at its first zero byte.
  const BadFile cases[] = {
      {"only comments", "/* a\n/* b\n", 0, ERR_FILE_READ_ERROR},
      {"empty file", "", 0, ERR_FILE_READ_ERROR},
      {"count not a number", "/* c\nCOUNT\n", 1, ERR_FILE_READ_ERROR},
      {"blank count line", "\n    1\n", 1, ERR_FILE_READ_ERROR},
      {"negative count", "   -3\n", 1, ERR_FILE_READ_ERROR},
      {"fewer blocks than counted", "    2\nTS   T\n    1\n    1 1.0000000 0.0000000 0.0000000\n",
       2, ERR_FILE_READ_ERROR},
      {"name line too short", "    1\nTS\n    1\n", 3, ERR_FILE_READ_ERROR},
      {"end at the valence count", "    1\nTS   T\n", 5, ERR_FILE_READ_ERROR},
      {"valence count not a number", "    1\nTS   T\n    x\n", 6, ERR_FILE_READ_ERROR},
      {"negative valence count", "    1\nTS   T\n   -1\n", 6, ERR_FILE_READ_ERROR},
      {"end at a valence line", valid_head(), 9, ERR_FILE_READ_ERROR},
      {"bond type not a number", valid_head() + "    S-0.5000000 0.8660254 0.0000000\n", 10,
       ERR_FILE_READ_ERROR},
      {"x not a real", valid_head() + "    1      X    0.8660254 0.0000000\n", 11,
       ERR_FILE_READ_ERROR},
      {"z missing", valid_head() + "    1-0.5000000 0.8660254\n", 11, ERR_FILE_READ_ERROR},
      // Binary bytes are no line of text: the count line never comes.
      {"garbage", std::string("\x7f\x45\x4c\x46\x02\x01\x01\0\0\0garbage\n", 18), 0,
       ERR_FILE_READ_ERROR},
      {"text garbage", "GARBAGE\n", 1, ERR_FILE_READ_ERROR},
      {"huge count, file short", "32767\nTS   T\n    1\n    1 1.0000000 0.0000000 0.0000000\n", 2,
       ERR_FILE_READ_ERROR},
  };
  const std::size_t blocks = core->memory().live_blocks();
  for (const BadFile& tc : cases) {
    SCOPED_TRACE(tc.what);
    utl_error_reset();
    EXPECT_EQ(read(tc.text), 0);
    EXPECT_TRUE(comm().geom_types.null());
    EXPECT_EQ(comm().n_geom_types, 0);
    EXPECT_EQ(core->memory().live_blocks(), blocks);  // all of it freed
    EXPECT_EQ(utl_error_level(), 0);                  // the clean-up's own level is gone
    std::int16_t lib, fac, sev, code;
    UTL_ERROR_GET(&lib, &fac, &sev, &code);
    EXPECT_EQ(code, tc.code);
    EXPECT_EQ(fac, FAC_GTAB);
    EXPECT_EQ(sev, SEV_F);
    EXPECT_EQ(trace(), std::vector<std::string>{"PC_GTAB_READ (" + std::to_string(tc.step) + ")"});
  }
}

TEST_F(GeomTable, TruncatedBundledTableFailsAtTheCutLine) {
  std::ifstream in(MOLWB_SOURCE_DIR "/data/GEOMDEF.TAB");
  std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened would give an empty string, so this stops the test before the
  // cut is worked out.
  ASSERT_GT(whole.size(), 1000u);
  std::size_t cut = whole.find("TBP");
  ASSERT_NE(cut, std::string::npos);
  // The inner search ends the name line and the outer one ends the valence count line. Adding 20
  // to that newline keeps 19 columns of the next line: 5 of bond type, 10 of x and only 4 of y,
  // hence step 11.
  cut = whole.find('\n', whole.find('\n', cut) + 1) + 20;  // inside TBP's first valence
  EXPECT_EQ(read(whole.substr(0, cut)), 0);
  EXPECT_EQ(trace(), std::vector<std::string>{"PC_GTAB_READ (11)"});
  EXPECT_TRUE(comm().geom_types.null());
  // The number depends on the bundled table: adding or removing lines ahead of this valence
  // changes it.
  EXPECT_EQ(gtab_line_number(), 58);
}

TEST_F(GeomTable, AMissingFileIsAnOpenError) {
  // Nothing is written here, so the open itself fails. The trace then carries no step number.
  InDirectory in(dir.path());
  EXPECT_EQ(PC_GTAB_READ(), 0);
  std::int16_t lib, fac, sev, code;
  UTL_ERROR_GET(&lib, &fac, &sev, &code);
  EXPECT_EQ(code, ERR_FILE_OPEN_ERROR);
  EXPECT_EQ(fac, FAC_GTAB);
  EXPECT_EQ(trace(), std::vector<std::string>{"PC_GTAB_READ"});
  EXPECT_TRUE(comm().geom_types.null());
}

TEST_F(GeomTable, AFailedReadDropsTheTableThatWasThere) {
  ASSERT_EQ(read(kTwoTypes), 1);
  // The old table is not kept as a fallback: after a failed read, lookups find nothing even though
  // the earlier read succeeded.
  EXPECT_EQ(read("/* only a comment\n"), 0);
  EXPECT_TRUE(comm().geom_types.null());
  EXPECT_EQ(comm().n_geom_types, 0);
  EXPECT_TRUE(PC_GTAB_FIND_DESCRIPTOR(1).null());
}

// A small arena, so that a large count cannot be allocated.
class GeomTableSmallMemory : public GeomTable {
 protected:
  // Set in the constructor because gtest runs it before SetUp. The size is 512 * 1024 = 524288
  // bytes.
  GeomTableSmallMemory() { memory_bytes = 512u << 10; }
};

TEST_F(GeomTableSmallMemory, AllocationFailuresAreReportedAsNoMemory) {
  // Step 2 also appears for a file with too few blocks, so the error code is what separates the
  // two causes. In the second case the one-entry table already exists when the valence array
  // fails, so the block count also checks that partial work is undone.
  const BadFile cases[] = {
      {"table", "30000\n", 2, ERR_NO_MEMORY},
      {"valence array", "    1\nTS   T\n30000\n", 8, ERR_NO_MEMORY},
  };
  const std::size_t blocks = core->memory().live_blocks();
  for (const BadFile& tc : cases) {
    SCOPED_TRACE(tc.what);
    utl_error_reset();
    EXPECT_EQ(read(tc.text), 0);
    EXPECT_TRUE(comm().geom_types.null());
    EXPECT_EQ(comm().n_geom_types, 0);
    EXPECT_EQ(core->memory().live_blocks(), blocks);
    EXPECT_EQ(UTL_ERROR_CODE(), tc.code);
    EXPECT_EQ(trace(), std::vector<std::string>{"PC_GTAB_READ (" + std::to_string(tc.step) + ")"});
  }
}

TEST_F(GeomTable, FindDescriptorChecksTheRange) {
  EXPECT_TRUE(PC_GTAB_FIND_DESCRIPTOR(1).null());  // no table yet
  EXPECT_EQ(UTL_ERROR_CODE(), ERR_INVALID_GTYPE);
  ASSERT_EQ(read(kTwoTypes), 1);
  // With two types loaded the valid numbers are 1 and 2; 0 and 3 sit just outside at either end.
  for (std::int16_t k : {0, 3, -1}) {
    SCOPED_TRACE(k);
    utl_error_reset();
    EXPECT_TRUE(PC_GTAB_FIND_DESCRIPTOR(k).null());
    EXPECT_EQ(UTL_ERROR_CODE(), ERR_INVALID_GTYPE);
    EXPECT_EQ(trace(), std::vector<std::string>{"PC_GTAB_FIND_DESCRIPTOR"});
  }
  utl_error_reset();
  EXPECT_EQ(PC_GTAB_FIND_DESCRIPTOR(2)->gid, 2);
  EXPECT_EQ(PC_GTAB_FIND_DESCRIPTOR(1)->nval, 3);
  EXPECT_EQ(utl_error_level_view(0).severity, SEV_S);
}

TEST_F(GeomTable, AtomTypeOfAGeometryName) {
  ASSERT_EQ(read(kTwoTypes), 1);  // 1 PYR, 2 TH
  // Atom types count from 1, so N3 is 2 and P3 is 3. Both have geometry 1, which is PYR, and the
  // lower number must win.
  molwb::testing::publish_atom_types({{"~", 0, 0}, {"N3", 1, 7}, {"P3", 1, 15}});
  EXPECT_EQ(PC_GTAB_ATYPE("PYR"), 2);  // the first type of that geometry
  EXPECT_EQ(utl_error_level_view(0).severity, SEV_S);
  // The match is case-sensitive: "pyr" misses although the reader upper-cases names from the file.
  const char* misses[] = {"TH", "pyr", "XYZ"};  // TH: no atom type uses it
  for (const char* name : misses) {
    SCOPED_TRACE(name);
    utl_error_reset();
    EXPECT_EQ(PC_GTAB_ATYPE(name), 0);
    EXPECT_EQ(UTL_ERROR_CODE(), ERR_INVALID_GTYPE);
    EXPECT_EQ(trace(), std::vector<std::string>{"PC_GTAB_ATYPE"});
  }
}

TEST_F(GeomTable, DescriptorOfAnAtom) {
  ASSERT_EQ(read(kTwoTypes), 1);
  // Atom 1 leads through type 1 to geometry 1. Atom 2 leads to geometry 9, which a table of two
  // does not have.
  molwb::testing::publish_atom_types({{"N3", 1, 7}, {"XX", 9, 0}});
  std::int16_t mol = PC_MOL_CREATE();
  VEC3 p{0, 0, 0};
  ASSERT_EQ(PC_APPEND_ATOM(mol, 1, &p), 1);
  ASSERT_EQ(PC_APPEND_ATOM(mol, 2, &p), 2);
  FarPtr<GEOM_DESC> d = PC_GTAB_GET_HDR(mol, 1);
  ASSERT_TRUE(d);
  EXPECT_EQ(std::string(d->gname), "PYR");
  struct Case {
    const char* what;
    std::int16_t atom;
    std::vector<std::string> trace;
  } cases[] = {
      {"beyond the atom blocks", 31, {"PC_FIND_ATOM> ATOMID = 31", "PC_GTAB_GET_HDR"}},
      {"a free atom slot", 5, {"find_atype : ATYPE = (0)", "PC_GTAB_GET_HDR"}},
      {"geometry type not in the table", 2, {"PC_GTAB_FIND_DESCRIPTOR", "PC_GTAB_GET_HDR"}},
  };
  // Each case breaks a different link in the chain from atom to atom type to descriptor, and the
  // header lookup adds its own name last.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    utl_error_reset();
    EXPECT_TRUE(PC_GTAB_GET_HDR(mol, tc.atom).null());
    EXPECT_EQ(trace(), tc.trace);
  }
}

TEST_F(GeomTable, DeleteFreesEverythingOrStopsAtTheFirstFailure) {
  // A null table counts as already deleted, whatever count is passed with it.
  EXPECT_EQ(PC_GTAB_DELETE(FarPtr<GEOM_DESC>(), 3), 1);
  const std::size_t blocks = core->memory().live_blocks();
  ASSERT_EQ(read(kTwoTypes), 1);
  FarPtr<GEOM_DESC> t = table();
  // The table is detached from the shared area first, so that area holds no pointer to blocks this
  // test frees itself.
  comm().geom_types = FarAddr();
  comm().n_geom_types = 0;
  // A text pointer into the middle of a block cannot be freed.
  FarPtr<char> text = t.at(0)->gtext;
  t.at(0)->gtext = FarPtr<char>(text.addr + 1);
  EXPECT_EQ(PC_GTAB_DELETE(t, 2), 0);
  EXPECT_EQ(trace(), std::vector<std::string>{"PC_GTAB_DELETE (0)"});
  EXPECT_EQ(UTL_ERROR_CODE(), ERR_CANT_FREE);
  utl_error_reset();
  t.at(0)->gtext = text;
  // Deleting again after the pointer is restored must succeed and return to the starting block
  // count, so the failed attempt may not leave blocks that can no longer be freed.
  EXPECT_EQ(PC_GTAB_DELETE(t, 2), 1);
  EXPECT_EQ(core->memory().live_blocks(), blocks);
}

}  // namespace
