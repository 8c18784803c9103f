// The error stack and its report, seen as the user sees it: the lines on the report
// line of the real host's message area.
#include "lib/runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "lib/math_checked.h"
#include "support/host_fixture.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class ErrorReport : public molwb::testing::HostFixture {};

TEST_F(ErrorReport, OneErrorTwoCallsDeepShowsHeaderMessageAndTraceback) {
  UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NO_MEMORY, "PC_MOL_CREATE");
  UTL_ERROR_ADD_TRACE("PC_EFILE_READ_MOL");
  UTL_ERROR_ADD_TRACE("load_fragment");
  EXPECT_EQ(UTL_ERROR_PENDING(), 1);
  EXPECT_EQ(UTL_ERROR_FATAL(), 1);
  UTL_ERROR_REPORT();
  EXPECT_THAT(take_reports(),
              ElementsAre("\nPC-GENERIC-F-NO_MEMORY\n",
                          "INSUFFICIENT MEMORY AVAILABLE TO FULFILL ALLOCATION REQUEST", "\n",
                          "Traceback:  PC_MOL_CREATE\n", "            PC_EFILE_READ_MOL\n",
                          "            load_fragment\n"));
  EXPECT_EQ(UTL_ERROR_PENDING(), 0);
  EXPECT_EQ(utl_error_trace_count(), 0);
}

TEST_F(ErrorReport, SecondErrorGoesToTheNextLevelAndIsIndentedWithoutTracebackLine) {
  UTL_ERROR_SIGNAL(LIB_PC, FAC_EFILE, SEV_F, ERR_FILE_OPEN_ERROR, "first");
  UTL_ERROR_SIGNAL(LIB_PC, FAC_GTAB, SEV_W, ERR_INVALID_GTYPE, "second");
  UTL_ERROR_ADD_TRACE("caller");
  EXPECT_EQ(utl_error_level(), 1);
  UTL_ERROR_REPORT();
  EXPECT_THAT(take_reports(),
              ElementsAre("\nPC-EFILE-F-FILE_OPEN_ERROR\n", "ERROR OPENING FILE", "\n",
                          "Traceback:  first\n", "\nPC-GTAB-W-INVALID_GTYPE\n",
                          "INTERNAL GEOMETRY TYPE NOT FOUND", "\n", "            second\n",
                          "            caller\n"));
  EXPECT_EQ(utl_error_level(), 0);
}

TEST_F(ErrorReport, ModesOneAndZero) {
  UTL_ERROR_SET_MODE(1);
  UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NULL_PTR, "here");
  UTL_ERROR_REPORT();
  EXPECT_THAT(take_reports(),
              ElementsAre("\nPC-GENERIC-F-NULL_PTR\n", "ATTEMPT TO ACCESS NONEXISTENT MEMORY"));
  UTL_ERROR_SET_MODE(0);
  UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NULL_PTR, "here");
  UTL_ERROR_REPORT();
  EXPECT_THAT(take_reports(), IsEmpty());
  EXPECT_EQ(UTL_ERROR_PENDING(), 0);
  UTL_ERROR_SET_MODE(7);  // out of range: ignored, still silent
  UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NULL_PTR, "here");
  UTL_ERROR_REPORT();
  EXPECT_THAT(take_reports(), IsEmpty());
}

struct HeaderCase {
  std::int16_t library, facility, severity, code;
  const char* header;
  const char* message;
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
  *os << c.header;
}

