// Building and rebuilding molecule displays against the real host core.
#include "lib/display.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/core/requests/dispatcher.h"
#include "host/core/views/dumps.h"
#include "lib/host_requests.h"
#include "support/host_fixture.h"
#include "support/test_molecules.h"

namespace molwb::testing {
namespace {

// Builds molecules in host memory, has the library display them, and reads the resulting segments
// back from the host. The fixture's helpers look the segment record up by number on each call, so
// they stay usable after a redisplay has replaced a segment. Derived fixtures enlarge host memory
// in their constructors, before SetUp runs, and DisplayRuns also wraps the transport to count
// round trips. The last test goes beneath the library and hands raw runs straight to
// HostCore::serve.
class DisplayTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    install_test_types();
  }
  FarPtr<MOL_HDR> hdr(std::int16_t id) { return PC_MOL_FIND_HDR(id); }
  FarPtr<SEG_RECORD> record(std::int16_t seg) { return HOST_SEG_RECORD(seg).as<SEG_RECORD>(); }
  // The index counts from 0, so atom k is point k - 1. The result is a copy, and the point must
  // exist because the pointer is not tested.
  DSP_REC point(std::int16_t seg, std::int32_t i) {
    return *HOST_POINT(HOST_SEG_RECORD(seg), i).as<DSP_REC>();
  }
  // Entries are bond halves: bond k has entries 2(k - 1) and 2(k - 1) + 1.
  std::uint8_t code(std::int16_t seg, std::int32_t entry) {
    return HOST_VECTOR(HOST_SEG_RECORD(seg), entry).as<VEC_ENTRY>()->code;
  }
  std::string label(std::int16_t seg, std::int32_t point_index) {
    FarPtr<LABEL_REC> l = HOST_LABEL(HOST_SEG_RECORD(seg), point_index).as<LABEL_REC>();
    if (!l) return "<none>";
    return std::string(l->text.get());
  }
};

// The third atom tells truncation from other roundings: 0.0024 x 400 is 0.96 and must give 0,
// where rounding to nearest gives 1; -0.96 must give 0 too, where rounding down gives -1.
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
  // At 30 atoms a block, 32767 atoms take 1093 blocks. A block is linked as soon as it is
  // allocated, either as the head of the chain or behind the previous one.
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
  // The chain was linked without the append routine, so nothing has counted its atoms. The count
  // has to be set before the bond between the last two atoms is added and the display built.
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

// 81.9 x 400 is 32760 and still fits 16 bits. 100 x 400 is 40000, which would wrap to -25536 and
// throw the point to the opposite side, so the value is held at the limit instead.
TEST(DisplayCoord, FarPointsStayAtTheEdgeOfTheRange) {
  EXPECT_EQ(dsp_coord(81.9f), 32760);
  EXPECT_EQ(dsp_coord(100.0f), 32767);
  EXPECT_EQ(dsp_coord(-100.0f), -32768);
}

// A code is colour x 4 plus the line style, plus 0x40 for the first half or 0x80 for the second. A
// single bond from N gives 2 x 4 + 1 + 0x40 = 0x49, and its O half 5 x 4 + 1 + 0x80 = 0x95.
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
    // A new molecule for each case keeps the bond under test at entries 0 and 1.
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

// With 0.5 between atoms, atom 50 lies at 24.5 and atom 51 at 25.0, hence 9800 and 10000 on either
// side of the block boundary. The 50 bonds give 100 halves.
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
  // Label bytes count table entries from 1: byte 2 picks entries.at(1), BETA, and byte 1 picks
  // ALPHA. Byte 7 exceeds the count of 2, so that atom gets no label and the build still succeeds.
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
  // With the table gone, even an index that was valid a moment ago finds nothing.
  comm().label_table = {};
  EXPECT_FALSE(find_label(1));
}

// The molecule has no label bytes of its own here, which costs it the labels but not the display.
TEST_F(DisplayTest, Mode4WithoutLabelBytesShowsNoLabels) {
  std::int16_t id = make_molecule("M", {{kTypeC, 0, 0, 0}});
  std::int16_t seg = PC_MOL_BLD_DSP(id, 4);
  ASSERT_NE(seg, 0);
  EXPECT_EQ(record(seg)->nlabels, 0);
}

