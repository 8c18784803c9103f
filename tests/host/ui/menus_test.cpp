// Menu files of the data folder (request 73) as the host lays them out in host memory.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "host/core/views/dumps.h"
#include "lib/display_records.h"
#include "lib/host_requests.h"
#include "support/files.h"
#include "support/host_fixture.h"

namespace molwb::testing {
namespace {

class MenuFileTest : public HostFixture {
 protected:
  MenuFileTest() {
    dir = temp_dir("menus");
    data_dir = dir.string();
    write_file(dir / "bldremv.men", "# the remove menu\nREMOVE ATOM | REMOVE.HLP\n-\nQUIT\n");
  }
  ~MenuFileTest() override { std::filesystem::remove_all(dir); }
  std::string text_of(FarPtr<char> p) { return p ? std::string(p.get()) : "<null>"; }
  std::filesystem::path dir;
};

TEST_F(MenuFileTest, MenuFileLoadsItemsHelpAndBlankCells) {
  std::int16_t menu = HOST_MENU_LOAD("BLDREMV.MEN");  // found whatever its case
  ASSERT_NE(menu, 0);
  FarPtr<MENU_HDR> hdr = HOST_MENU_HEADER(menu).as<MENU_HDR>();
  ASSERT_TRUE(hdr);
  EXPECT_EQ(hdr->count, 3);
  FarPtr<MENU_ITEM> first = HOST_MENU_ITEM(hdr.as<void>(), 0).as<MENU_ITEM>();
  FarPtr<MENU_ITEM> blank = HOST_MENU_ITEM(hdr.as<void>(), 1).as<MENU_ITEM>();
  FarPtr<MENU_ITEM> quit = HOST_MENU_ITEM(hdr.as<void>(), 2).as<MENU_ITEM>();
  EXPECT_EQ(text_of(first->text), "REMOVE ATOM");
  EXPECT_EQ(text_of(first->help), "REMOVE.HLP");
  EXPECT_FALSE(blank->text);
  EXPECT_EQ(text_of(quit->text), "QUIT");
  EXPECT_FALSE(quit->help);
  HOST_MENU_SHOW(menu);
  json shown = molwb::dump_menu(*core);
  EXPECT_EQ(shown["items"][0]["help"], "REMOVE.HLP");
  const std::size_t blocks = core->memory().live_blocks();
  EXPECT_EQ(HOST_MENU_RELEASE(menu, 0), 0);
  EXPECT_LT(core->memory().live_blocks(), blocks - 4);  // header, block, texts, help
  EXPECT_EQ(HOST_MENU_LOAD("NOSUCH.MEN"), 0);
}

}  // namespace
}  // namespace molwb::testing
