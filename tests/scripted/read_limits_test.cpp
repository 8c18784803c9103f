// LOAD of a file whose one record runs past the read time limit (MOLWB_READ_SECONDS,
// here 1 s): the reader is cut off inside the record, LOAD reports the limit and makes
// nothing, and the session goes on to load and run as before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/dense_molecule.h"
#include "support/files.h"
#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

TEST(ReadLimits, ARecordPastTheTimeLimitIsRefusedAndTheSessionGoesOn) {
  const ScratchDir dir("read-limits");
  const fs::path dense = dir.write("DENSE.XYZ", dense_xyz(32767, 987654321));
  const fs::path water = dir.write("WATER.XYZ", "3\nwater\nO 0 0 0\nH 0.96 0 0\nH -0.24 0.93 0\n");
  const std::string benzene = (fs::path(source_dir()) / "data/fragments/BENZENE.FRG").string();
  const std::string script = "load " + benzene + "\ndump mols\nload " + dense.string() +
                             "\ndump mols\nload " + water.string() +
                             "\ndump mols\nstart delmol\nmenu -1\n";
  setenv("MOLWB_READ_SECONDS", "1", 1);
  ScriptRun s = run_script(script);
  unsetenv("MOLWB_READ_SECONDS");
  ASSERT_EQ(s.status, 0) << s.stderr_text;

  auto loads = s.of("load");
  ASSERT_EQ(loads.size(), 3u);
  EXPECT_NE(loads[0]["id"], 0);
  EXPECT_EQ(loads[1]["id"], 0);
  EXPECT_EQ(loads[1].value("error", ""), dense.string() + ": reading took longer than 1 seconds");
  EXPECT_NE(loads[2]["id"], 0) << loads[2].dump();
  EXPECT_FALSE(loads[2].contains("error"));

  auto mols = s.of("mols");
  ASSERT_EQ(mols.size(), 3u);
  EXPECT_EQ(mols[0], mols[1]);  // the refused file made nothing
  ASSERT_EQ(mols[2]["mols"].size(), 2u);
  EXPECT_EQ(mols[2]["mols"][1]["natoms"], 3);

  bool notice = false;
  for (const json& e : s.of("error"))
    notice = notice || e["message"] == "*** CANNOT READ DENSE.XYZ ***";
  EXPECT_TRUE(notice);
  ASSERT_EQ(s.of("exit").size(), 1u);
  EXPECT_EQ(s.of("exit")[0]["status"], 0);
}

}  // namespace
}  // namespace molwb::testing
