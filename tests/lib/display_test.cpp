// Building and rebuilding molecule displays against the real host core.
#include "lib/display.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/host_requests.h"
#include "support/host_fixture.h"
#include "support/test_molecules.h"

namespace molwb::testing {
namespace {

class DisplayTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    install_test_types();
  }
  FarPtr<MOL_HDR> hdr(std::int16_t id) { return PC_MOL_FIND_HDR(id); }
  FarPtr<SEG_RECORD> record(std::int16_t seg) { return HOST_SEG_RECORD(seg).as<SEG_RECORD>(); }
  DSP_REC point(std::int16_t seg, std::int32_t i) {
    return *HOST_POINT(HOST_SEG_RECORD(seg), i).as<DSP_REC>();
  }
  std::uint8_t code(std::int16_t seg, std::int32_t entry) {
    return HOST_VECTOR(HOST_SEG_RECORD(seg), entry).as<VEC_ENTRY>()->code;
  }
  std::string label(std::int16_t seg, std::int32_t point_index) {
    FarPtr<LABEL_REC> l = HOST_LABEL(HOST_SEG_RECORD(seg), point_index).as<LABEL_REC>();
    if (!l) return "<none>";
    return std::string(l->text.get());
  }
};

TEST_F(DisplayTest, PointsAreAngstromTimes400TruncatedTowardZero) {
  std::int16_t id = make_molecule(
      "M", {{kTypeC, 1.0f, 0.5f, -0.25f}, {kTypeC, -1.0f, 0, 0}, {kTypeC, 0.0024f, -0.0024f, 0}});
  std::int16_t seg = PC_MOL_BLD_DSP(id, 1);
  ASSERT_NE(seg, 0);
  EXPECT_EQ(hdr(id)->seg, seg);
  EXPECT_EQ(point(seg, 0).dsp_x, 400);
  EXPECT_EQ(point(seg, 0).dsp_y, 200);
  EXPECT_EQ(point(seg, 0).dsp_z, -100);
  EXPECT_EQ(point(seg, 1).dsp_x, -400);
  EXPECT_EQ(point(seg, 2).dsp_x, 0);  // 0.96 display units
  EXPECT_EQ(point(seg, 2).dsp_y, 0);
  EXPECT_FALSE(UTL_ERROR_PENDING());
}

// The largest molecule: 16-bit ids reach 32767, and a 16-bit loop counter would
// wrap before it got past the last atom.
class LargestDisplay : public DisplayTest {
 protected:
  LargestDisplay() { memory_bytes = 24u << 20; }
};

TEST_F(LargestDisplay, AMoleculeOf32767AtomsIsShownToItsLastAtom) {
  const std::int16_t id = make_molecule("LARGEST", {});
  FarPtr<MOL_HDR> h = hdr(id);
  // The chain built directly: appending one by one scans the chain each time.
  FarPtr<ATOM_BLOCK> block;
  for (int k = 0; k < 32767; ++k) {
    if (k % kAtomsPerBlock == 0) {
      FarPtr<ATOM_BLOCK> next = HOST_ALLOC_ZERO(sizeof(ATOM_BLOCK), 1).as<ATOM_BLOCK>();
      ASSERT_TRUE(next);
      if (block)
        block->next = next;
      else
        h->atoms = next;
      block = next;
    }
    block->atom[k % kAtomsPerBlock] = ATOM_REC{0.001f * static_cast<float>(k % 1000),
                                               0.001f * static_cast<float>(k / 1000),
                                               0.0f,
                                               kTypeC,
                                               7,
                                               0};
  }
  h->natoms = 32767;
  ASSERT_EQ(PC_APPEND_BOND(id, BT_SINGLE, 32766, 32767), 1);
  const std::int16_t seg = PC_MOL_BLD_DSP(id, 1);
  ASSERT_NE(seg, 0);
  EXPECT_EQ(point(seg, 32766).dsp_x, dsp_coord(0.767f));
  EXPECT_EQ(point(seg, 32766).dsp_y, dsp_coord(0.032f));
  EXPECT_EQ(label(seg, 32766), "C");
  EXPECT_EQ(code(seg, 1) & kVecSecondHalf, kVecSecondHalf);
  EXPECT_FALSE(UTL_ERROR_PENDING());
}

TEST(DisplayCoord, FarPointsStayAtTheEdgeOfTheRange) {
  EXPECT_EQ(dsp_coord(81.9f), 32760);
  EXPECT_EQ(dsp_coord(100.0f), 32767);
  EXPECT_EQ(dsp_coord(-100.0f), -32768);
}

