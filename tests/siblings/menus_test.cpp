// The menus of the filler and rotor programs as the host holds them: every item with
// a text names its help file, each command its own, and the help files are in the data
// folder, where the page shows them on ?.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

TEST(SiblingMenus, EveryItemNamesAHelpFileOfTheDataFolder) {
  struct Case {
    std::string program;
    std::map<std::string, std::string> commands;
    std::string types_help;  // the help of the atom-type items, where there are any
  } cases[] = {
      {"filler",
       {{"ALL TO H", "FILALLH.HLP"},
        {"ALL TO TYPE", "FILALLT.HLP"},
        {"H TO UNF", "FILHUNF.HLP"},
        {"DONE", "FILDONE.HLP"}},
       "FILTYPE.HLP"},
      {"rotor",
       {{"TYPE ANGLE", "ROTANGLE.HLP"},
        {"SCAN", "ROTSCAN.HLP"},
        {"GO TO MIN", "ROTMIN.HLP"},
        {"NEW BOND", "ROTBOND.HLP"},
        {"DONE", "ROTDONE.HLP"}},
       ""},
  };
  const std::string data = source_dir() + "/data";
  for (const Case& c : cases) {
    ScriptRun s = run_script("load " + data + "/fragments/BENZENE.FRG main\nstart " + c.program +
                             "\ndump menu\nmenu -1\n");
    ASSERT_EQ(s.status, 0) << c.program << s.stderr_text;
    const auto menus = s.of("menu");
    ASSERT_FALSE(menus.empty()) << c.program;
    int commands = 0, types = 0;
    for (const json& item : menus.front()["items"]) {
      const std::string text = item["text"];
      if (text.empty()) continue;
      ASSERT_TRUE(item.contains("help")) << c.program << " " << text;
      const std::string help = item["help"];
      EXPECT_TRUE(fs::is_regular_file(data + "/" + help)) << help;
      if (c.commands.count(text)) {
        EXPECT_EQ(help, c.commands.at(text)) << c.program << " " << text;
        ++commands;
      } else {
        EXPECT_EQ(help, c.types_help) << c.program << " " << text;
        ++types;
      }
    }
    EXPECT_EQ(commands, static_cast<int>(c.commands.size())) << c.program;
    if (!c.types_help.empty()) {
      EXPECT_GT(types, 10) << c.program;
    }
  }
}

}  // namespace
}  // namespace molwb::testing