class ErrorHeaders : public molwb::testing::HostFixture,
                     public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(ErrorHeaders, NamesAndMessages) {
  const HeaderCase& c = GetParam();
  UTL_ERROR_SET_MODE(1);
  UTL_ERROR_SIGNAL(c.library, c.facility, c.severity, c.code, "x");
  UTL_ERROR_REPORT();
  EXPECT_THAT(take_reports(), ElementsAre(c.header, c.message));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ErrorHeaders,
    ::testing::Values(
        // A message only when library and facility are the code's own.
        HeaderCase{1, FAC_UTL, 4, 10, "\nPC-UTL-F-NO_CURRMOL\n", "<No Message Available>"},
        HeaderCase{7, 6, 4, 50, "\n(Library 7)-(Facility 6)-F-(Error 32)\n",
                   "<No Message Available>"},
        HeaderCase{1, FAC_SET, 2, 39, "\nPC-SET-I-OUT_RANGE\n", "element out of range"},
        HeaderCase{1, FAC_UTL, 3, 36, "\nPC-UTL-W-ZERO_LENGTH_VECTOR\n",
                   "ATTEMPT TO NORMALIZE A VECTOR OF ZERO LENGTH."},
        HeaderCase{1, 45, 9, 22, "\nPC-(Facility 2D)-*-FILE_OPEN_ERROR\n",
                   "<No Message Available>"},
        HeaderCase{2, FAC_EFILE, 4, 24, "\n(Library 2)-EFILE-F-FILE_EOF\n",
                   "<No Message Available>"}));

TEST_F(ErrorReport, TextIsCutToEightyAndFollowsTheMessage) {
  UTL_ERROR_SET_MODE(1);
  std::string hundred(100, 'x');
  UTL_ERROR_SIGNAL(LIB_PC, FAC_EFILE, SEV_F, ERR_FILE_NOT_FOUND, "t");
  UTL_ERROR_SET_TEXT(hundred.c_str());
  UTL_ERROR_REPORT();
  auto lines = take_reports();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "UNABLE TO LOCATE SPECIFIED FILE" + std::string(80, 'x') + "\n");
}

TEST_F(ErrorReport, FullStackRecordsNoMoreErrorsButNamesCountForTheTopLevel) {
  for (int i = 0; i < 6; ++i)
    UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NULL_PTR,
                     ("level" + std::to_string(i)).c_str());
  EXPECT_EQ(utl_error_level(), 5);
  UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NO_MEMORY, "seventh");
  EXPECT_EQ(UTL_ERROR_CODE(), ERR_NULL_PTR);      // not recorded
  EXPECT_EQ(utl_error_level_view(5).n_trace, 2);  // but its name counts for level 5
  EXPECT_EQ(utl_error_trace_count(), 7);
  UTL_ERROR_REPORT();
  EXPECT_EQ(take_reports().size(), 4u + 5u * 4u + 1u);
  EXPECT_EQ(utl_error_level(), 0);
  EXPECT_EQ(UTL_ERROR_PENDING(), 0);
}

TEST_F(ErrorReport, PushedToTheTopWithoutAnErrorSignalsAreLost) {
  for (int i = 0; i < 7; ++i) UTL_ERROR_PUSH();
  EXPECT_EQ(utl_error_level(), 5);
  UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NO_MEMORY, "dropped");
  EXPECT_EQ(UTL_ERROR_PENDING(), 0);
  EXPECT_EQ(utl_error_trace_count(), 0);
  UTL_ERROR_REPORT();  // nothing stored: nothing shown
  EXPECT_THAT(take_reports(), IsEmpty());
}

TEST_F(ErrorReport, PushSignalPopDiscardsSilentlyAndRestoresTheLevel) {
  UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NULL_PTR, "outer");
  ASSERT_EQ(utl_error_level(), 0);
  UTL_ERROR_PUSH();
  EXPECT_EQ(utl_error_level(), 1);
  EXPECT_EQ(UTL_ERROR_PENDING(), 0);  // the pushed level is free
  UTL_ERROR_SIGNAL(LIB_PC, FAC_GTAB, SEV_F, ERR_INVALID_GTYPE, "inner");
  UTL_ERROR_SIGNAL(LIB_PC, FAC_GTAB, SEV_F, ERR_NO_GTYPES, "inner2");
  UTL_ERROR_POP();
  EXPECT_EQ(utl_error_level(), 0);
  EXPECT_EQ(UTL_ERROR_CODE(), ERR_NULL_PTR);
  EXPECT_EQ(utl_error_trace_count(), 1);
  UTL_ERROR_REPORT();
  auto lines = take_reports();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "\nPC-GENERIC-F-NULL_PTR\n");
  EXPECT_EQ(lines[3], "Traceback:  outer\n");
}