TEST_F(DisplayTest, BondHalvesCarryStyleColourAndHalf) {
  // N has colour 2, O colour 5.
  struct Case {
    std::int16_t btype;
    std::uint8_t first, second;
  } cases[] = {
      {BT_DOUBLE, 0x4A, 0x96},  // 2 x 4 + 2 + 0x40, 5 x 4 + 2 + 0x80
      {BT_SINGLE, 0x49, 0x95},   {BT_TRIPLE, 0x4B, 0x97},
      {BT_AMIDE, 0x49, 0x95},  // amide is drawn as one line
      {BT_AROMATIC, 0x49, 0x95},
  };
  for (const Case& c : cases) {
    std::int16_t id = make_molecule("NO", {{kTypeN, 0, 0, 0}, {kTypeO, 1.2f, 0, 0}});
    PC_APPEND_BOND(id, c.btype, 1, 2);
    std::int16_t seg = PC_MOL_BLD_DSP(id, 1);
    ASSERT_NE(seg, 0);
    EXPECT_EQ(code(seg, 0), c.first) << "bond type " << c.btype;
    EXPECT_EQ(code(seg, 1), c.second) << "bond type " << c.btype;
    FarPtr<VEC_ENTRY> first = HOST_VECTOR(HOST_SEG_RECORD(seg), 0).as<VEC_ENTRY>();
    EXPECT_EQ(first->point, 0);
    // The second half lies 6 bytes after the first and starts from atom 2.
    EXPECT_EQ(first.field<VEC_ENTRY>(6)->point, 1);
  }
}

TEST_F(DisplayTest, Atom51IsRecordZeroOfTheSecondDisplayBlock) {
  std::int16_t id = make_chain("LONG", 51, 0.5f);
  std::int16_t seg = PC_MOL_BLD_DSP(id, 1);
  ASSERT_NE(seg, 0);
  FarPtr<DSP_BLOCK> first = record(seg)->points;
  ASSERT_TRUE(first);
  FarPtr<DSP_BLOCK> second = first->next;
  ASSERT_TRUE(second);
  EXPECT_EQ(first->point[49].dsp_x, 9800);
  EXPECT_EQ(second->point[0].dsp_x, 10000);
  EXPECT_EQ(record(seg)->nvectors, 100);
  EXPECT_EQ(label(seg, 50), "C");
}

TEST_F(DisplayTest, LabelsAreTypeNamesOrTableEntriesInMode4) {
  std::int16_t id = make_molecule("M", {{kTypeC, 0, 0, 0}, {kTypeN, 1, 0, 0}, {kTypeO, 2, 0, 0}});
  std::int16_t seg = PC_MOL_BLD_DSP(id, 1);
  EXPECT_EQ(label(seg, 0), "C");
  EXPECT_EQ(label(seg, 2), "O");
  EXPECT_EQ(HOST_LABEL(HOST_SEG_RECORD(seg), 2).as<LABEL_REC>()->color, 5);

  // A label table of two texts; atom 2's index 7 lies outside it.
  FarPtr<LABEL_TABLE> table = HOST_ALLOC_ZERO(1, sizeof(LABEL_TABLE)).as<LABEL_TABLE>();
  FarPtr<LABEL_ENTRY> entries = HOST_ALLOC_ZERO(2, sizeof(LABEL_ENTRY)).as<LABEL_ENTRY>();
  entries.at(0)->text = UTL_STR_SAVE("ALPHA");
  entries.at(1)->text = UTL_STR_SAVE("BETA");
  table->count = 2;
  table->entries = entries;
  comm().label_table = table.as<void>();
  FarPtr<std::uint8_t> idx = HOST_ALLOC_ZERO(3, 1).as<std::uint8_t>();
  std::uint8_t bytes[3] = {2, 7, 1};
  std::memcpy(idx.bytes(3), bytes, 3);
  hdr(id)->labels = idx;

  std::int16_t seg4 = PC_MOL_BLD_DSP(id, 4);
  ASSERT_NE(seg4, 0);
  EXPECT_EQ(label(seg4, 0), "BETA");
  EXPECT_EQ(label(seg4, 1), "<none>");
  EXPECT_EQ(label(seg4, 2), "ALPHA");
  EXPECT_FALSE(UTL_ERROR_PENDING());

  EXPECT_TRUE(find_label(1));
  EXPECT_TRUE(find_label(2));
  EXPECT_FALSE(find_label(0));
  EXPECT_FALSE(find_label(3));
  comm().label_table = {};
  EXPECT_FALSE(find_label(1));
}

