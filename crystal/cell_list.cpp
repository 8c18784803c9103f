// The cell list bond search and the scan of every pair that it must agree with. The
// grid only chooses which pairs are tested; each tested pair goes through the same
// distance and tolerance test as in the scan, so both give the same bonds.
#include "crystal/cell_list.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "lib/types.h"

namespace {

// Standard length and bond type of every pair of the atom types present, so that a
// tested pair costs one array lookup.
class PairParams {
 public:
  PairParams(const ATOM_REC* atoms, int n) : index_(static_cast<std::size_t>(n)) {
    for (int k = 0; k < n; ++k) types_.push_back(atoms[k].atype);
    std::sort(types_.begin(), types_.end());
    types_.erase(std::unique(types_.begin(), types_.end()), types_.end());
    for (int k = 0; k < n; ++k)
      index_[static_cast<std::size_t>(k)] = static_cast<std::uint32_t>(
          std::lower_bound(types_.begin(), types_.end(), atoms[k].atype) - types_.begin());
    const std::size_t t = types_.size();
    params_.resize(t * t);
    for (std::size_t a = 0; a < t; ++a)
      for (std::size_t b = 0; b < t; ++b) {
        Param& p = params_[a * t + b];
        find_bond_params(types_[a], types_[b], &p.length, &p.btype);
      }
  }

  struct Param {
    float length = 0.0f;
    std::int16_t btype = BT_SINGLE;
  };
  // Atom k's type against atom m's, in that order (as the scan asks the table).
  const Param& of(int k, int m) const {
    return params_[index_[static_cast<std::size_t>(k)] * types_.size() +
                   index_[static_cast<std::size_t>(m)]];
  }
  // The largest finite standard length; -infinity when there is none.
  double longest() const {
    double l = -std::numeric_limits<double>::infinity();
    for (const Param& p : params_)
      if (std::isfinite(p.length)) l = std::max(l, static_cast<double>(p.length));
    return l;
  }

 private:
  std::vector<std::int16_t> types_;   // the distinct types, ascending
  std::vector<std::uint32_t> index_;  // atom k's position in types_
  std::vector<Param> params_;
};

bool finite(const ATOM_REC& a) {
  return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z);
}

}  // namespace

std::vector<CrystalBond> pair_scan_bonds(const ATOM_REC* atoms, int n, float tolerance) {
  std::vector<CrystalBond> bonds;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      float length = 0.0f;
      std::int16_t btype = BT_SINGLE;
      find_bond_params(atoms[i].atype, atoms[j].atype, &length, &btype);
      if (crystal_bonded(length, crystal_distance(atoms[i], atoms[j]), tolerance))
        bonds.push_back(
            {static_cast<std::int16_t>(i + 1), static_cast<std::int16_t>(j + 1), btype});
    }
  return bonds;
}

