// The periodic bond search: the atoms are sorted by their wrapped fractions into a grid
// of bins no narrower (as the cell's planes are apart) than the longest bond looked
// for; each atom is tested against the atoms of the bins around its own, each bin met
// with the lattice translation that took it there, so that a pair is met once for
// each image within reach, however small the cell.
#include <algorithm>
#include <cmath>
#include <functional>

#include "crystal/cell_list.h"
#include "crytools/crytools.h"
#include "lib/types.h"

namespace crytools {

namespace {

constexpr int kMaxBinsPerAxis = 64;

// The distance between the cell's opposite faces along each axis: V / |b x c| and so on.
std::array<double, 3> face_spacings(const double m[9]) {
  const double a[3] = {m[0], m[3], m[6]}, b[3] = {m[1], m[4], m[7]}, c[3] = {m[2], m[5], m[8]};
  auto cross = [](const double* u, const double* v, double* w) {
    w[0] = u[1] * v[2] - u[2] * v[1];
    w[1] = u[2] * v[0] - u[0] * v[2];
    w[2] = u[0] * v[1] - u[1] * v[0];
  };
  double bc[3], ca[3], ab[3];
  cross(b, c, bc);
  cross(c, a, ca);
  cross(a, b, ab);
  const double v = std::fabs(a[0] * bc[0] + a[1] * bc[1] + a[2] * bc[2]);
  auto norm = [](const double* w) { return std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]); };
  return {v / norm(bc), v / norm(ca), v / norm(ab)};
}

bool after_zero(const Cell3& t) {
  return t[0] > 0 || (t[0] == 0 && (t[1] > 0 || (t[1] == 0 && t[2] > 0)));
}

}  // namespace

void for_each_periodic_pair(const Crystal& c, double reach,
                            const std::function<void(int, int, const Cell3&, double)>& fn) {
  const int n = static_cast<int>(c.atoms.size());
  if (n == 0 || !(reach > 0)) return;
  const std::array<double, 3> spacing = face_spacings(c.m);
  std::array<int, 3> bins{}, span{};
  for (int k = 0; k < 3; ++k) {
    bins[k] = std::clamp(static_cast<int>(spacing[k] / reach), 1, kMaxBinsPerAxis);
    span[k] = static_cast<int>(std::ceil(reach * bins[k] / spacing[k]));
  }
  // Wrapped fractions, their cells, and the bins' members.
  std::vector<std::array<double, 3>> w(static_cast<std::size_t>(n));
  std::vector<Cell3> home(static_cast<std::size_t>(n));
  std::vector<std::vector<int>> members(static_cast<std::size_t>(bins[0] * bins[1] * bins[2]));
  std::vector<Cell3> bin_of(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double f[3] = {c.atoms[i].fx, c.atoms[i].fy, c.atoms[i].fz};
    for (int k = 0; k < 3; ++k) {
      w[i][k] = wrapped(f[k], &home[i][k]);
      bin_of[i][k] = std::min(static_cast<int>(w[i][k] * bins[k]), bins[k] - 1);
    }
    members[static_cast<std::size_t>((bin_of[i][0] * bins[1] + bin_of[i][1]) * bins[2] +
                                     bin_of[i][2])]
        .push_back(i);
  }
  const double* m = c.m;
  for (int i = 0; i < n; ++i) {
    for (int oa = -span[0]; oa <= span[0]; ++oa)
      for (int ob = -span[1]; ob <= span[1]; ++ob)
        for (int oc = -span[2]; oc <= span[2]; ++oc) {
          const int o[3] = {oa, ob, oc};
          int bin[3];
          Cell3 shift;
          for (int k = 0; k < 3; ++k) {
            const int at = bin_of[i][k] + o[k];
            shift[k] = at >= 0 ? at / bins[k] : -((-at + bins[k] - 1) / bins[k]);
            bin[k] = at - shift[k] * bins[k];
          }
          for (int j :
               members[static_cast<std::size_t>((bin[0] * bins[1] + bin[1]) * bins[2] + bin[2])]) {
            // In the crystal's own indexing: atom j's image at t from atom i in cell 0.
            const Cell3 t{shift[0] + home[i][0] - home[j][0], shift[1] + home[i][1] - home[j][1],
                          shift[2] + home[i][2] - home[j][2]};
            if (j < i || (j == i && !after_zero(t))) continue;
            const double d[3] = {w[j][0] + shift[0] - w[i][0], w[j][1] + shift[1] - w[i][1],
                                 w[j][2] + shift[2] - w[i][2]};
            const double x = m[0] * d[0] + m[1] * d[1] + m[2] * d[2];
            const double y = m[4] * d[1] + m[5] * d[2];
            const double z = m[8] * d[2];
            const double r2 = x * x + y * y + z * z;
            if (r2 <= reach * reach) fn(i, j, t, r2);
          }
        }
  }
}

std::vector<PeriodicBond> periodic_bonds(const Crystal& c, float tolerance) {
  std::vector<PeriodicBond> out;
  // The longest bond of the types present.
  std::vector<std::int16_t> kinds(c.types);
  std::sort(kinds.begin(), kinds.end());
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  float longest = 0;
  for (std::int16_t t1 : kinds)
    for (std::int16_t t2 : kinds) {
      float length = 0;
      std::int16_t btype = 0;
      find_bond_params(t1, t2, &length, &btype);
      longest = std::max(longest, length);
    }
  for_each_periodic_pair(c, static_cast<double>(longest) + tolerance,
                         [&](int i, int j, const Cell3& t, double r2) {
                           float length = 0;
                           std::int16_t btype = 0;
                           find_bond_params(c.types[i], c.types[j], &length, &btype);
                           if (crystal_bonded(length, static_cast<float>(std::sqrt(r2)), tolerance))
                             out.push_back({i, j, t, btype});
                         });
  return out;
}

}  // namespace crytools
