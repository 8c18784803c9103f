// Files of the data folder by the name a module gives (menus, help, tables): the name
// itself first, else a spelling that differs only in case, the first in name order,
// and only regular files; a name with a path in it finds nothing.
#include "host/core/files/data_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

class DataFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("molwb_data_files_" + std::to_string(getpid()));
    fs::create_directories(dir / "sub");
    for (const char* f : {"BLDALTER.MEN", "Help.hlp", "help.HLP", "sub/INNER.MEN"})
      std::ofstream(dir / f) << "x\n";
    fs::create_directories(dir / "TABLES.DIR");
  }
  void TearDown() override { fs::remove_all(dir); }

  std::optional<std::string> find(const std::string& name) const {
    return molwb::find_data_file(dir.string(), name);
  }
  std::string at(const std::string& name) const { return (dir / name).string(); }

  fs::path dir;
};

TEST_F(DataFiles, ExactNameFirstThenTheFirstSpellingInNameOrder) {
  EXPECT_EQ(find("BLDALTER.MEN"), at("BLDALTER.MEN"));
  EXPECT_EQ(find("bldalter.men"), at("BLDALTER.MEN"));
  EXPECT_EQ(find("help.HLP"), at("help.HLP"));  // the name itself, though another sorts first
  EXPECT_EQ(find("HELP.HLP"), at("Help.hlp"));  // "H" sorts before "h"
}

TEST_F(DataFiles, OnlyBareNamesOfRegularFiles) {
  for (const char* name : {"", ".", "..", "sub/INNER.MEN", "SUB\\INNER.MEN", "../BLDALTER.MEN",
                           "TABLES.DIR", "tables.dir", "NONE.MEN"})
    EXPECT_EQ(find(name), std::nullopt) << name;
  EXPECT_EQ(molwb::find_data_file("", "BLDALTER.MEN"), std::nullopt);
}

}  // namespace
