// A supercell: n x m x k cells of the crystal, cell by cell along c, then b, then a.
#include "crytools/crytools.h"

namespace crytools {

std::vector<Image> supercell_images(const Crystal& c, Cell3 n) {
  std::vector<Image> out;
  out.reserve(c.atoms.size() * static_cast<std::size_t>(n[0] * n[1] * n[2]));
  for (int ia = 0; ia < n[0]; ++ia)
    for (int ib = 0; ib < n[1]; ++ib)
      for (int ic = 0; ic < n[2]; ++ic)
        for (std::size_t i = 0; i < c.atoms.size(); ++i)
          out.push_back({static_cast<int>(i), {ia, ib, ic}});
  return out;
}

}  // namespace crytools