// Both calls return 0, so only the pending error tells an empty molecule from an unknown one. The
// empty one has to come first, while no error is pending.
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
  // The deletion counts as success: the call returns 1, and the other molecule is untouched.
  EXPECT_EQ(PC_MOL_DSP(id, 1), 1);
  EXPECT_EQ(comm().nmols, 1);
  EXPECT_TRUE(PC_MOL_FIND_HDR(keep));
}

TEST_F(DisplayTest, ShowingANewMoleculePutsItInTheMainWindow) {
  std::int16_t id = make_molecule("M", {{kTypeC, 0, 0, 0}});
  ASSERT_EQ(PC_MOL_DSP(id, 1), 1);
  EXPECT_EQ(hdr(id)->dsp_mode, 1);
  EXPECT_EQ(core->displays().window_segments(1).count(hdr(id)->seg), 1u);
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
  EXPECT_EQ(core->displays().current(), seg);
  EXPECT_EQ(point(seg, 1).dsp_x, 800);
  EXPECT_EQ(core->displays().window_segments(1).count(seg), 1u);
  EXPECT_FALSE(UTL_ERROR_PENDING());

  // Not current: the rebuild leaves the host's current segment where it was.
  std::int16_t other = make_molecule("O", {{kTypeC, 0, 0, 0}});
  ASSERT_EQ(PC_MOL_DSP(other, 1), 1);
  ASSERT_EQ(PC_MOL_DSP(other, 1), 1);
  EXPECT_EQ(core->displays().current(), seg);
}

TEST_F(DisplayTest, AFailedRedisplayShowsItsMessageAndLeavesNoError) {
  std::int16_t id = make_molecule("M", {{kTypeC, 0, 0, 0}});
  hdr(id)->seg = 555;  // a segment the host never made
  PC_MOL_REDISPLAY(id, 1);
  EXPECT_FALSE(UTL_ERROR_PENDING());
  EXPECT_EQ(core->messages().line(1), "*** ERROR IN MOLECULE DISPLAY ***");
}

// A display is sent in runs of request 98. What the host holds afterwards, and what
// --verbose lists, is what one request per entry gives.
class DisplayRuns : public DisplayTest {
 protected:
  DisplayRuns() { memory_bytes = 8u << 20; }
  // The codes the transcript lists as requests while f runs, and the round trips.
  // With area_size, the request area is cut to that many bytes while f runs.
  template <typename F>
  std::pair<std::vector<int>, int> listed(F f, std::uint32_t area_size = 0) {
    // Stands between library and host, passing each call on and counting it. It lives on this
    // function's stack, so the real transport must be linked again before returning, or the
    // library would keep a dangling pointer.
    struct Counting final : HostTransport {
      HostTransport* host = nullptr;
      int calls = 0;
      void call(std::uint32_t block) override {
        ++calls;
        host->call(block);
      }
    } counting;
    ModuleLink counted = module_link();
    counting.host = counted.transport;
    counted.transport = &counting;
    const std::uint32_t whole = counted.request_size;
    if (area_size) counted.request_size = area_size;
    link_module(counted);
    transcript->set_verbose(true);
    // Emptied just before f runs, so that the codes collected below are those of f alone.
    transcript->clear_kept();
    f();
    transcript->set_verbose(false);
    counted.transport = counting.host;
    counted.request_size = whole;
    link_module(counted);
    std::vector<int> codes;
    for (const auto& r : transcript->kept())
      if (r.value("ev", "") == "request") codes.push_back(r["code"].get<int>());
    return {codes, counting.calls};
  }
};

