// Filling the cell: the atoms wrapped into the cell, and the images of those on a face,
// an edge or a corner at the opposite faces, so that the cell box holds each atom it
// touches (NaCl's 8 atoms become 27: 8 corners, 6 faces, 12 edges and the centre).
#include <cmath>

#include "crytools/crytools.h"

namespace crytools {

namespace {

// Within this distance (angstrom) of a face an atom lies on it.
constexpr double kOnFace = 0.02;

}  // namespace

std::vector<Image> fill_cell_images(const Crystal& c) {
  std::vector<Image> out = wrap_images(c);
  const std::size_t n = out.size();
  const double edge[3] = {c.head.constants[0], c.head.constants[1], c.head.constants[2]};
  for (std::size_t k = 0; k < n; ++k) {
    const Image base = out[k];
    const CELL_ATOM& a = c.atoms[static_cast<std::size_t>(base.atom)];
    const double w[3] = {a.fx + base.t[0], a.fy + base.t[1], a.fz + base.t[2]};
    // Per axis: also at +1 when on the face at 0, also at -1 when on the face at 1.
    int step[3];
    for (int x = 0; x < 3; ++x) {
      step[x] = 0;
      if (std::fabs(w[x]) * edge[x] < kOnFace) step[x] = 1;
      if (std::fabs(1 - w[x]) * edge[x] < kOnFace) step[x] = -1;
    }
    for (int mask = 1; mask < 8; ++mask) {
      Image im = base;
      bool any = true;
      for (int x = 0; x < 3; ++x)
        if (mask & (1 << x)) {
          if (step[x] == 0) any = false;
          im.t[x] += step[x];
        }
      if (any) out.push_back(im);
    }
  }
  return out;
}

}  // namespace crytools