TEST_F(DisplayTest, Mode4WithoutLabelBytesShowsNoLabels) {
  std::int16_t id = make_molecule("M", {{kTypeC, 0, 0, 0}});
  std::int16_t seg = PC_MOL_BLD_DSP(id, 4);
  ASSERT_NE(seg, 0);
  EXPECT_EQ(record(seg)->nlabels, 0);
}

TEST_F(DisplayTest, NothingToShowFailsQuietly) {
  std::int16_t id = make_molecule("EMPTY", {});
  EXPECT_EQ(PC_MOL_BLD_DSP(id, 1), 0);
  EXPECT_FALSE(UTL_ERROR_PENDING());
  EXPECT_EQ(PC_MOL_BLD_DSP(999, 1), 0);
  EXPECT_TRUE(UTL_ERROR_PENDING());
}

TEST_F(DisplayTest, ShowingAMoleculeWithoutAtomsDeletesIt) {
  std::int16_t keep = make_molecule("KEEP", {{kTypeC, 0, 0, 0}});
  std::int16_t id = make_molecule("EMPTY", {});
  EXPECT_EQ(PC_MOL_DSP(id, 1), 1);
  EXPECT_EQ(comm().nmols, 1);
  EXPECT_TRUE(PC_MOL_FIND_HDR(keep));
}

TEST_F(DisplayTest, ShowingANewMoleculePutsItInTheMainWindow) {
  std::int16_t id = make_molecule("M", {{kTypeC, 0, 0, 0}});
  ASSERT_EQ(PC_MOL_DSP(id, 1), 1);
  EXPECT_EQ(hdr(id)->dsp_mode, 1);
  EXPECT_EQ(core->window_segments(1).count(hdr(id)->seg), 1u);
}

TEST_F(DisplayTest, AMissingMoleculeIsReportedWithTrap1) {
  EXPECT_EQ(PC_MOL_DSP(77, 1), 0);
  EXPECT_EQ(take_reports(), std::vector<std::string>{"CANNOT FIND MOL 77"});
  ASSERT_TRUE(UTL_ERROR_PENDING());
  std::vector<std::string> traces;
  for (int i = 0; i < utl_error_trace_count(); ++i) traces.push_back(utl_error_trace_name(i));
  EXPECT_EQ(traces.back(), "PC_MOL_DSP trap 1");
}

TEST_F(DisplayTest, RedisplayKeepsTheViewAndTheCurrentSegment) {
  std::int16_t id = make_molecule("M", {{kTypeC, 0, 0, 0}, {kTypeC, 1.5f, 0, 0}});
  ASSERT_EQ(PC_MOL_DSP(id, 1), 1);
  const std::int16_t old_seg = hdr(id)->seg;
  VIEW_XFORM view{};
  HOST_GET_VIEW(old_seg, &view);
  view.word[1] = 1234;  // a turned view
  view.word[18] = -300;
  HOST_SET_VIEW(old_seg, &view);
  HOST_SET_CUR_SEG(old_seg);

  // The molecule changed: atom 2 moved; the rebuilt display shows it.
  PC_FIND_ATOM(id, 2)->x = 2.0f;
  ASSERT_EQ(PC_MOL_DSP(id, 1), 1);
  const std::int16_t seg = hdr(id)->seg;
  EXPECT_NE(seg, old_seg);
  EXPECT_FALSE(record(old_seg));
  EXPECT_EQ(std::memcmp(&record(seg)->view, &view, sizeof view), 0);
  EXPECT_EQ(core->current_segment(), seg);
  EXPECT_EQ(point(seg, 1).dsp_x, 800);
  EXPECT_EQ(core->window_segments(1).count(seg), 1u);
  EXPECT_FALSE(UTL_ERROR_PENDING());

  // Not current: the rebuild leaves the host's current segment where it was.
  std::int16_t other = make_molecule("O", {{kTypeC, 0, 0, 0}});
  ASSERT_EQ(PC_MOL_DSP(other, 1), 1);
  ASSERT_EQ(PC_MOL_DSP(other, 1), 1);
  EXPECT_EQ(core->current_segment(), seg);
}

TEST_F(DisplayTest, AFailedRedisplayShowsItsMessageAndLeavesNoError) {
  std::int16_t id = make_molecule("M", {{kTypeC, 0, 0, 0}});
  hdr(id)->seg = 555;  // a segment the host never made
  PC_MOL_REDISPLAY(id, 1);
  EXPECT_FALSE(UTL_ERROR_PENDING());
  EXPECT_EQ(core->message_line(1), "*** ERROR IN MOLECULE DISPLAY ***");
}

}  // namespace
}  // namespace molwb::testing