TEST_F(DisplayRuns, ALargeDisplayIsWhatOneRequestAnEntryGives) {
  // 3000 points, 5998 bond halves and 3000 labels: more than one run holds.
  const std::int16_t id = make_chain("LONG", 3000, 0.01f);
  PC_FIND_ATOM(id, 7)->atype = kTypeO;  // a label and bond colour of another type
  PC_FIND_ATOM(id, 7)->color = 5;
  std::int16_t seg = 0;
  const auto [codes, calls] = listed([&] { seg = PC_MOL_BLD_DSP(id, 1); });
  ASSERT_NE(seg, 0);
  EXPECT_FALSE(UTL_ERROR_PENDING());
  EXPECT_LT(calls, 10);
  // A request area too small for a label in a run: each goes as its own request.
  std::int16_t small = 0;
  const auto [small_codes, small_calls] = listed([&] { small = PC_MOL_BLD_DSP(id, 1); }, 64);
  ASSERT_NE(small, 0);
  EXPECT_FALSE(UTL_ERROR_PENDING());
  EXPECT_EQ(small_codes, codes);

  // The same display built entry by entry, as the requests one at a time build it.
  std::int16_t ref = 0;
  const auto [ref_codes, ref_calls] = listed([&] {
    ref = HOST_NEW_SEG();
    const FarAddr handle = HOST_SEG_DRAW(ref);
    FarPtr<MOL_HDR> h = hdr(id);
    for (int k = 1; k <= h->natoms; ++k) {
      const ATOM_REC a = *PC_FIND_ATOM(id, static_cast<std::int16_t>(k));
      HOST_ADD_POINT(handle, dsp_coord(a.x), dsp_coord(a.y), dsp_coord(a.z));
    }
    for (int k = 1; k <= h->nbonds; ++k) {
      const BOND_REC b = *PC_FIND_BOND(id, static_cast<std::int16_t>(k));
      const std::uint8_t c1 = PC_FIND_ATOM(id, b.atom1)->color;
      const std::uint8_t c2 = PC_FIND_ATOM(id, b.atom2)->color;
      HOST_ADD_VECTOR(handle, static_cast<std::int8_t>(c1 * 4 + 1 + kVecFirstHalf), b.atom1 - 1);
      HOST_ADD_VECTOR(handle, static_cast<std::int8_t>(c2 * 4 + 1 + kVecSecondHalf), b.atom2 - 1);
    }
    for (int k = 1; k <= h->natoms; ++k) {
      const ATOM_REC a = *PC_FIND_ATOM(id, static_cast<std::int16_t>(k));
      HOST_ADD_LABEL(handle, a.color, k - 1, a.atype == kTypeO ? "O" : "C");
    }
  });
  EXPECT_EQ(codes, ref_codes);
  EXPECT_EQ(ref_calls, 2 + 3000 + 5998 + 3000);
  json expected = molwb::dump_drawing(*core, ref);
  expected.erase("seg");
  for (const std::int16_t built : {seg, small}) {
    json drawn = molwb::dump_drawing(*core, built);
    ASSERT_EQ(drawn["points"].size(), 3000u);
    EXPECT_EQ(drawn["labels"][6], json::parse(R"([6, "O", 5])"));
    drawn.erase("seg");
    EXPECT_EQ(drawn, expected);
  }
}

