// Back to the asymmetric unit: the sites as the crystal file listed them, as a
// molecule of their own bonded among themselves.
#include <algorithm>

#include "crytools/crytools.h"
#include "lib/types.h"

namespace crytools {

std::int16_t make_asymmetric_unit(const Crystal& c, float tolerance) {
  if (c.sites.empty()) return 0;
  Crystal unit = c;
  unit.atoms.clear();
  unit.types.clear();
  int identity = 0;
  for (std::size_t k = 0; k < c.ops.size(); ++k) {
    const CELL_OP& op = c.ops[k];
    const bool is_identity = op.rot[0] == 1 && op.rot[4] == 1 && op.rot[8] == 1 && op.rot[1] == 0 &&
                             op.rot[2] == 0 && op.rot[3] == 0 && op.rot[5] == 0 && op.rot[6] == 0 &&
                             op.rot[7] == 0 && op.tran[0] == 0 && op.tran[1] == 0 &&
                             op.tran[2] == 0;
    if (is_identity) {
      identity = static_cast<int>(k);
      break;
    }
  }
  std::vector<Image> images;
  for (std::size_t s = 0; s < c.sites.size(); ++s) {
    const CELL_SITE& site = c.sites[s];
    // The site's atom type as the crystal's atoms of that site have it.
    std::int16_t type = 0;
    for (std::size_t i = 0; i < c.atoms.size() && type == 0; ++i)
      if (c.atoms[i].site == static_cast<std::int16_t>(s)) type = c.types[i];
    if (type == 0) {
      char name[sizeof site.type + 1] = {};
      std::copy(site.type, site.type + sizeof site.type, name);
      type = PC_ATYPE_ID(name);
    }
    if (type == 0) type = PC_ATYPE_ID("DU");
    unit.atoms.push_back(CELL_ATOM{site.fx,
                                   site.fy,
                                   site.fz,
                                   static_cast<std::int16_t>(s),
                                   static_cast<std::int16_t>(identity),
                                   {0, 0, 0},
                                   0});
    unit.types.push_back(type);
    images.push_back({static_cast<int>(s), {0, 0, 0}});
  }
  ResultCell cell;
  cell.title = c.name + " asymmetric unit";
  return make_molecule(unit, images, periodic_bonds(unit, tolerance), cell);
}

}  // namespace crytools
