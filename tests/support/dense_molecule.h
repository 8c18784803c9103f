// An XYZ record of n carbon atoms at random places (a fixed seed gives the same ones
// each run), packed a few bond lengths apart per atom: bond perception finds a dense
// graph whose ring search runs far longer than a read time limit of a second.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace molwb::testing {

inline std::string dense_xyz(int n, unsigned long long seed) {
  std::string t = std::to_string(n) + "\ndense\n";
  unsigned long long s = seed;
  auto next = [&s] {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(s >> 11) / static_cast<double>(1ull << 53);
  };
  const double side = std::cbrt(static_cast<double>(n)) * 1.2;
  char buf[96];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "C %.4f %.4f %.4f\n", side * next(), side * next(),
                  side * next());
    t += buf;
  }
  return t;
}

}  // namespace molwb::testing