// Host memory that runs short part way: the build stops where one request an entry
// stopped, with the same error, and keeps what was added before. A point that finds
// no room is passed over, as before.
TEST_F(DisplayRuns, ShortMemoryEndsTheBuildWhereItEndedEntryByEntry) {
  // Room left in host memory: holes of these sizes, nothing else.
  auto leave_holes = [&](std::initializer_list<std::uint32_t> sizes) {
    // Reserves the wanted sizes, uses up everything else, then frees the reserved blocks. The
    // 16-byte spacers stop neighbouring holes from merging into a larger one. Filling runs from 4
    // MB down to 16 bytes by halves, repeating each size until it no longer fits.
    HostMemory& mem = core->memory();
    std::vector<std::uint32_t> holes;
    for (std::uint32_t n : sizes) {
      holes.push_back(mem.alloc(n));
      mem.alloc(16);  // keeps the holes apart
    }
    for (std::uint32_t n = 1u << 22; n >= 16; n /= 2)
      while (mem.alloc(n)) {
      }
    for (std::uint32_t h : holes) mem.free(h);
  };
  constexpr std::uint32_t kSegRecord = 96, kPointBlock = 1104, kListBlock = 608;
  struct Case {
    const char* what;
    int atoms;
    std::int16_t mode;
    std::initializer_list<std::uint32_t> holes;
    // In the first case one block takes 50 of the 60 points and the rest are passed over, while
    // the 118 bond halves stop at 100 when their block is full. In the others, 9 bonds give 18
    // halves, and the 48-byte hole runs out after three labels.
    std::int32_t points, vectors, labels;
    const char* error;  // the trace the failure leaves
  } cases[] = {
      {"points and bond halves beyond one block",
       60,
       1,
       {kSegRecord, kPointBlock, kListBlock},
       50,
       100,
       0,
       "PC_MOL_BLD_DSP> ERR = 9  LINE = 2"},
      {"room for three type labels",
       10,
       1,
       {kSegRecord, kPointBlock, kListBlock, kListBlock, 48},
       10,
       18,
       3,
       "PC_MOL_BLD_DSP> ERR = 9  LINE = 9"},
      {"room for three table labels",
       10,
       4,
       {kSegRecord, kPointBlock, kListBlock, kListBlock, 48},
       10,
       18,
       3,
       "PC_MOL_BLD_DSP> ERR = 9  LINE = 8"},
  };
  for (const Case& c : cases) {
    // Each case uses up host memory on purpose, so the next needs a new host, with the test types
    // installed again.
    stop_host();
    start_host();
    install_test_types();
    const std::int16_t id = make_chain("CHAIN", c.atoms, 1.5f);
    if (c.mode == 4) {  // every atom labelled ALPHA
      FarPtr<LABEL_TABLE> table = HOST_ALLOC_ZERO(1, sizeof(LABEL_TABLE)).as<LABEL_TABLE>();
      FarPtr<LABEL_ENTRY> entry = HOST_ALLOC_ZERO(1, sizeof(LABEL_ENTRY)).as<LABEL_ENTRY>();
      entry->text = UTL_STR_SAVE("ALPHA");
      table->count = 1;
      table->entries = entry;
      comm().label_table = table.as<void>();
      FarPtr<std::uint8_t> idx = HOST_ALLOC(static_cast<std::int16_t>(c.atoms)).as<std::uint8_t>();
      std::memset(idx.bytes(static_cast<std::uint32_t>(c.atoms)), 1, c.atoms);
      hdr(id)->labels = idx;
    }
    // This must be the last step before the build, since any later allocation would use up one of
    // the holes.
    leave_holes(c.holes);
    EXPECT_EQ(PC_MOL_BLD_DSP(id, c.mode), 0) << c.what;
    ASSERT_TRUE(UTL_ERROR_PENDING()) << c.what;
    EXPECT_EQ(current_error().trace.back(), c.error) << c.what;
    // Although the build returned 0, the header still names the unfinished segment, which is how
    // its contents can be counted.
    FarPtr<SEG_RECORD> r = record(hdr(id)->seg);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->npoints, c.points) << c.what;
    EXPECT_EQ(r->nvectors, c.vectors) << c.what;
    EXPECT_EQ(r->nlabels, c.labels) << c.what;
    if (c.labels > 0) {
      EXPECT_EQ(label(hdr(id)->seg, c.labels - 1), c.mode == 4 ? "ALPHA" : "C") << c.what;
    }
    UTL_ERROR_CLEAR();
  }
}

