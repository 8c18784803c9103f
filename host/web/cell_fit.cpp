// The unit cell's place from its crystal's atoms (see cell_fit.h): the least-squares
// rotation is gemmi's (the quaternion characteristic polynomial method), the rest is
// telling which atoms are still the crystal's and which moved with most of them.
#include "host/web/cell_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gemmi/qcp.hpp>
#include <unordered_map>

namespace molwb::web {

namespace {

constexpr double kUnits = 400.0;  // display units per angstrom
// Deviations below this are the display's rounding, never a reason to leave an atom out.
constexpr double kRounding = 0.02 * kUnits;
constexpr int kRefits = 4;

std::int64_t key(const Point& p) {
  return (static_cast<std::int64_t>(p[0] & 0xffff) << 32) |
         (static_cast<std::int64_t>(p[1] & 0xffff) << 16) | (p[2] & 0xffff);
}

gemmi::Position position(const Point& p) {
  return gemmi::Position(p[0], p[1], p[2]);
}

}  // namespace

CellTrack track_made(const std::vector<Point>& points) {
  CellTrack t;
  t.made = points;
  t.made_of.resize(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) t.made_of[i] = static_cast<int>(i);
  t.last = points;
  return t;
}

bool follow(CellTrack& track, const std::vector<Point>& now) {
  if (now == track.last) return false;
  if (now.size() == track.last.size()) {
    track.last = now;
    return false;
  }
  // Atoms went or came: those still where they were are the same atoms (a deletion
  // lowers the later ids, an addition appends).
  std::unordered_multimap<std::int64_t, std::size_t> at;
  for (std::size_t j = 0; j < track.last.size(); ++j) at.emplace(key(track.last[j]), j);
  std::vector<bool> taken(track.last.size(), false);
  std::vector<int> made_of(now.size(), -1);
  std::size_t found = 0;
  for (std::size_t i = 0; i < now.size(); ++i) {
    auto [lo, hi] = at.equal_range(key(now[i]));
    for (auto it = lo; it != hi; ++it)
      if (!taken[it->second] && it->second < track.made_of.size()) {
        taken[it->second] = true;
        made_of[i] = track.made_of[it->second];
        ++found;
        break;
      }
  }
  // Everything moved as well: atoms added come last, so the rest keep their order;
  // of atoms gone there is no telling which.
  if (found < 3 && now.size() > track.last.size())
    for (std::size_t i = 0; i < now.size(); ++i)
      made_of[i] = i < track.made_of.size() ? track.made_of[i] : -1;
  track.made_of = std::move(made_of);
  track.last = now;
  return true;
}

std::optional<RigidMotion> fit_made(const CellTrack& track, const std::vector<Point>& now) {
  std::vector<gemmi::Position> was, is;
  for (std::size_t i = 0; i < now.size() && i < track.made_of.size(); ++i) {
    const int j = track.made_of[i];
    if (j < 0 || static_cast<std::size_t>(j) >= track.made.size()) continue;
    was.push_back(position(track.made[static_cast<std::size_t>(j)]));
    is.push_back(position(now[i]));
  }
  const std::size_t n = was.size();
  if (n < 3) return std::nullopt;
  std::vector<double> weight(n, 1.0);
  std::vector<double> off(n);
  gemmi::Transform fit;
  for (int pass = 0; pass < kRefits; ++pass) {
    // The motion from was to is: superpose_positions moves its second set onto its first.
    fit = gemmi::superpose_positions(is.data(), was.data(), n, weight.data()).transform;
    for (std::size_t i = 0; i < n; ++i) off[i] = fit.apply(was[i]).dist(is[i]);
    // Atoms beyond three times the typical deviation are another body's; the next fit
    // is of the rest, while three or more are left.
    std::vector<double> sorted = off;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n / 2),
                     sorted.end());
    const double limit = std::max(kRounding, 3.0 * sorted[n / 2]);
    std::vector<double> next(n);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (off[i] <= limit) {
        next[i] = 1.0;
        ++kept;
      }
    if (kept < 3 || next == weight) break;
    weight = std::move(next);
  }
  RigidMotion m;
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) m.r[static_cast<std::size_t>(3 * i + k)] = fit.mat[i][k];
    m.t[static_cast<std::size_t>(i)] = fit.vec.at(i);
  }
  return m;
}

}  // namespace molwb::web
