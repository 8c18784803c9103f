// Request blocks no library function would build: the host refuses each with the
// request's failure answer, writes nothing outside what it was given, and goes on.
#include "host/core/requests/dispatcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "host/core/host_core.h"
#include "host/core/views/dumps.h"
#include "lib/display_records.h"
#include "lib/host_requests.h"
#include "lib/molstore.h"
#include "support/request_block.h"

namespace {

using molwb::HostCore;

class MalformedRequests : public ::testing::Test {
 protected:
  MalformedRequests() : core(opts(), transcript), request(core) {}
  static molwb::HostOptions opts() {
    molwb::HostOptions o;
    o.memory_bytes = 1u << 20;
    return o;
  }
  std::uint32_t serve(std::int16_t code, std::uint32_t s0, std::uint32_t s1 = 0,
                      std::uint32_t s2 = 0, std::uint32_t s3 = 0, std::uint32_t s4 = 0,
                      std::uint32_t s5 = 0) {
    EXPECT_EQ(request.serve(code, {s0, s1, s2, s3, s4, s5}),
              molwb::RequestDispatcher::Outcome::Answered);
    return request.answer();
  }
  std::uint32_t end() { return core.memory().size(); }
  // A NUL-terminated copy of text in host memory.
  std::uint32_t text(const std::string& t) {
    std::uint32_t a = core.memory().alloc(static_cast<std::uint64_t>(t.size() + 1));
    std::memcpy(core.memory().base() + a, t.c_str(), t.size() + 1);
    return a;
  }
  // An int16 variable in host memory holding v.
  std::uint32_t var16(std::int16_t v) {
    std::uint32_t a = core.memory().alloc(2);
    std::memcpy(core.memory().base() + a, &v, 2);
    return a;
  }

  molwb::Transcript transcript{nullptr, true};
  HostCore core;
  molwb::testing::RequestBlock request;
};

TEST_F(MalformedRequests, UnknownCodeIsAnsweredWithNullAndRecorded) {
  EXPECT_EQ(serve(99, 1234), 0u);
  EXPECT_EQ(serve(-3, 1234), 0u);
  ASSERT_FALSE(transcript.kept().empty());
  EXPECT_EQ(transcript.kept().back()["message"], "unknown host request");
}

TEST_F(MalformedRequests, AddressesOutsideHostMemoryGetFailureAnswers) {
  EXPECT_EQ(serve(RQ_ALLOC, 55, 0xFFFFFFF0u), 0u);       // size variable outside memory
  EXPECT_EQ(serve(RQ_ALLOC, 55, end() - 1), 0u);         // runs past the end
  EXPECT_EQ(serve(RQ_ALLOC_ZERO, 55, var16(4), 0), 0u);  // second factor missing
  EXPECT_EQ(serve(RQ_SEG_DRAW, 55, end()), 0u);
  EXPECT_EQ(serve(RQ_MENU_HEADER, 55, 0), 0u);
  // A request whose result variable lies outside memory is answered with nothing.
  serve(RQ_NEW_SEG, 0xFFFFFFF0u);
  serve(RQ_FREE, end() + 8, 4096);
  // Texts that leave host memory.
  serve(RQ_TEXT, 0, var16(5), var16(9), 0xFFFFFFF0u);
  serve(RQ_TEXT, 0, var16(5), var16(9), end() - 1);
  serve(RQ_RUN_PROGRAM, 0, 0xFFFFFF00u);
  EXPECT_FALSE(core.programs().pending());
  serve(RQ_COMM_AREA, 0);
  EXPECT_EQ(request.answer(), core.comm_addr());  // and the host still answers
}

TEST_F(MalformedRequests, BlockItselfOutsideMemoryIsRefused) {
  EXPECT_EQ(core.requests().serve(end() - 10), molwb::RequestDispatcher::Outcome::Answered);
  EXPECT_EQ(core.requests().serve(0), molwb::RequestDispatcher::Outcome::Answered);
}

TEST_F(MalformedRequests, PathBuffersAreWrittenOnlyWithinTheirSize) {
  core.config().frag_path = "/a/very/long/fragment/path";
  std::uint32_t buf = core.memory().alloc_zero(32, 1);
  std::memset(core.memory().base() + buf, 'Z', 32);
  serve(RQ_GET_FRAG_PATH, 0, buf, 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(core.memory().base() + buf)), "/a/ve");
  EXPECT_EQ(core.memory().base()[buf + 6], 'Z');
  serve(RQ_GET_FRAG_PATH, 0, end() - 3, 4096);  // the size runs past the end: nothing written
  serve(RQ_GET_FRAG_PATH, 0, buf, 0);           // no size: nothing written
  EXPECT_EQ(core.memory().base()[buf + 6], 'Z');
}

