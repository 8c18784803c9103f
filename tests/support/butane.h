// Anti butane as a molecule file of the reader's fixed columns, for scripted sessions
// of the build module's editing: C1-C2-C3-C4 (ids 1 to 4), hydrogens 5-7 on C1, 8-9 on
// C2, 10-11 on C3, 12-14 on C4; C-C 1.53, C-H 1.09, tetrahedral angles.
#pragma once

#include <utility>
#include <vector>

#include "support/molecule_records.h"

namespace molwb::testing {

inline const std::vector<FileAtom> kButane = {
    {"C3", 0.00000, 0.00000, 0.00000},  {"C3", 1.53000, 0.00000, 0.00000},
    {"C3", 2.04000, 1.44250, 0.00000},  {"C3", 3.57000, 1.44250, 0.00000},
    {"H", -0.36333, -1.02766, 0.00000}, {"H", -0.36333, 0.51383, -0.88998},
    {"H", -0.36333, 0.51383, 0.88998},  {"H", 1.89333, -0.51383, -0.88998},
    {"H", 1.89333, -0.51383, 0.88998},  {"H", 1.67667, 1.95633, -0.88998},
    {"H", 1.67667, 1.95633, 0.88998},   {"H", 3.93333, 2.47016, 0.00000},
    {"H", 3.93333, 0.92867, -0.88998},  {"H", 3.93333, 0.92867, 0.88998}};
inline const std::vector<std::pair<int, int>> kButaneBonds = {
    {1, 2}, {2, 3},  {3, 4},  {1, 5},  {1, 6},  {1, 7}, {2, 8},
    {2, 9}, {3, 10}, {3, 11}, {4, 12}, {4, 13}, {4, 14}};

// The file text.
inline std::string butane_file() {
  return single_bonded_file(kButane, kButaneBonds);
}

}  // namespace molwb::testing