TEST_F(ErrorReport, ReportStartsAtTheMarkedLevel) {
  UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NULL_PTR, "below the mark");
  UTL_ERROR_PUSH();
  UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_CANT_FREE, "above");
  UTL_ERROR_SET_MODE(1);
  UTL_ERROR_REPORT();
  EXPECT_THAT(take_reports(),
              ElementsAre("\nPC-GENERIC-F-CANT_FREE\n", "UNABLE TO DEALLOCATE DYNAMIC MEMORY"));
  // The clear stopped at the mark: the error below it is still there.
  EXPECT_EQ(UTL_ERROR_PENDING(), 0);
  UTL_ERROR_POP();
  EXPECT_EQ(UTL_ERROR_CODE(), ERR_NULL_PTR);
}

TEST_F(ErrorReport, TraceNameWithoutErrorIsAMishandledWarning) {
  UTL_ERROR_ADD_TRACE("careless_caller");
  std::int16_t lib, fac, sev, code;
  UTL_ERROR_GET(&lib, &fac, &sev, &code);
  EXPECT_EQ(lib, 1);
  EXPECT_EQ(fac, FAC_GENERIC);
  EXPECT_EQ(sev, SEV_W);
  EXPECT_EQ(code, ERR_MISHANDLED_ERROR);
  UTL_ERROR_REPORT();
  auto lines = take_reports();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "\nPC-GENERIC-W-MISHANDLED_ERROR\n");
  EXPECT_EQ(lines[3], "Traceback:  UTL_ERROR_ADD_TRACE\n");
  EXPECT_EQ(lines[4], "            careless_caller\n");
}

TEST_F(ErrorReport, TraceTableKeepsTwentyThreeNamesOfThirtySevenCharacters) {
  UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NULL_PTR, std::string(50, 'n').c_str());
  for (int i = 0; i < 30; ++i) UTL_ERROR_ADD_TRACE(("caller" + std::to_string(i)).c_str());
  EXPECT_EQ(utl_error_trace_count(), 23);
  EXPECT_EQ(utl_error_level_view(0).n_trace, 23);
  EXPECT_STREQ(utl_error_trace_name(0), std::string(37, 'n').c_str());
  EXPECT_STREQ(utl_error_trace_name(23), "");
  UTL_ERROR_REPORT();
  auto lines = take_reports();
  ASSERT_EQ(lines.size(), 3u + 23u);
  EXPECT_EQ(lines.back(), "            caller21\n");
}

TEST_F(ErrorReport, SeverityChangesOnlyForPendingErrorsInRange) {
  UTL_ERROR_SET_SEVERITY(SEV_W);  // nothing pending: no effect
  EXPECT_EQ(UTL_ERROR_PENDING(), 0);
  UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NULL_PTR, "x");
  UTL_ERROR_SET_SEVERITY(1);  // would free the level: refused
  EXPECT_EQ(UTL_ERROR_FATAL(), 1);
  UTL_ERROR_SET_SEVERITY(SEV_I);
  EXPECT_EQ(UTL_ERROR_FATAL(), 0);
  EXPECT_EQ(UTL_ERROR_PENDING(), 1);
}

TEST_F(ErrorReport, ReportMessageFramesTheReport) {
  UTL_ERROR_SET_MODE(1);
  UTL_ERROR_SIGNAL(LIB_PC, FAC_EFILE, SEV_F, ERR_FILE_EOF, "reader");
  UTL_ERROR_REPORT_MSG("loader", "*** CANNOT READ FRAGMENT ***");
  EXPECT_THAT(take_reports(),
              ElementsAre("*** CANNOT READ FRAGMENT ***", "\n", "\nPC-EFILE-F-FILE_EOF\n",
                          "ERROR READING FILE, PREMATURE EOF ENCOUNTERED", "\n"));
}