std::vector<CrystalBond> cell_list_bonds(const ATOM_REC* atoms, int n, float tolerance) {
  std::vector<CrystalBond> bonds;
  if (n < 2 || !(tolerance > 0.0f)) return bonds;  // |L - d| < 0 holds for no pair
  const PairParams params(atoms, n);
  // A bonded pair is closer than L + tolerance for its type pair's L. The margin
  // covers the roundings between the coordinates and the tested distance (a few
  // units in the last place of a float), so no bonded pair is more than one cell
  // apart along any axis.
  const double reach = params.longest() + tolerance;
  if (!(reach > 0.0)) return bonds;

  // Atoms with a coordinate that is not finite have no finite distance to any atom,
  // so they bond with none; the grid spans the others.
  double lo[3] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                  std::numeric_limits<double>::infinity()};
  double hi[3] = {-lo[0], -lo[1], -lo[2]};
  int placed = 0;
  for (int k = 0; k < n; ++k) {
    if (!finite(atoms[k])) continue;
    const double p[3] = {atoms[k].x, atoms[k].y, atoms[k].z};
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], p[a]);
      hi[a] = std::max(hi[a], p[a]);
    }
    ++placed;
  }
  if (placed < 2) return bonds;

  // Cubes of the reach, made larger where a sparse crystal would need more cells
  // than about twice its atoms (larger cubes test more pairs, never fewer).
  const double max_cells = 2.0 * placed + 64.0;
  double edge = reach * (1.0 + 1e-5);
  std::int64_t dim[3];
  for (;;) {
    double cells = 1.0;
    for (int a = 0; a < 3; ++a) cells *= std::floor((hi[a] - lo[a]) / edge) + 1.0;
    if (cells <= max_cells) break;
    edge *= 1.5;
  }
  for (int a = 0; a < 3; ++a)
    dim[a] = static_cast<std::int64_t>(std::floor((hi[a] - lo[a]) / edge)) + 1;
  const std::size_t ncells = static_cast<std::size_t>(dim[0] * dim[1] * dim[2]);

  auto cell_of = [&](const ATOM_REC& r, int a) {
    const double p = a == 0 ? r.x : a == 1 ? r.y : r.z;
    const auto c = static_cast<std::int64_t>(std::floor((p - lo[a]) / edge));
    return std::clamp<std::int64_t>(c, 0, dim[a] - 1);
  };

  // Counting sort by cell; within a cell the atoms stay in id order.
  std::vector<std::uint32_t> cell(static_cast<std::size_t>(n), 0);
  std::vector<std::uint32_t> start(ncells + 1, 0);
  for (int k = 0; k < n; ++k) {
    if (!finite(atoms[k])) continue;
    const std::int64_t c =
        (cell_of(atoms[k], 0) * dim[1] + cell_of(atoms[k], 1)) * dim[2] + cell_of(atoms[k], 2);
    cell[static_cast<std::size_t>(k)] = static_cast<std::uint32_t>(c);
    ++start[static_cast<std::size_t>(c) + 1];
  }
  for (std::size_t c = 0; c < ncells; ++c) start[c + 1] += start[c];
  std::vector<std::uint32_t> members(static_cast<std::size_t>(placed));
  {
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (int k = 0; k < n; ++k)
      if (finite(atoms[k]))
        members[fill[cell[static_cast<std::size_t>(k)]]++] = static_cast<std::uint32_t>(k);
  }

  // The coordinates in cell order, so that the atoms of a run of cells are read in
  // sequence; cells (x, y, z - 1) to (x, y, z + 1) are one run.
  std::vector<float> px(members.size()), py(members.size()), pz(members.size());
  for (std::size_t e = 0; e < members.size(); ++e) {
    px[e] = atoms[members[e]].x;
    py[e] = atoms[members[e]].y;
    pz[e] = atoms[members[e]].z;
  }
  // A bonded pair's distance, a float within a unit in its last place of the root of
  // the sum of squares, is below the reach: pairs whose sum of squares (computed as
  // crystal_distance computes it) reaches this bound are not tested further.
  const double near = reach * (1.0 + 1e-5), bound = near * near;

  std::vector<std::pair<int, std::int16_t>> row;  // partners of atom i: (j, bond type)
  for (int i = 0; i < n; ++i) {
    if (!finite(atoms[i])) continue;
    const ATOM_REC& a = atoms[i];
    const std::int64_t c = cell[static_cast<std::size_t>(i)];
    const std::int64_t cz = c % dim[2], cy = (c / dim[2]) % dim[1], cx = c / (dim[1] * dim[2]);
    const std::int64_t z0 = std::max<std::int64_t>(cz - 1, 0), z1 = std::min(cz + 1, dim[2] - 1);
    row.clear();
    for (std::int64_t x = std::max<std::int64_t>(cx - 1, 0); x <= std::min(cx + 1, dim[0] - 1); ++x)
      for (std::int64_t y = std::max<std::int64_t>(cy - 1, 0); y <= std::min(cy + 1, dim[1] - 1);
           ++y) {
        const std::size_t m = static_cast<std::size_t>((x * dim[1] + y) * dim[2]);
        for (std::uint32_t e = start[m + static_cast<std::size_t>(z0)],
                           last = start[m + static_cast<std::size_t>(z1) + 1];
             e < last; ++e) {
          const int j = static_cast<int>(members[e]);
          if (j <= i) continue;
          const float dx = a.x - px[e], dy = a.y - py[e], dz = a.z - pz[e];
          const double sum = static_cast<double>(dx) * dx + static_cast<double>(dy) * dy +
                             static_cast<double>(dz) * dz;
          if (!(sum < bound)) continue;
          const auto& p = params.of(i, j);
          if (crystal_bonded(p.length, crystal_distance(a, atoms[j]), tolerance))
            row.emplace_back(j, p.btype);
        }
      }
    std::sort(row.begin(), row.end());
    for (const auto& [j, btype] : row)
      bonds.push_back({static_cast<std::int16_t>(i + 1), static_cast<std::int16_t>(j + 1), btype});
  }
  return bonds;
}
