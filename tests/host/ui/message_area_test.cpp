// The message area: four lines placed by x and y, texts that overwrite what is there,
// and the report log that keeps every report line.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "lib/host_requests.h"
#include "lib/runtime.h"
#include "support/files.h"
#include "support/host_fixture.h"

namespace molwb::testing {
namespace {

class MessageAreaTest : public HostFixture {
 protected:
  MessageAreaTest() {
    dir = temp_dir("messages");
    data_dir = dir.string();
  }
  ~MessageAreaTest() override { std::filesystem::remove_all(dir); }
  std::string text_of(FarPtr<char> p) { return p ? std::string(p.get()) : "<null>"; }
  std::filesystem::path dir;
};

TEST_F(MessageAreaTest, MessageAreaColumnsAndBlanks) {
  HOST_TEXT(5, 23, "Pick atom");
  HOST_TEXT(54, 22, "XY");  // column 7 of the nearest line
  EXPECT_EQ(core->messages().line(0), "Pick atXY");
  HOST_TEXT(5, 23, "         ");
  EXPECT_EQ(core->messages().line(0), "");
  UTL_MSG_REPORT("FIRST");
  UTL_MSG_REPORT("SECOND");
  EXPECT_EQ(core->messages().line(2), "SECOND");
  EXPECT_EQ(core->messages().reports(), (std::vector<std::string>{"FIRST", "SECOND"}));
}

// One line's history: each text lands on what the ones before it left, through the
// single copy of a plain text and the character walk of a text with line breaks.
TEST_F(MessageAreaTest, MessageTextsOverwritePadCutAndSkipLineBreaks) {
  const std::string wide(100, 'W');
  const std::string tail = "REZ  T" + std::string(79 - 6, ' ');
  struct Case {
    int column;
    std::string text, line;
  } cases[] = {
      {0, "", ""},
      {3, "AB", "   AB"},
      {0, "X", "X  AB"},
      {0, "\nREPORT\n", "REPORT"},
      {2, "Z  ", "REZ  T"},
      {79, wide, tail + std::string(81, 'W')},  // cut at twice the columns
      {79, "A\rB", tail + "AB" + std::string(79, 'W')},
      {80, "Q", tail + "AB" + std::string(79, 'W')},  // past the columns: ignored
  };
  for (const Case& c : cases) {
    HOST_TEXT(static_cast<std::int16_t>(5 + 7 * c.column), 23, c.text.c_str());
    EXPECT_EQ(core->messages().line(0), c.line) << "column " << c.column << " text " << c.text;
  }
}

}  // namespace
}  // namespace molwb::testing