class MessageLines : public molwb::testing::HostFixture {};

TEST_F(MessageLines, ClearWritesFiftyOneBlanksOrClearsTheArea) {
  UTL_MSG_CLEAR(3);
  UTL_MSG_CLEAR(0);
  UTL_MSG_CLEAR(5);
  const auto& recs = transcript->kept();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0]["ev"], "text");
  EXPECT_EQ(recs[0]["x"], 5);
  EXPECT_EQ(recs[0]["y"], 9);
  EXPECT_EQ(recs[0]["text"], std::string(51, ' '));
  EXPECT_EQ(recs[1]["ev"], "clear");
  EXPECT_EQ(recs[2]["ev"], "clear");
}

TEST_F(MessageLines, ReportShowsOnLineThreeAndIsLogged) {
  UTL_MSG_REPORT("FIRST");
  UTL_MSG_REPORT("SECOND");
  EXPECT_EQ(core->messages().line(2), "SECOND");
  EXPECT_THAT(core->messages().reports(), ElementsAre("FIRST", "SECOND"));
  UTL_MSG_PAUSE();
  EXPECT_EQ(transcript->kept().back()["ev"], "pause");
}

TEST(BitArrays, BitZeroIsTheTopBitOfTheFirstByte) {
  std::uint8_t bits[2] = {0, 0};
  UTL_BIT_SET(bits, 9);
  EXPECT_EQ(bits[1], 0x40);
  EXPECT_EQ(UTL_BIT_TEST(bits, 9), 0x40);
  UTL_BIT_SET(bits, 0);
  EXPECT_EQ(bits[0], 0x80);
  EXPECT_EQ(UTL_BIT_TEST(bits, 1), 0);
  UTL_BIT_CLEAR(bits, 9);
  EXPECT_EQ(bits[1], 0);
  EXPECT_EQ(bits[0], 0x80);
}

class MathHook : public molwb::testing::HostFixture {
 protected:
  void TearDown() override {
    UTL_MATH_REMOVE_HOOK();
    HostFixture::TearDown();
  }
};

TEST_F(MathHook, FailedCallsShowOneLineAndGoOnWithTheResult) {
  UTL_MATH_INSTALL_HOOK();
  EXPECT_TRUE(std::isnan(UTL_SQRT(-4.0)));
  EXPECT_DOUBLE_EQ(UTL_ACOS(1.0), 0.0);  // in range: silent
  EXPECT_TRUE(std::isnan(UTL_ACOS(1.5)));
  EXPECT_TRUE(std::isinf(UTL_LOG(0.0)));
  EXPECT_TRUE(std::isinf(UTL_EXP(1000.0)));
  auto lines = take_reports();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("** Error <Argument Domain> sqrt -4.00000000 -> ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("** Error <Argument Domain> acos 1.50000000 -> ", 0), 0u);
  EXPECT_EQ(lines[2], "** Error <Argument Singularity> log 0.00000000 -> -inf");
  EXPECT_EQ(lines[3], "** Error <Overflow range> exp 1000.00000000 -> inf");
  EXPECT_EQ(UTL_ERROR_PENDING(), 0);  // nothing goes on the error stack
}

TEST_F(MathHook, WithoutTheHookFailuresAreSilent) {
  EXPECT_TRUE(std::isnan(UTL_SQRT(-1.0)));
  EXPECT_THAT(take_reports(), IsEmpty());
}

TEST(MathHookLine, OtherKindsAndHugeArgumentsStayBounded) {
  char line[160];
  utl_math_error_line(line, sizeof line, 99, "atan", 1.0, 0.5);
  EXPECT_STREQ(line, "** Error: atan 1.00000000 -> 0.50000000");
  utl_math_error_line(line, sizeof line, MATH_TOTAL_LOSS, "sin", 1e300, 0.0);
  EXPECT_EQ(std::string(line).rfind("** Error <Total loss of significance> sin 1", 0), 0u);
  EXPECT_LT(std::strlen(line), sizeof line);
}

}  // namespace
