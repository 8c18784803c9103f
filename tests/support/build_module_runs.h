// Scripted runs of the build module on the bundled fragments and groups, and the
// items of its first menu by their text, read once by a suite (in its
// SetUpTestSuite) from a run that starts the module.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/script_run.h"

namespace molwb::testing {

class BuildModuleTest : public ::testing::Test {
 protected:
  static void read_build_menu() {
    ScriptRun s = run("start molkit\nmenu -1\n");
    const auto menus = s.of("menu");
    ASSERT_FALSE(menus.empty()) << s.stderr_text;
    for (const json& i : menus.front()["items"])
      if (i["text"] != "" && !items_.count(i["text"])) items_[i["text"]] = i["item"].get<int>();
  }
  static ScriptRun run(const std::string& script, const std::string& args = "") {
    const std::string d = source_dir() + "/data";
    return run_script("set fragpath " + d + "/fragments\nset groupdir " + d + "/groups\n" + script,
                      args);
  }
  // The script line that chooses the first menu item of that text.
  static std::string menu(const std::string& text) {
    EXPECT_TRUE(items_.count(text)) << text;
    return "menu " + std::to_string(items_[text]) + "\n";
  }
  // Loads a file of the data folder into the main window.
  static std::string load_data(const std::string& file) {
    return "load " + source_dir() + "/data/" + file + " main\n";
  }

  static inline std::map<std::string, int> items_;
};

}  // namespace molwb::testing
