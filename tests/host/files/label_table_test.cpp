// The label table (LABELS.TAB) of the data folder as the host reads it into the
// communication area.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "lib/display.h"
#include "support/files.h"
#include "support/host_fixture.h"

namespace molwb::testing {
namespace {

class LabelTableTest : public HostFixture {
 protected:
  LabelTableTest() {
    dir = temp_dir("labels");
    data_dir = dir.string();
    write_file(dir / "Labels.Tab", "# labels for mode 4\nALPHA\n\nBETA  \r\n# done\nGAMMA\n");
  }
  ~LabelTableTest() override { std::filesystem::remove_all(dir); }
  std::string text_of(FarPtr<char> p) { return p ? std::string(p.get()) : "<null>"; }
  std::filesystem::path dir;
};

TEST_F(LabelTableTest, LabelTableHoldsTheTextsOfTheFileInOrder) {
  FarPtr<LABEL_TABLE> table = comm().label_table.as<LABEL_TABLE>();
  ASSERT_TRUE(table);
  EXPECT_EQ(table->count, 3);
  EXPECT_EQ(text_of(find_label(1)->text), "ALPHA");
  EXPECT_EQ(text_of(find_label(2)->text), "BETA");
  EXPECT_EQ(text_of(find_label(3)->text), "GAMMA");
  EXPECT_FALSE(find_label(4));
}

TEST(LabelTable, AbsentFileLoadsNone) {
  std::filesystem::path dir = temp_dir("nolabels");
  Transcript t;
  HostOptions opts;
  opts.memory_bytes = 1u << 20;
  opts.data_dir = dir.string();
  HostCore core(opts, t);
  EXPECT_EQ(core.comm()->label_table.addr, 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace molwb::testing