TEST_F(MalformedRequests, StaleAndInnerFreesAreRefused) {
  std::uint32_t a = core.memory().alloc(64);
  std::uint32_t result = var16(-7);
  serve(RQ_FREE, result, a + 16);
  EXPECT_EQ(*FarPtr<std::int16_t>(result), 0);
  serve(RQ_FREE, result, a);
  EXPECT_EQ(*FarPtr<std::int16_t>(result), 1);
  serve(RQ_FREE, result, a);
  EXPECT_EQ(*FarPtr<std::int16_t>(result), 0);
  serve(RQ_FREE, result, core.comm_addr());
  EXPECT_EQ(*FarPtr<std::int16_t>(result), 0);
}

// A module can point a menu item's text or the item chain anywhere and free and take
// again memory it was given: the host frees only the blocks it allocated itself.
TEST_F(MalformedRequests, TheHostFreesOnlyWhatItAllocatedItself) {
  std::uint32_t result = var16(-7);
  serve(RQ_MENU_CREATE, result);
  const std::int16_t menu = *FarPtr<std::int16_t>(result);
  ASSERT_GT(menu, 0);
  std::uint32_t text = core.memory().alloc(8);
  std::memcpy(core.memory().base() + text, "ITEM", 5);
  for (int k = 0; k < 12; ++k) serve(RQ_MENU_ADD, result, var16(menu), var16(3), text);
  const std::uint32_t header = serve(RQ_MENU_HEADER, 0, var16(menu));
  ASSERT_NE(header, 0u);
  const std::uint32_t item0 = serve(RQ_MENU_ITEM, 0, header, var16(0));
  ASSERT_NE(item0, 0u);
  // The first item's text now names the communication area; the chain leads back
  // into itself and on into a block of the module's.
  const std::uint32_t own = core.memory().alloc(sizeof(MENU_BLOCK));
  FarPtr<MENU_ITEM>(item0)->text = FarPtr<char>(core.comm_addr());
  FarPtr<MENU_BLOCK> first = FarPtr<MENU_HDR>(header)->items;
  FarPtr<MENU_BLOCK> second = first->next;
  second->next = FarPtr<MENU_BLOCK>(own);
  FarPtr<MENU_BLOCK>(own)->next = first;
  const std::uint32_t handle = var16(menu);
  const std::size_t live = core.memory().live_blocks();
  serve(RQ_MENU_RELEASE, result, handle);
  EXPECT_EQ(*FarPtr<std::int16_t>(result), 0);
  EXPECT_TRUE(core.memory().live(core.comm_addr()));
  EXPECT_TRUE(core.memory().live(own));
  EXPECT_TRUE(core.memory().live(text));
  // Header, two item blocks and twelve texts, the first of which it still knows.
  EXPECT_EQ(core.memory().live_blocks(), live - 15);

  // A run's data area: a module that frees it and is given it again keeps it.
  molwb::RunAreas run = core.begin_run();
  serve(RQ_FREE, result, run.data_area);
  EXPECT_EQ(*FarPtr<std::int16_t>(result), 0);
  serve(RQ_FREE, result, run.block);
  EXPECT_EQ(*FarPtr<std::int16_t>(result), 0);
  core.end_run(run);
  EXPECT_FALSE(core.memory().live(run.data_area));
}

// Arguments at odd addresses are read and answered as at even ones.
TEST_F(MalformedRequests, ArgumentsAtOddAddressesAreReadWhole) {
  std::uint32_t a = core.memory().alloc(16) + 1;
  std::int16_t four = 4, eight = 8;
  std::memcpy(core.memory().base() + a, &four, 2);
  std::memcpy(core.memory().base() + a + 2, &eight, 2);
  EXPECT_NE(serve(RQ_ALLOC_ZERO, 0, a, a + 2), 0u);
  const std::uint32_t result = a + 4;
  serve(RQ_NEW_SEG, result);
  std::int16_t n = 0;
  std::memcpy(&n, core.memory().base() + result, 2);
  EXPECT_GT(n, 0);
  EXPECT_NE(serve(RQ_SEG_DRAW, 0, result), 0u);
}

