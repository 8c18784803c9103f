#include "host/core/files/cif_cell_info.h"

#include <cstdio>

namespace molwb {

const gemmi::SpaceGroup* cif_space_group(const gemmi::SmallStructure& st,
                                         const std::vector<gemmi::Op>& listed_ops, int it_number) {
  if (const gemmi::SpaceGroup* sg = st.find_spacegroup()) return sg;
  if (!listed_ops.empty())
    return gemmi::find_spacegroup_by_ops(gemmi::split_centering_vectors(listed_ops));
  if (it_number > 0) return gemmi::find_spacegroup_by_number(it_number);
  if (st.spacegroup_hm.empty()) return &gemmi::get_spacegroup_p1();
  return nullptr;
}

std::string cell_info_text(const std::string& title, const gemmi::SmallStructure& st,
                           const gemmi::SpaceGroup* sg, const std::vector<gemmi::Op>& ops,
                           const std::vector<RecordImage>& images) {
  std::string out = "END OF ATOMS\n";
  out += "TITLE " + title + "\n";
  if (sg) out += "SPACEGROUP " + std::to_string(sg->number) + " " + sg->xhm() + "\n";
  for (const gemmi::Op& op : ops) out += "OP " + op.triplet() + "\n";
  char buf[200];
  for (const auto& s : st.sites) {
    // U equivalent from the tensor's trace where only anisotropic terms are given.
    double u = s.u_iso;
    if (u == 0 && s.aniso.nonzero()) u = (s.aniso.u11 + s.aniso.u22 + s.aniso.u33) / 3;
    std::string label = s.label.empty() ? s.element.name() : s.label;
    for (char& c : label)
      if (c == ' ') c = '_';
    std::snprintf(buf, sizeof buf, "SITE %s %s %.6f %.6f %.6f %.4f %.5f\n", label.c_str(),
                  s.element.is_hydrogen() ? "H" : s.element.uname(), s.fract.x, s.fract.y,
                  s.fract.z, s.occ, u);
    out += buf;
  }
  for (const RecordImage& m : images) {
    std::snprintf(buf, sizeof buf, "IMAGE %d %d %d %d %d\n", m.site + 1, m.op + 1, m.cell[0],
                  m.cell[1], m.cell[2]);
    out += buf;
  }
  return out;
}

}  // namespace molwb
