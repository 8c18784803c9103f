// The host's LOAD in scripted sessions: every bundled fragment and group loads and is
// shown; files that are not molecule files end with the reader's error report and
// leave the molecule store as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

TEST(Load, EveryBundledFragmentAndGroupLoadsAndIsShown) {
  std::string script;
  int files = 0;
  for (const char* dir : {"fragments", "groups"})
    for (const auto& e : fs::directory_iterator(fs::path(source_dir()) / "data" / dir)) {
      script += "load " + e.path().string() + " small\n";
      ++files;
    }
  script += "dump mols\ndump screen\n";
  ScriptRun s = run_script(script);
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  auto loads = s.of("load");
  ASSERT_EQ(static_cast<int>(loads.size()), files);
  for (const json& l : loads) {
    EXPECT_NE(l["id"], 0) << l["file"];
    EXPECT_FALSE(l.contains("error")) << l.dump();
  }
  auto mols = s.of("mols").at(0)["mols"];
  ASSERT_EQ(static_cast<int>(mols.size()), files);
  for (const json& m : mols) {
    EXPECT_GT(m["natoms"].get<int>(), 0);
    EXPECT_EQ(m["dsp_mode"], 2);
    EXPECT_NE(m["seg"], 0);
  }
  EXPECT_EQ(s.of("screen").at(0)["small"].size(), static_cast<std::size_t>(files));
  EXPECT_TRUE(s.of("error").empty());
}

TEST(Load, BadMoleculeFilesShowTheErrorAndChangeNothing) {
  fs::path dir = temp_dir("badfiles");
  std::string counts_32767 = "32767        32767\n";
  for (int i = 0; i < 3; ++i) counts_32767 += "    1 C3     0.00000  0.00000  0.00000\n";
  struct Case {
    const char* file;
    std::string text;
    const char* header;
  } cases[] = {
      {"TRUNC.FRG", "    3            0\n    1 C3     0.0      0.0      0.0\n",
       "\nPC-EFILE-F-FILE_EOF\n"},
      {"COUNTS.FRG",
       "    1            2\n    1 C3     0.0      0.0      0.0\n    1     1     1  SINGLE\n",
       "\nPC-EFILE-F-FILE_EOF\n"},
      {"BADTYPE.FRG", "    1            0\n    1 QQ     0.0      0.0      0.0\n",
       "\nPC-GENERIC-F-BAD_ATYPE\n"},
      {"BADBOND.FRG",
       "    2            1\n    1 C3     0.0 0.0 0.0\n    2 C3     1.5 0.0 0.0\n    1     1     2  "
       "ARO\n",
       "\nPC-GENERIC-W-BAD_BTYPE\n"},
      {"GARBAGE.FRG",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0",
                   20),
       "\nPC-EFILE-F-FILE_EOF\n"},
      {"LONG.FRG",
       "    2            0\n    1 C3     0.0      0.0      0.0" + std::string(5000, '7') + "\n",
       "\nPC-EFILE-F-FILE_EOF\n"},
      {"HUGE.FRG", counts_32767, "\nPC-EFILE-F-FILE_EOF\n"},
      {"EMPTY.FRG", "", "\nPC-EFILE-F-FILE_EOF\n"},
  };
  std::string script =
      "load " + (fs::path(source_dir()) / "data/fragments/BENZENE.FRG").string() + "\ndump mols\n";
  for (const Case& c : cases) {
    write_file(dir / c.file, c.text);
    script += "load " + (dir / c.file).string() + "\n";
  }
  script += "dump mols\nstart delmol\nmenu -1\n";
  ScriptRun s = run_script(script);
  fs::remove_all(dir);
  EXPECT_EQ(s.status, 0) << s.stderr_text;
  auto mols = s.of("mols");
  ASSERT_EQ(mols.size(), 2u);
  EXPECT_EQ(mols[0], mols[1]);  // the store is exactly as it was
  auto loads = s.of("load");
  ASSERT_EQ(loads.size(), 1u + std::size(cases));
  std::vector<std::string> reports = s.reports();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(loads[i + 1]["id"], 0) << cases[i].file;
    EXPECT_NE(std::find(reports.begin(), reports.end(), cases[i].header), reports.end())
        << cases[i].file;
  }
  // The host goes on: a module runs after all of it.
  ASSERT_EQ(s.of("exit").size(), 1u);
  EXPECT_EQ(s.of("exit")[0]["status"], 0);
}

TEST(Load, HostileFilesOfTheFieldEndInANoticeAndChangeNothing) {
  const ScratchDir dir("hostile");
  const std::string atom =
      "ATOM      1  C   MOL A   1       0.000   0.000   0.000  1.00  0.00           C\n";
  struct Case {
    const char* file;
    std::string text;
  } cases[] = {
      {"LONG.PDB", atom + std::string(33000, 'X') + "\nEND\n"},  // looped for ever
      {"THROWS.PDB", "   C  \nHETATM   0       CCCCCCCCCCC0  1.00  0  next CCCCCCCCC\n"},
      {"NOATOMS.PDB", "HETATM\nEND\n"},  // a record of no atoms was a molecule
      {"NAN.XYZ", "1\nlost\nC nan 0 0\n"},
  };
  std::string script =
      "load " + (fs::path(source_dir()) / "data/fragments/BENZENE.FRG").string() + "\ndump mols\n";
  for (const Case& c : cases) script += "load " + dir.write(c.file, c.text).string() + "\n";
  script += "dump mols\nstart delmol\nmenu -1\n";
  ScriptRun s = run_script(script);
  EXPECT_EQ(s.status, 0) << s.stderr_text;
  auto mols = s.of("mols");
  ASSERT_EQ(mols.size(), 2u);
  EXPECT_EQ(mols[0], mols[1]);
  auto loads = s.of("load");
  ASSERT_EQ(loads.size(), 1u + std::size(cases));
  std::vector<std::string> notices;
  for (const json& e : s.of("error")) notices.push_back(e["message"]);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(loads[i + 1]["id"], 0) << cases[i].file;
    EXPECT_TRUE(loads[i + 1].contains("error")) << cases[i].file;
    EXPECT_NE(std::find(notices.begin(), notices.end(),
                        std::string("*** CANNOT READ ") + cases[i].file + " ***"),
              notices.end())
        << cases[i].file;
  }
  ASSERT_EQ(s.of("exit").size(), 1u);
  EXPECT_EQ(s.of("exit")[0]["status"], 0);
}

// A host memory too small for the LOAD's own request area refuses the LOAD and goes on;
// once there is room, the same LOAD works.
TEST(Load, AHostMemoryWithoutRoomForTheLoadRefusesIt) {
  const std::string benzene = (fs::path(source_dir()) / "data/fragments/BENZENE.FRG").string();
  for (const char* memory : {"80000", "100000", "117000"}) {
    SCOPED_TRACE(memory);
    ScriptRun s =
        run_script("load " + benzene + "\ndump mols\n", std::string("--memory ") + memory);
    ASSERT_EQ(s.status, 0) << s.stderr_text;
    ASSERT_EQ(s.of("load").size(), 1u);
    EXPECT_EQ(s.of("load")[0]["id"], 0);
    EXPECT_TRUE(s.of("mols").at(0)["mols"].empty());
  }
  ScriptRun s = run_script("load " + benzene + "\ndump mols\n", "--memory 262144");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(s.of("mols").at(0)["mols"].size(), 1u);
}

}  // namespace
}  // namespace molwb::testing