// Runs no library function would build: the host carries out the entries before the
// first it cannot, answers how many, and writes nothing outside the segment's lists.
TEST_F(DisplayRuns, MalformedRunsStopAtTheirFirstBadEntry) {
  const std::int16_t seg = HOST_NEW_SEG();
  const FarAddr handle = HOST_SEG_DRAW(seg);
  ASSERT_TRUE(handle);
  HostMemory& mem = core->memory();
  const std::uint32_t block = mem.alloc_zero(sizeof(HOST_BLOCK), 1);
  const std::uint32_t area = mem.alloc_zero(1024, 1);
  auto bytes_of = [](const auto& e) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&e);
    return std::vector<std::uint8_t>(p, p + sizeof e);
  };
  const auto pt = bytes_of(BATCH_POINT{RQ_ADD_POINT, 400, -400, 800});
  const auto vec = bytes_of(BATCH_VECTOR{RQ_ADD_VECTOR, 0x49, 0});
  auto text_label = [&](std::int32_t at, const std::string& text, std::uint16_t length) {
    const BATCH_LABEL head{RQ_ADD_LABEL, 0x107, at, length};
    std::vector<std::uint8_t> b(sizeof head + text.size());
    std::memcpy(b.data(), &head, sizeof head);
    std::memcpy(b.data() + sizeof head, text.data(), text.size());
    return b;
  };
  auto join = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::string long_text(300, 'L');
  const std::uint32_t end = mem.size();
  struct Case {
    const char* what;
    std::vector<std::uint8_t> run;
    std::uint32_t handle, at, length;  // at: 0 puts the run in the area, length: 0 its size
    std::uint32_t done;
    bool malformed;
    std::int32_t points, vectors, labels;  // the segment's counts afterwards
  } cases[] = {
      {"a whole run", join({pt, pt, vec, text_label(1, "C1", 2)}), handle.addr, 0, 0, 4, false, 2,
       1, 1},
      {"an empty run", {}, handle.addr, 0, 0, 0, false, 2, 1, 1},
      {"a run outside host memory", pt, handle.addr, 0xFFFFFFF0u, 8, 0, true, 2, 1, 1},
      {"a run past the end of host memory", pt, handle.addr, end - 4, 8, 0, true, 2, 1, 1},
      {"a length that wraps", pt, handle.addr, 0, 0xFFFFFFFFu, 0, true, 2, 1, 1},
      {"a bad handle", join({pt, pt}), 12345, 0, 0, 0, false, 2, 1, 1},
      {"an entry of another code", join({pt, bytes_of(std::int16_t{RQ_ADD_MARKER}), pt}),
       handle.addr, 0, 0, 1, true, 3, 1, 1},
      {"an entry cut short", join({pt, vec}), handle.addr, 0, 13, 1, true, 4, 1, 1},
      {"a text past the run's end", join({pt, text_label(0, "AB", 40)}), handle.addr, 0, 0, 1, true,
       5, 1, 1},
      {"a label beyond the points", join({vec, text_label(99, "X", 1), pt}), handle.addr, 0, 0, 1,
       false, 5, 2, 1},
      {"a vector from no point", join({bytes_of(BATCH_VECTOR{RQ_ADD_VECTOR, 1, -1}), pt}),
       handle.addr, 0, 0, 0, false, 5, 2, 1},
      {"a text cut at a NUL and at 256",
       join({text_label(2, std::string("NU\0L", 4), 4), text_label(3, long_text, 300)}),
       handle.addr, 0, 0, 2, false, 5, 2, 3},
  };
  for (const Case& c : cases) {
    // Laid at an odd address of the area.
    if (!c.run.empty()) std::memcpy(mem.base() + area + 1, c.run.data(), c.run.size());
    HOST_BLOCK* b = FarPtr<HOST_BLOCK>(block).get();
    b->code = RQ_ADD_BATCH;
    b->slot[0] = 77;
    b->slot[1] = c.handle;
    b->slot[2] = c.at ? c.at : area + 1;
    b->slot[3] = c.length ? c.length : static_cast<std::uint32_t>(c.run.size());
    transcript->clear_kept();
    EXPECT_EQ(core->requests().serve(block), molwb::RequestDispatcher::Outcome::Answered) << c.what;
    EXPECT_EQ(FarPtr<HOST_BLOCK>(block)->slot[0], c.done) << c.what;
    const bool recorded = !transcript->kept().empty() &&
                          transcript->kept().back().value("message", "") == "malformed display run";
    EXPECT_EQ(recorded, c.malformed) << c.what;
    FarPtr<SEG_RECORD> r = record(seg);
    EXPECT_EQ(r->npoints, c.points) << c.what;
    EXPECT_EQ(r->nvectors, c.vectors) << c.what;
    EXPECT_EQ(r->nlabels, c.labels) << c.what;
  }
  EXPECT_EQ(label(seg, 1), "C1");
  EXPECT_EQ(HOST_LABEL(HOST_SEG_RECORD(seg), 1).as<LABEL_REC>()->color, 7);
  EXPECT_EQ(label(seg, 2), "NU");
  EXPECT_EQ(label(seg, 3), long_text.substr(0, 256));
  EXPECT_EQ(point(seg, 4).dsp_y, -400);
}

}  // namespace
}  // namespace molwb::testing