// A profile whose points, count or texts do not check out is refused with -1 and the
// profile kept before stays as it was.
TEST_F(MalformedRequests, BadProfilesAreRefusedAndTheKeptOneStays) {
  const float xy[8] = {-180, 1.5f, -170, 2.5f, -160, 0.5f, -150, 3.0f};
  const std::uint32_t points = core.memory().alloc(sizeof xy);
  std::memcpy(core.memory().base() + points, xy, sizeof xy);
  const float nan_xy[4] = {0, 1, 10, std::numeric_limits<float>::quiet_NaN()};
  const std::uint32_t nan_points = core.memory().alloc(sizeof nan_xy);
  std::memcpy(core.memory().base() + nan_points, nan_xy, sizeof nan_xy);
  const std::uint32_t title = text("scan"), axis = text("torsion / deg");
  const std::uint32_t result = var16(7);
  auto answer = [&] { return *FarPtr<std::int16_t>(result); };
  serve(RQ_SET_PROFILE, result, title, axis, axis, points, 4);
  ASSERT_EQ(answer(), 4);
  const molwb::json kept = molwb::dump_profile(core);
  ASSERT_EQ(kept["points"].size(), 4u);

  struct Case {
    const char* what;
    std::uint32_t title, points, n;
  };
  const Case cases[] = {
      {"points outside host memory", title, 0xFFFFFFF0u, 4},
      {"points running past its end", title, end() - 8, 4},
      {"no points for a count", title, 0, 3},
      {"more points than kept", title, points, kProfileMaxPoints + 1},
      {"a count below zero", title, points, 0xFFFFFFFFu},
      {"a count that wraps its byte size", title, points, 0x20000001u},
      {"a title outside host memory", 0xFFFFFF00u, points, 4},
      {"a title too long", text(std::string(kProfileMaxText + 1, 'T')), points, 4},
      {"a value that is no number", title, nan_points, 2},
  };
  for (const Case& c : cases) {
    serve(RQ_SET_PROFILE, result, c.title, axis, axis, c.points, c.n);
    EXPECT_EQ(answer(), -1) << c.what;
    EXPECT_EQ(transcript.kept().back()["message"], "profile refused") << c.what;
    EXPECT_EQ(molwb::dump_profile(core), kept) << c.what;
  }
  // A result variable outside memory: the profile is taken, the answer goes nowhere.
  serve(RQ_SET_PROFILE, end() + 2, title, axis, axis, points, 3);
  EXPECT_EQ(molwb::dump_profile(core)["points"].size(), 3u);
  // A count of 0 clears it, whatever the other slots hold.
  serve(RQ_SET_PROFILE, result, 0xFFFFFFF0u, 0, 0, 0xFFFFFFF0u, 0);
  EXPECT_EQ(answer(), 0);
  EXPECT_TRUE(molwb::dump_profile(core)["points"].empty());
}

}  // namespace

namespace {

// Every code the library can send has a row in the request table: served with null
// arguments, none is taken for an unknown request, and only 10 and 70 wait; a code
// the library has no function for is answered 0 as unknown.
TEST_F(MalformedRequests, EveryRequestOfTheLibraryHasARowAndNoOtherDoes) {
  using Outcome = molwb::RequestDispatcher::Outcome;
  const std::int16_t known[] = {RQ_ALLOC,         RQ_ALLOC_ZERO,      RQ_FREE,
                                RQ_NEW_SEG,       RQ_REDRAW,          RQ_TEXT,
                                RQ_WAIT_EVENT,    RQ_MENU_CREATE,     RQ_MENU_ADD,
                                RQ_MENU_SHOW,     RQ_MENU_RELEASE,    RQ_RUN_PROGRAM,
                                RQ_WINDOW_INFO,   RQ_FRAGMENT_SHOWN,  RQ_MAIN_EDIT,
                                RQ_SEG_DRAW,      RQ_SEG_RECORD,      RQ_SEG_REMOVE,
                                RQ_SEG_SHOW,      RQ_ADD_POINT,       RQ_POINT,
                                RQ_ADD_VECTOR,    RQ_VECTOR,          RQ_ADD_LABEL,
                                RQ_LABEL,         RQ_ADD_MARKER,      RQ_MSG_CLEAR,
                                RQ_REPORT,        RQ_CUR_WINDOW,      RQ_PAUSE,
                                RQ_GET_VIEW,      RQ_SET_VIEW,        RQ_GET_CUR_SEG,
                                RQ_SET_CUR_SEG,   RQ_GET_MOL_PATH,    RQ_MOL_PATH_VALUE,
                                RQ_GET_FRAG_PATH, RQ_FRAG_PATH_VALUE, RQ_COMM_AREA,
                                RQ_READ_LINE,     RQ_CLEAR_LABELS,    RQ_UNMARK_SEG,
                                RQ_MENU_LOAD,     RQ_SEG_CUT,         RQ_MENU_HEADER,
                                RQ_MENU_ITEM,     RQ_SET_PROFILE,     RQ_ADD_BATCH,
                                RQ_SET_CHARGE,    RQ_SET_CELL};
  auto unknown_records = [&] {
    int n = 0;
    for (const molwb::json& r : transcript.kept())
      if (r.value("message", "") == "unknown host request") ++n;
    return n;
  };
  for (std::int16_t code : known) {
    const Outcome out = request.serve(code, {});
    const bool waits = code == RQ_WAIT_EVENT || code == RQ_READ_LINE;
    EXPECT_EQ(out, waits ? (code == RQ_WAIT_EVENT ? Outcome::WaitsForEvent : Outcome::WaitsForLine)
                         : Outcome::Answered)
        << "request " << code;
    EXPECT_EQ(unknown_records(), 0) << "request " << code;
  }
  for (std::int16_t code : {0, 4, 6, 16, 22, 25, 99, 127, 128, 32767}) {
    transcript.clear_kept();
    EXPECT_EQ(serve(code, 1234), 0u) << "request " << code;
    EXPECT_EQ(unknown_records(), 1) << "request " << code;
  }
}

}  // namespace
