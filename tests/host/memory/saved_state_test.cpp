// The host's state in the session file, saved in parts and in batches: what a request
// saves at once is in the file whole as the host has it; a module's menus being filled
// go with the next save; a host killed with SIGKILL at any point of a module's many
// menu and segment requests reopens as its last save, every menu in it whole and
// matching host memory; menus the state slot cannot hold are left out, with a notice,
// and all else is saved.
#include "host/core/memory/saved_state.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/core/host_core.h"
#include "host/core/memory/session_file.h"
#include "host/core/modules/in_process.h"
#include "lib/display_records.h"
#include "lib/host_requests.h"
#include "lib/runtime.h"
#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

class SavedStateFile : public ::testing::Test {
 protected:
  void SetUp() override { dir = temp_dir("savedstate"); }
  void TearDown() override {
    g_comm = {};
    fs::remove_all(dir);
  }
  std::unique_ptr<HostCore> open_core(std::uint32_t memory = 4u << 20) {
    HostOptions opts;
    opts.memory_bytes = memory;
    opts.session_file = (dir / "work.ses").string();
    return std::make_unique<HostCore>(opts, transcript);
  }
  fs::path dir;
  Transcript transcript{nullptr, true};
};

// The state the file holds, and the host's own as it stands (the table blocks apart,
// which only the host core sees), their keys in one order.
nlohmann::json file_state(HostCore& core) {
  nlohmann::json st = nlohmann::json::parse(core.memory().session()->saved_state());
  st.erase("tables");
  return st;
}
nlohmann::json host_state(HostCore& core) {
  std::vector<std::uint32_t> tables;
  json st = saved_state(SavedParts{core.displays(), core.menus(), core.messages(), core.programs(),
                                   core.profile(), core.config(), core.runs(), tables},
                        true);
  st.erase("tables");
  return nlohmann::json::parse(st.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string item_text(int menu, int item) {
  return "MENU " + std::to_string(menu) + " ITEM " + std::to_string(item);
}

// The item texts of a menu as host memory holds them, read through its item blocks.
std::vector<std::string> texts_in_memory(const HostMenu& m) {
  std::vector<std::string> out;
  for (std::size_t k = 0; k < m.items.size(); ++k) {
    const MENU_ITEM& item =
        FarPtr<MENU_BLOCK>(m.item_blocks.at(k / kItemsPerMenuBlock))->item[k % kItemsPerMenuBlock];
    out.push_back(item.text ? std::string(item.text.get()) : std::string());
  }
  return out;
}

TEST_F(SavedStateFile, WhatARequestSavesAtOnceIsTheWholeStateAndMenusBeingFilledGoWithIt) {
  auto core = open_core();
  InProcessHost link(*core);
  ASSERT_TRUE(link.linked());
  const std::int16_t menu = HOST_MENU_CREATE(1, 11);
  ASSERT_GT(menu, 0);
  for (int k = 1; k <= 25; ++k) HOST_MENU_ADD(menu, 15, item_text(1, k).c_str(), 0, nullptr);
  // Texts JSON writes escaped, and one whose last character is cut in two.
  for (const char* text : {"SAY \"HI\"", "C:\\MOLS", "CAF\xC3\xA9\xC3", "TAB\tEND"})
    HOST_MENU_ADD(menu, 15, text, 0, nullptr);
  HOST_TEXT(5, 9, "FILLING");
  const std::int16_t drawn = HOST_NEW_SEG();
  ASSERT_TRUE(HOST_SEG_DRAW(drawn));
  // Made and filled while the run goes on and nobody has seen them: not yet in the file.
  EXPECT_TRUE(file_state(*core)["menus"].empty());
  EXPECT_TRUE(file_state(*core)["segments"].empty());
  EXPECT_NE(file_state(*core), host_state(*core));

  // Each of these is saved at once, and with it everything pending: the file then holds
  // the state exactly as the host has it.
  struct Step {
    const char* what;
    std::function<void(std::int16_t menu)> request;
  };
  const Step steps[] = {
      {"the drawn segment shown in the small window",
       [drawn](std::int16_t) { ASSERT_EQ(HOST_SEG_SHOW(2, drawn), 0); }},
      {"more items, then the menu shown",
       [](std::int16_t m) {
         HOST_MENU_ADD(m, 15, "LAST", 0, nullptr);
         ASSERT_EQ(HOST_MENU_SHOW(m), 0);
       }},
      {"a segment shown in the main window",
       [](std::int16_t) {
         const std::int16_t seg = HOST_NEW_SEG();
         HOST_SEG_DRAW(seg);
         HOST_MENU_CREATE(1, 11);  // a second menu, pending until the segment is shown
         HOST_SEG_SHOW(1, seg);
       }},
      {"the first menu released", [](std::int16_t m) { HOST_MENU_RELEASE(m, 0); }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.request(menu);
    EXPECT_EQ(file_state(*core), host_state(*core));
  }
  ASSERT_EQ(file_state(*core)["menus"].size(), 1u);
  EXPECT_EQ(file_state(*core)["lines"][0], host_state(*core)["lines"][0]);
}

// A module run that makes menus of 30 items one after the other, each shown once
// filled, and (in some cases) a segment drawn and shown after every 10th item; the host goes down
// with SIGKILL at a chosen item. The reopened host has every menu shown before the
// kill whole, the one being filled as the last save left it (the items up to the last
// segment, or none), each matching the texts in host memory, and no run.
TEST_F(SavedStateFile, AHostKilledAmidAModulesManyRequestsReopensAsItsLastSave) {
  constexpr int kItems = 30;
  struct Case {
    int menu, item;  // the kill comes after this item of this menu is added
    bool segments;   // a new segment after every 10th item
    int whole_menus, partial_items;
  };
  const Case cases[] = {
      {1, 0, false, 0, 0},  {1, 17, false, 0, 0}, {4, 29, false, 3, 0}, {3, kItems, false, 2, 0},
      {1, 17, true, 0, 10}, {5, 9, true, 4, 0},   {5, 10, true, 4, 10}, {6, 29, true, 5, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kill at menu " + std::to_string(c.menu) + " item " + std::to_string(c.item) +
                 (c.segments ? " with segments" : ""));
    fs::remove(dir / "work.ses");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto core = open_core();
      InProcessHost link(*core);
      for (int m = 1;; ++m) {
        const std::int16_t h = HOST_MENU_CREATE(1, 11);
        for (int k = 1; k <= kItems; ++k) {
          HOST_MENU_ADD(h, 15, item_text(m, k).c_str(), 0, nullptr);
          if (c.segments && k % 10 == 0) {
            const std::int16_t seg = HOST_NEW_SEG();
            HOST_SEG_DRAW(seg);
            HOST_SEG_SHOW(1, seg);
          }
          if (m == c.menu && k == c.item) kill(getpid(), SIGKILL);
        }
        if (m == c.menu && c.item == 0) kill(getpid(), SIGKILL);
        HOST_MENU_SHOW(h);
      }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    std::unique_ptr<HostCore> core;
    ASSERT_NO_THROW(core = open_core());
    EXPECT_FALSE(core->running());
    const auto& menus = core->menus().all();
    ASSERT_EQ(menus.size(), static_cast<std::size_t>(c.whole_menus + (c.partial_items ? 1 : 0)));
    int m = 0;
    for (const auto& [h, menu] : menus) {
      ++m;
      const int n = m <= c.whole_menus ? kItems : c.partial_items;
      std::vector<std::string> want;
      for (int k = 1; k <= n; ++k) want.push_back(item_text(m, k));
      std::vector<std::string> texts;
      for (const HostMenu::Item& item : menu.items) texts.push_back(item.text);
      EXPECT_EQ(texts, want) << "menu " << m;
      EXPECT_EQ(texts_in_memory(menu), want) << "menu " << m;
    }
    // The menu shown last is shown again.
    const HostMenu* shown = core->menus().shown();
    if (c.whole_menus > 0) {
      ASSERT_NE(shown, nullptr);
      EXPECT_EQ(shown->items.front().text, item_text(c.whole_menus, 1));
    } else {
      EXPECT_EQ(shown, nullptr);
    }
    EXPECT_EQ(
        core->displays().segments().size(),
        static_cast<std::size_t>(c.segments ? (c.whole_menus * kItems + c.partial_items) / 10 : 0));

    const std::size_t found = menus.size();
    // The file goes on working: a menu made now is there after a clean restart.
    {
      InProcessHost link(*core);
      const std::int16_t h = HOST_MENU_CREATE(1, 11);
      HOST_MENU_ADD(h, 15, "AFTER", 0, nullptr);
      HOST_MENU_SHOW(h);
    }
    core.reset();
    auto again = open_core();
    ASSERT_NE(again->menus().shown(), nullptr);
    EXPECT_EQ(again->menus().shown()->items.at(0).text, "AFTER");
    EXPECT_EQ(again->menus().all().size(), found + 1);
  }
}

// The same run killed from outside at random moments, a save cut in the middle
// included: the reopened host holds one save whole, the menus and segments of the
// same moment. Each segment is shown after every 10th item, so that a save has
// exactly one segment per 10 items of its menus; every menu but the last is whole and
// the last shown one is shown.
TEST_F(SavedStateFile, AHostKilledAtRandomMomentsReopensWithMenusAndSegmentsOfOneSave) {
  constexpr int kItems = 30, kMenus = 400;
  std::mt19937 rng(20270103);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(dir / "work.ses");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      auto core = open_core();
      InProcessHost link(*core);
      if (write(ready[1], "r", 1) != 1) _exit(3);
      for (int m = 1; m <= kMenus; ++m) {
        const std::int16_t h = HOST_MENU_CREATE(1, 11);
        for (int k = 1; k <= kItems; ++k) {
          HOST_MENU_ADD(h, 15, item_text(m, k).c_str(), 0, nullptr);
          if (k % 10 == 0) {
            const std::int16_t seg = HOST_NEW_SEG();
            HOST_SEG_DRAW(seg);
            HOST_SEG_SHOW(1, seg);
          }
        }
        HOST_MENU_SHOW(h);
      }
      pause();
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    usleep(static_cast<useconds_t>(rng() % 40000));
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);

    std::unique_ptr<HostCore> core;
    ASSERT_NO_THROW(core = open_core());
    EXPECT_FALSE(core->running());
    std::size_t items = 0;
    int m = 0;
    const auto& menus = core->menus().all();
    for (const auto& [h, menu] : menus) {
      ++m;
      const bool last = m == static_cast<int>(menus.size());
      std::vector<std::string> texts;
      for (const HostMenu::Item& item : menu.items) texts.push_back(item.text);
      EXPECT_EQ(texts_in_memory(menu), texts) << "menu " << m;
      ASSERT_TRUE(last || texts.size() == kItems) << "menu " << m << ": " << texts.size();
      for (std::size_t k = 0; k < texts.size(); ++k)
        ASSERT_EQ(texts[k], item_text(m, static_cast<int>(k) + 1));
      items += texts.size();
    }
    EXPECT_EQ(core->displays().window_segments(1).size(), items / 10);
    EXPECT_EQ(core->displays().segments().size(), items / 10);
    // The menu shown: the last whole one, or the one before when the last was saved
    // with its 30th item's segment, before it was shown.
    const int whole = static_cast<int>(items / kItems);
    const bool last_whole = items % kItems == 0;
    if (const HostMenu* shown = core->menus().shown()) {
      const std::string first = shown->items.front().text;
      EXPECT_TRUE(first == item_text(whole, 1) || (last_whole && first == item_text(whole - 1, 1)))
          << first << " with " << items << " items saved";
    } else {
      EXPECT_TRUE(whole == 0 || (whole == 1 && last_whole)) << items << " items saved";
    }
  }
}

// A menu too large for the state slot: it is left out, the user told so on the message
// line, and the rest (a small menu, the segments) is saved; a restarted host has all
// but that menu.
TEST_F(SavedStateFile, AMenuTheStateSlotCannotHoldIsLeftOutWithANoticeAndTheRestIsSaved) {
  const std::string long_text(90, 'X');
  // Each item takes more than 100 bytes of the state: 12,000 of them overflow the slot.
  constexpr int kLarge = 12000;
  std::int16_t small = 0, large = 0, seg = 0;
  {
    auto core = open_core(16u << 20);
    InProcessHost link(*core);
    small = HOST_MENU_CREATE(1, 11);
    for (int k = 1; k <= 3; ++k) HOST_MENU_ADD(small, 15, item_text(1, k).c_str(), 0, nullptr);
    large = HOST_MENU_CREATE(1, 11);
    for (int k = 1; k <= kLarge; ++k) HOST_MENU_ADD(large, 15, long_text.c_str(), 0, nullptr);
    ASSERT_EQ(core->menus().find(large)->items.size(), static_cast<std::size_t>(kLarge));
    ASSERT_GT(host_state(*core).dump().size(), SessionFile::kStateTextMax);
    HOST_MENU_SHOW(large);
    seg = HOST_NEW_SEG();
    HOST_SEG_DRAW(seg);
    HOST_SEG_SHOW(1, seg);
    const std::string notice = "session file full: menu " + std::to_string(large) + " (" +
                               std::to_string(kLarge) + " items) not kept";
    bool shown_to_user = false;
    for (const std::string& line : core->messages().lines())
      shown_to_user |= line.find(notice) != std::string::npos;
    EXPECT_TRUE(shown_to_user) << notice;
    nlohmann::json st = file_state(*core);
    ASSERT_EQ(st["menus"].size(), 1u);
    EXPECT_EQ(st["menus"][0]["handle"], small);
    EXPECT_EQ(st["shown_menu"], 0);
    EXPECT_EQ(st["main"], nlohmann::json::array({seg}));
    // Said once, not at every save.
    HOST_MENU_SHOW(small);
    HOST_MENU_SHOW(large);
    int notices = 0;
    for (const json& r : transcript.kept())
      if (r.value("message", "") == notice) ++notices;
    EXPECT_EQ(notices, 1);
  }
  {
    auto core = open_core(16u << 20);
    ASSERT_EQ(core->menus().all().size(), 1u);
    EXPECT_EQ(core->menus().find(small)->items.size(), 3u);
    EXPECT_EQ(core->menus().find(large), nullptr);
    EXPECT_EQ(core->menus().shown(), nullptr);
    EXPECT_EQ(core->displays().window_segments(1), std::set<std::int16_t>{seg});
  }
}

}  // namespace
}  // namespace molwb::testing
