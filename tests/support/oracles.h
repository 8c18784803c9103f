// The independent checks tests compare with: RDKit (Debian's python3-rdkit, run by
// /usr/bin/python3) and the reference data of other tools (MOLWB_SHARED_DATA_DIR).
// Where one is missing the test fails and says what to install or where to look.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace molwb::testing {

// Success where /usr/bin/python3 imports rdkit; otherwise what is missing.
inline ::testing::AssertionResult rdkit_available() {
  if (std::system("/usr/bin/python3 -c 'import rdkit' > /dev/null 2>&1") == 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "RDKit, the oracle of this check, is missing: /usr/bin/python3 cannot import rdkit "
            "(tools/install-deps.sh installs python3-rdkit)";
}

// The lines a python oracle program printed; a failure of the test where it could not
// be run or ended badly.
inline std::vector<std::string> oracle_lines(const std::string& command) {
  std::vector<std::string> out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    out.push_back(s);
  }
  const int status = pclose(p);
  EXPECT_EQ(status, 0) << command << " ended with status " << status;
  return out;
}

// The numbers an oracle program printed, one a line.
inline std::vector<double> oracle_numbers(const std::string& command) {
  std::vector<double> out;
  for (const std::string& line : oracle_lines(command)) out.push_back(std::atof(line.c_str()));
  return out;
}

// Success where the reference data holds this file or folder; otherwise where it was
// looked for.
inline ::testing::AssertionResult have_reference(const std::filesystem::path& p) {
  if (std::filesystem::exists(p)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the reference data of independent tools is missing: no " << p
         << " (configure with -DMOLWB_SHARED_DATA_DIR=<folder of the reference data>)";
}

}  // namespace molwb::testing
