// The host's display segments and windows (displays/), through the library's requests
// against the real host core.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "host/core/views/dumps.h"
#include "lib/display.h"
#include "lib/host_requests.h"
#include "support/host_fixture.h"
#include "support/script_run.h"
#include "support/test_molecules.h"

namespace molwb::testing {
namespace {

class HostDisplayTest : public HostFixture {
 protected:
  HostDisplayTest() {
    dir = temp_dir("displays");
    data_dir = dir.string();
    write_file(dir / "Labels.Tab", "# labels for mode 4\nALPHA\n\nBETA  \r\n# done\nGAMMA\n");
    write_file(dir / "bldremv.men", "# the remove menu\nREMOVE ATOM | REMOVE.HLP\n-\nQUIT\n");
  }
  ~HostDisplayTest() override { std::filesystem::remove_all(dir); }
  void SetUp() override {
    HostFixture::SetUp();
    install_test_types();
  }
  std::string text_of(FarPtr<char> p) { return p ? std::string(p.get()) : "<null>"; }
  std::filesystem::path dir;
};

TEST_F(HostDisplayTest, LabelsCanBeRewrittenByModules) {
  std::int16_t id = make_molecule("M", {{kTypeC, 0, 0, 0}, {kTypeO, 1.2f, 0, 0}});
  PC_APPEND_BOND(id, BT_DOUBLE, 1, 2);
  std::int16_t seg = PC_MOL_BLD_DSP(id, 1);
  FarAddr rec = HOST_SEG_RECORD(seg);
  FarPtr<LABEL_REC> label = HOST_LABEL(rec, 1).as<LABEL_REC>();
  ASSERT_TRUE(label);
  // What the build module does when an atom changes type: a text of its own.
  FarPtr<char> text = HOST_ALLOC(3).as<char>();
  std::memcpy(text.bytes(3), "*O", 3);
  EXPECT_EQ(HOST_FREE(label->text.as<void>()), 1);
  label->text = text;
  label->color = 14;
  json dump = molwb::dump_labels(*core, PC_MOL_FIND_HDR(id).addr);
  EXPECT_EQ(dump["labels"][1]["text"], "*O");
  EXPECT_EQ(dump["labels"][1]["color"], 14);
  // The host's own lists are not the modules' to free.
  EXPECT_EQ(HOST_FREE(rec), 0);
  EXPECT_EQ(HOST_FREE(FarAddr(HOST_VECTOR(rec, 0).addr - 4)), 0);
  // Request 71 clears the labels for a fresh set; the removal frees the module's text too.
  EXPECT_EQ(HOST_CLEAR_LABELS(seg), 0);
  EXPECT_FALSE(HOST_LABEL(rec, 0));
  EXPECT_FALSE(core->memory().live(text.addr));
  EXPECT_TRUE(HOST_ADD_LABEL(rec, 12, 0, "R"));
  EXPECT_EQ(molwb::dump_labels(*core, PC_MOL_FIND_HDR(id).addr)["labels"].size(), 1u);
  EXPECT_FALSE(HOST_ADD_LABEL(rec, 12, 2, "X"));  // no such point
}

TEST_F(HostDisplayTest, CuttingASegmentDropsTheExtraPointAndItsMarker) {
  std::int16_t id = make_chain("M", 3, 1.5f);
  std::int16_t seg = PC_MOL_BLD_DSP(id, 1);
  FarAddr rec = HOST_SEG_RECORD(seg);
  std::int32_t handle = HOST_ADD_POINT(rec, 10, 20, 30);
  EXPECT_EQ(handle, 3);
  EXPECT_NE(HOST_ADD_MARKER(rec, 9, handle, 'R'), 0);
  EXPECT_NE(HOST_ADD_MARKER(rec, 4, 0, 'o'), 0);
  EXPECT_EQ(HOST_SEG_CUT(seg, 3), 0);
  FarPtr<SEG_RECORD> r = rec.as<SEG_RECORD>();
  EXPECT_EQ(r->npoints, 3);
  EXPECT_FALSE(HOST_POINT(rec, 3));
  json dump = molwb::dump_labels(*core, PC_MOL_FIND_HDR(id).addr);
  ASSERT_EQ(dump["markers"].size(), 1u);
  EXPECT_EQ(dump["markers"][0]["char"], "o");
  EXPECT_EQ(dump["labels"].size(), 3u);
}

TEST_F(HostDisplayTest, RemovingASegmentFreesEveryList) {
  std::int16_t id = make_chain("M", 60, 1.5f);
  const std::size_t with_mol = core->memory().live_blocks();
  std::int16_t seg = PC_MOL_BLD_DSP(id, 1);
  HOST_ADD_MARKER(HOST_SEG_RECORD(seg), 9, 0, 'o');
  HOST_SET_CUR_SEG(seg);
  EXPECT_EQ(HOST_SEG_REMOVE(seg), 0);
  EXPECT_EQ(core->memory().live_blocks(), with_mol);
  EXPECT_EQ(core->displays().current(), 0);
  EXPECT_NE(HOST_SEG_REMOVE(seg), 0);
}

TEST_F(HostDisplayTest, TheCurrentWindowIsThatOfTheCurrentSegment) {
  std::int16_t a = make_chain("A", 2, 1.5f), b = make_chain("B", 2, 1.5f);
  std::int16_t sa = PC_MOL_BLD_DSP(a, 1), sb = PC_MOL_BLD_DSP(b, 1);
  HOST_SEG_SHOW(1, sa);
  HOST_SEG_SHOW(2, sb);
  EXPECT_EQ(HOST_CUR_WINDOW(), 1);
  HOST_SET_CUR_SEG(sb);
  EXPECT_EQ(HOST_CUR_WINDOW(), 2);
  std::int16_t cur = 0;
  HOST_GET_CUR_SEG(&cur);
  EXPECT_EQ(cur, sb);
  HOST_SEG_SHOW(1, sb);  // moved: no longer in the small window
  EXPECT_EQ(core->displays().window_segments(2).count(sb), 0u);
  EXPECT_EQ(HOST_CUR_WINDOW(), 1);
}

}  // namespace
}  // namespace molwb::testing
