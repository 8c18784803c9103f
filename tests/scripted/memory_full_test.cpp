// A module that runs out of host memory is never silent: with the library loaded into
// memory of every size from just too small to enough, the chirality module either
// labels the picked molecule, or reports an error, or the transcript says that memory
// ran out.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/script_run.h"

namespace molwb::testing {
namespace {

TEST(MemoryFull, TheChiralityModuleLabelsOrTheHostSaysMemoryRanOut) {
  const std::filesystem::path sdf =
      std::filesystem::path(MOLWB_SHARED_DATA_DIR) / "cip" / "molecules.sdf";
  ASSERT_TRUE(std::filesystem::is_regular_file(sdf)) << "no reference library " << sdf;
  int labelled = 0, told = 0;
  for (int memory = 236000; memory <= 300000; memory += 4000) {
    SCOPED_TRACE("--memory " + std::to_string(memory));
    const ScriptRun s = run_script_as_user(
        "load " + sdf.string() + "\nstart chiral\npick main HM001 1\ndump labels HM001\nmenu -1\n",
        "--memory " + std::to_string(memory));
    bool full = false;
    for (const json& e : s.of("error"))
      full = full || e.value("message", "").find("host memory is full") != std::string::npos;
    bool rs = false;
    for (const json& l : s.of("labels"))
      for (const json& p : l["labels"]) rs = rs || p["text"] == "R" || p["text"] == "S";
    // The module's own error report (a pick it could not make) is a word too.
    EXPECT_TRUE(rs || full || !s.reports().empty()) << "neither labels nor a word on memory";
    labelled += rs;
    told += full && !rs;
  }
  // The sizes cover both outcomes.
  EXPECT_GT(labelled, 0);
  EXPECT_GT(told, 0);
}

}  // namespace
}  // namespace molwb::testing
