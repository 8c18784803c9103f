// Host requests as the modules rely on them, answered by the real host core.
#include "lib/host_requests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/core/views/dumps.h"
#include "host/web/page_state.h"
#include "support/host_fixture.h"

namespace {

class HostRequests : public molwb::testing::HostFixture {};

TEST_F(HostRequests, ZeroFilledAllocationDependsOnlyOnTheProduct) {
  for (auto [a, b] : {std::pair<std::int16_t, std::int16_t>{44, 1}, {1, 44}}) {
    FarAddr dirty = HOST_ALLOC(44);
    std::memset(dirty.bytes(44), 0xEE, 44);
    HOST_FREE(dirty);
    FarAddr block = HOST_ALLOC_ZERO(a, b);
    ASSERT_EQ(block, dirty);  // the same bytes, handed out again
    EXPECT_EQ(core->memory().block_size(block.addr), 48u);
    for (int i = 0; i < 44; ++i) EXPECT_EQ(block.bytes(44)[i], 0) << a << "x" << b;
    HOST_FREE(block);
  }
  EXPECT_TRUE(HOST_ALLOC_ZERO(-1, 44).null());
}

TEST_F(HostRequests, FreeAnswersZeroForAnythingButALiveBlock) {
  FarAddr block = HOST_ALLOC(100);
  ASSERT_FALSE(block.null());
  EXPECT_NE(HOST_FREE(block), 0);
  EXPECT_EQ(HOST_FREE(block), 0);
  EXPECT_EQ(HOST_FREE(FarAddr(0)), 0);
  EXPECT_EQ(HOST_FREE(FarAddr(core->comm_addr())), 0);  // the host's own record
}

TEST_F(HostRequests, AllocationIsNullWhenHostMemoryIsFull) {
  int n = 0;
  while (!HOST_ALLOC(30000).null()) ++n;
  EXPECT_GT(n, 100);  // 4 MiB of host memory
  EXPECT_TRUE(HOST_ALLOC(30000).null());
}

TEST_F(HostRequests, RunProgramTwiceRunsTheLastFirst) {
  HOST_RUN_PROGRAM("MOLKIT.EXE");
  HOST_RUN_PROGRAM("JOINER.EXE");
  ASSERT_TRUE(core->programs().pending());
  EXPECT_EQ(core->programs().pop(), "JOINER.EXE");
  EXPECT_EQ(core->programs().pop(), "MOLKIT.EXE");
  EXPECT_FALSE(core->programs().pending());
}

TEST_F(HostRequests, CurrentSegmentComesBackThroughTheCallersVariable) {
  HOST_SET_CUR_SEG(7);
  std::int16_t seg = -5;
  HOST_GET_CUR_SEG(&seg);
  EXPECT_EQ(seg, 7);
  HOST_SET_CUR_SEG(0);
  HOST_GET_CUR_SEG(&seg);
  EXPECT_EQ(seg, 0);
}

TEST_F(HostRequests, CancelledWaitReturnsItemMinusOne) {
  std::int16_t item = 0, window = 0, seg = 0, held = 0, word2 = 0;
  std::int32_t point = 0;
  char area[4];
  link->events.push_back(molwb::HostEvent{molwb::HostEvent::Menu, -1, 0, 0, 0, 0, 0});
  HOST_WAIT_EVENT(area, &word2, &item, &window, &seg, &point, &held, 12);
  EXPECT_EQ(item, -1);
  EXPECT_EQ(seg, 0);
  link->events.push_back(molwb::HostEvent{molwb::HostEvent::Pick, 0, 2, 9, 31, 1, 1});
  std::int16_t result = HOST_WAIT_EVENT(area, &word2, &item, &window, &seg, &point, &held, 44);
  EXPECT_EQ(window, 2);
  EXPECT_EQ(seg, 9);
  EXPECT_EQ(point, 31);
  EXPECT_EQ(held, 1);
  EXPECT_EQ(result & 1, 1);
}

TEST_F(HostRequests, ReadLineKeepsWithinMaximumAndBuffer) {
  link->lines.push_back(std::string("C3 1.54 AND MORE"));
  link->lines.push_back(std::string());
  link->lines.push_back(std::nullopt);
  char buf[8];
  EXPECT_EQ(HOST_READ_LINE(buf, 60, sizeof buf), 7);  // the buffer holds 7 and the NUL
  EXPECT_STREQ(buf, "C3 1.54");
  EXPECT_EQ(HOST_READ_LINE(buf, 60, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(HOST_READ_LINE(buf, 60, sizeof buf), -1);
}

TEST_F(HostRequests, PathsFitTheCallersBuffer) {
  core->config().frag_path = "/data/fragments/with/a/long/path";
  core->config().mol_path = "";
  char small[10], big[128];
  HOST_GET_FRAG_PATH(small, sizeof small);
  EXPECT_STREQ(small, "/data/fra");
  HOST_GET_FRAG_PATH(big, sizeof big);
  EXPECT_STREQ(big, "/data/fragments/with/a/long/path");
  HOST_GET_MOL_PATH(big, sizeof big);
  EXPECT_STREQ(big, "");
}

TEST_F(HostRequests, MenuRecordsInHostMemory) {
  std::int16_t menu = HOST_MENU_CREATE(1, 11);
  ASSERT_NE(menu, 0);
  for (int i = 1; i <= 12; ++i)
    EXPECT_EQ(HOST_MENU_ADD(menu, 15, ("ITEM " + std::to_string(i)).c_str(), 0,
                            i == 11 ? "ITEM11.HLP" : nullptr),
              0);
  FarAddr hdr = HOST_MENU_HEADER(menu);
  ASSERT_FALSE(hdr.null());
  EXPECT_EQ(*hdr.field<std::int16_t>(6), 12);
  FarAddr item = HOST_MENU_ITEM(hdr, 10);  // item 11: the first of the second block
  ASSERT_FALSE(item.null());
  FarPtr<char> help = *item.field<FarPtr<char>>(10);
  EXPECT_STREQ(help.get(), "ITEM11.HLP");
  EXPECT_TRUE(HOST_MENU_ITEM(hdr, 12).null());
  EXPECT_EQ(HOST_MENU_RELEASE(menu, 0), 0);
  EXPECT_NE(HOST_MENU_RELEASE(menu, 0), 0);
}

// A progress text of up to 33 characters travels with its block's used slots, x and y
// in the one cache line that the channel's control word leads; longer texts spill
// past it and still arrive whole. A text that begins as the last one did, shorter or
// the same, arrives as itself: the block keeps what is unchanged.
TEST_F(HostRequests, MessageTextsArriveWholeAndShortOnesInTheChannelsLine) {
  const molwb::ModuleLink& l = molwb::module_link();
  const std::uint32_t line = l.request_area & ~63u;
  ASSERT_EQ(l.request_area - line, 8u);  // the control word and block address lead the line
  const std::string longest_short(33, 'Q');
  std::string shown;
  for (const std::string& text : {std::string("A"), std::string("CHECKING PAIR 1024 OF 4096"),
                                  longest_short, longest_short + "R", std::string(70, 'L'),
                                  std::string(40, 'L'), std::string(40, 'L'), std::string("LM")}) {
    HOST_TEXT(5, 23, text.c_str());
    // The line is written over from its start, as a screen is.
    shown = text + (shown.size() > text.size() ? shown.substr(text.size()) : "");
    EXPECT_EQ(core->messages().line(0), shown.substr(0, 2 * molwb::MessageArea::kColumns));
    FarPtr<HOST_BLOCK> blk(l.request_area);
    std::uint32_t x_at = 0, y_at = 0, text_at = 0;
    std::memcpy(&x_at, blk.bytes(sizeof(HOST_BLOCK)) + 2 + 4, 4);
    std::memcpy(&y_at, blk.bytes(sizeof(HOST_BLOCK)) + 2 + 8, 4);
    std::memcpy(&text_at, blk.bytes(sizeof(HOST_BLOCK)) + 2 + 12, 4);
    EXPECT_EQ(*FarPtr<std::int16_t>(x_at).get(), 5);
    EXPECT_EQ(*FarPtr<std::int16_t>(y_at).get(), 23);
    EXPECT_GE(x_at, l.request_area + 2 + 4 * 4) << "over slot 3, which the host reads";
    EXPECT_STREQ(reinterpret_cast<const char*>(
                     FarPtr<char>(text_at).bytes(static_cast<std::uint32_t>(text.size() + 1))),
                 text.c_str());
    const bool in_line = text_at + text.size() + 1 <= line + 64 && y_at + 2 <= line + 64;
    EXPECT_EQ(in_line, text.size() <= 33) << text;
  }
}

// The largest profile the host keeps passes through the request area whole; the next
// call replaces it, one the library already knows the host refuses never leaves, and a
// count of 0 clears it.
TEST_F(HostRequests, ProfilesAreReplacedAndCleared) {
  std::vector<float> xy;
  for (int k = 0; k < kProfileMaxPoints; ++k) {
    xy.push_back(static_cast<float>(k) * 0.5f - 1000.0f);
    xy.push_back(static_cast<float>(k % 97) / 7.0f);
  }
  EXPECT_EQ(HOST_SET_PROFILE("big", "x / a", "y / b", xy.data(), kProfileMaxPoints),
            kProfileMaxPoints);
  molwb::json p = molwb::dump_profile(*core);
  ASSERT_EQ(p["points"].size(), static_cast<std::size_t>(kProfileMaxPoints));
  EXPECT_EQ(p["points"][4095][0].get<float>(), xy[2 * 4095]);
  EXPECT_EQ(p["points"][4095][1].get<float>(), xy[2 * 4095 + 1]);

  EXPECT_EQ(HOST_SET_PROFILE("scan 1-2-3-4", "torsion / deg", "energy / kcal/mol", xy.data(), 2),
            2);
  // The page's state carries the profile as the dump has it, and none once cleared.
  auto page = [&] {
    return molwb::json::parse(
        molwb::page_state(molwb::read_view_model(*core, molwb::kViewPage), {}));
  };
  molwb::json shown = molwb::dump_profile(*core);
  shown.erase("ev");
  EXPECT_EQ(page()["profile"], shown);
  EXPECT_EQ(molwb::dump_profile(*core),
            (molwb::json{{"ev", "profile"},
                         {"title", "scan 1-2-3-4"},
                         {"x_label", "torsion / deg"},
                         {"y_label", "energy / kcal/mol"},
                         {"points", {{xy[0], xy[1]}, {xy[2], xy[3]}}}}));
  for (std::int32_t n : {-1, kProfileMaxPoints + 1})
    EXPECT_EQ(HOST_SET_PROFILE("t", "x", "y", xy.data(), n), -1) << n;
  EXPECT_EQ(HOST_SET_PROFILE("t", "x", "y", nullptr, 3), -1);
  EXPECT_EQ(molwb::dump_profile(*core)["points"].size(), 2u);
  EXPECT_EQ(HOST_SET_PROFILE(nullptr, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_TRUE(molwb::dump_profile(*core)["points"].empty());
  EXPECT_FALSE(page().contains("profile"));
}

TEST_F(HostRequests, CommunicationAreaIsTheHostsRecord) {
  EXPECT_EQ(HOST_COMM_AREA().addr, core->comm_addr());
}

}  // namespace
