// Wrapping: every atom moved by whole cells into the cell, 0 <= f < 1.
#include "crytools/crytools.h"

namespace crytools {

std::vector<Image> wrap_images(const Crystal& c) {
  std::vector<Image> out;
  for (std::size_t i = 0; i < c.atoms.size(); ++i) {
    const CELL_ATOM& a = c.atoms[i];
    Cell3 home;
    wrapped(a.fx, &home[0]);
    wrapped(a.fy, &home[1]);
    wrapped(a.fz, &home[2]);
    out.push_back({static_cast<int>(i), {-home[0], -home[1], -home[2]}});
  }
  return out;
}

}  // namespace crytools
