// The unit cell's place from its crystal's atoms: a crystal turned and moved as a whole
// takes its cell with it, one with a side turned away or relaxed keeps it with most of
// its atoms, one whose atoms went or came keeps it by those still in place, and one
// with fewer than three of its atoms known has none.
#include "host/web/cell_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace molwb::web {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Ten atoms of a crystal one cell of 5 angstrom across holds, in display units.
std::vector<Point> crystal() {
  return {{0, 0, 0},        {890, 890, 890},   {2000, 0, 0},      {0, 2000, 0},
          {0, 0, 2000},     {1500, 300, 700},  {300, 1700, 1100}, {1900, 1900, 200},
          {600, 600, 1800}, {1200, 1500, 1600}};
}

// Turned by deg about the z axis through (1000, 1000, 0), then moved by (300, -200, 500).
std::array<double, 3> turned(const std::array<double, 3>& p, double deg) {
  const double c = std::cos(deg * kPi / 180), s = std::sin(deg * kPi / 180);
  const double x = p[0] - 1000, y = p[1] - 1000;
  return {c * x - s * y + 1000 + 300, s * x + c * y + 1000 - 200, p[2] + 500};
}

Point rounded(const std::array<double, 3>& p) {
  return {static_cast<int>(std::lround(p[0])), static_cast<int>(std::lround(p[1])),
          static_cast<int>(std::lround(p[2]))};
}

std::array<double, 3> moved(const RigidMotion& m, const std::array<double, 3>& p) {
  std::array<double, 3> out{};
  for (int i = 0; i < 3; ++i)
    out[i] = m.r[3 * i] * p[0] + m.r[3 * i + 1] * p[1] + m.r[3 * i + 2] * p[2] + m.t[i];
  return out;
}

// The far corner of the cell (5 angstrom cube from the origin), where it went.
double corner_off(const RigidMotion& m, double deg) {
  const std::array<double, 3> corner{2000, 2000, 2000};
  const auto got = moved(m, corner), want = turned(corner, deg);
  return std::hypot(got[0] - want[0], got[1] - want[1], got[2] - want[2]) / 400;
}

TEST(CellFit, TheCellGoesWithMostOfItsCrystal) {
  struct Case {
    std::string what;
    std::function<std::vector<Point>(const std::vector<Point>&)> change;
    double within;  // angstrom, at the cell's far corner
  };
  const double deg = 30;
  auto all_turned = [&](const std::vector<Point>& made) {
    std::vector<Point> now;
    for (const Point& p : made)
      now.push_back(rounded(turned({1.0 * p[0], 1.0 * p[1], 1.0 * p[2]}, deg)));
    return now;
  };
  const Case cases[] = {
      {"turned and moved as a whole", all_turned, 0.01},
      // A side turned away about a bond leaves an atom where it was.
      {"one atom left behind",
       [&](const std::vector<Point>& made) {
         std::vector<Point> now = all_turned(made);
         now[5] = made[5];
         return now;
       },
       0.01},
      // Relaxed: every atom a little off the turned place, up to 0.1 angstrom.
      {"relaxed",
       [&](const std::vector<Point>& made) {
         std::vector<Point> now = all_turned(made);
         for (std::size_t i = 0; i < now.size(); ++i) now[i][i % 3] += (i % 2 ? 40 : -40);
         return now;
       },
       0.15},
      // Optimized: a crystal cut from its lattice moves a long way, as much as 0.4
      // angstrom an atom, and still keeps its cell.
      {"much relaxed",
       [&](const std::vector<Point>& made) {
         std::vector<Point> now = all_turned(made);
         for (std::size_t i = 0; i < now.size(); ++i) now[i][(i + 1) % 3] += (i % 3 ? 160 : -160);
         return now;
       },
       0.6},
  };
  for (const Case& c : cases) {
    const CellTrack track = track_made(crystal());
    const std::optional<RigidMotion> m = fit_made(track, c.change(crystal()));
    ASSERT_TRUE(m) << c.what;
    EXPECT_LT(corner_off(*m, deg), c.within) << c.what;
  }
}

TEST(CellFit, AtomsThatWentOrCameAreToldApartByWhereTheRestStayed) {
  CellTrack track = track_made(crystal());
  // Atom 3 deleted (the later ones move down a place), two appended.
  std::vector<Point> now = crystal();
  now.erase(now.begin() + 2);
  now.push_back({100, 100, 100});
  now.push_back({-500, 0, 0});
  EXPECT_TRUE(follow(track, now));
  EXPECT_EQ(track.made_of, (std::vector<int>{0, 1, 3, 4, 5, 6, 7, 8, 9, -1, -1}));
  // Then the crystal is turned as a whole: the cell turns with the atoms it had.
  for (Point& p : now) p = rounded(turned({1.0 * p[0], 1.0 * p[1], 1.0 * p[2]}, 90));
  EXPECT_FALSE(follow(track, now));
  const std::optional<RigidMotion> m = fit_made(track, now);
  ASSERT_TRUE(m);
  EXPECT_LT(corner_off(*m, 90), 0.01);
}

TEST(CellFit, ACrystalWithFewerThanThreeOfItsAtomsKnownHasNoCell) {
  CellTrack track = track_made(crystal());
  // All but two deleted, one by one, the molecule left where it was.
  std::vector<Point> now = crystal();
  while (now.size() > 2) {
    now.erase(now.begin());
    follow(track, now);
    EXPECT_EQ(fit_made(track, now).has_value(), now.size() >= 3) << now.size() << " atoms left";
  }
  // Atoms gone and the rest moved in one step: none of them is known.
  track = track_made(crystal());
  now = crystal();
  now.pop_back();
  for (Point& p : now) p[0] += 400;
  EXPECT_TRUE(follow(track, now));
  EXPECT_FALSE(fit_made(track, now));
  // Atoms added and all moved in one step: those made come first still.
  track = track_made(crystal());
  now = crystal();
  now.push_back({0, 0, 400});
  for (Point& p : now) p[1] -= 400;
  EXPECT_TRUE(follow(track, now));
  ASSERT_TRUE(fit_made(track, now));
  EXPECT_NEAR(fit_made(track, now)->t[1], -400, 1);
}

}  // namespace
}  // namespace molwb::web
