// The view model (see view_model.h), read from the host's services.
#include "host/core/views/view_model.h"

#include <algorithm>
#include <cstring>

#include "host/core/host_core.h"
#include "host/core/views/dumps.h"
#include "lib/block_chain.h"
#include "lib/display_records.h"
#include "lib/molstore.h"

namespace molwb {

namespace {

std::string fixed_name(const char* p, std::size_t n) {
  return std::string(p, strnlen(p, n));
}

// The atom type names and bond type codes of a molecule: only what the page needs of
// its records, so a crystal of thousands of atoms stays cheap to publish.
void read_types(MolView& v, FarPtr<MOL_HDR> hdr, COMM_AREA* c) {
  v.with_types = true;
  v.atom_types.reserve(static_cast<std::size_t>(std::max<std::int16_t>(hdr->natoms, 0)));
  v.bond_types.reserve(static_cast<std::size_t>(std::max<std::int16_t>(hdr->nbonds, 0)));
  std::vector<std::string> names;  // by type number, read once
  if (c)
    for (int t = 1; t <= c->n_atom_types; ++t) {  // int: 32767 types must not wrap
      const ATYPE_REC* r = c->atom_types.at(t - 1).get();
      names.push_back(r ? fixed_name(r->name, sizeof r->name) : "");
    }
  for_each_record(hdr->atoms, hdr->natoms, [&](std::int64_t, FarPtr<ATOM_REC> rec) {
    const std::int16_t t = rec->atype;
    v.atom_types.push_back(t >= 1 && static_cast<std::size_t>(t) <= names.size() ? names[t - 1]
                                                                                 : "");
  });
  for_each_record(hdr->bonds, hdr->nbonds,
                  [&](std::int64_t, FarPtr<BOND_REC> rec) { v.bond_types.push_back(rec->btype); });
}

}  // namespace

MolView read_mol_view(const HostCore& core, std::uint32_t hdr_addr, bool with_atoms) {
  MolView v;
  const MOL_HDR* h = FarPtr<MOL_HDR>(hdr_addr).get();
  if (!h) return v;
  v.found = true;
  v.id = h->id;
  if (h->name)
    if (auto name = core.memory().text_view(h->name.addr, 256)) v.name = *name;
  v.natoms = h->natoms;
  v.nbonds = h->nbonds;
  v.seg = h->seg;
  v.dsp_mode = h->dsp_mode;
  v.with_atoms = with_atoms;
  if (!with_atoms) return v;
  const Segment* seg = core.displays().segment(h->seg);
  const FarPtr<SEG_RECORD> points = seg ? FarPtr<SEG_RECORD>(seg->record) : FarPtr<SEG_RECORD>();
  for_each_atom_point(FarPtr<MOL_HDR>(hdr_addr), points,
                      [&](std::int16_t k, FarPtr<ATOM_REC> rec, FarPtr<DSP_REC> p) {
                        const ATOM_REC a = *rec;
                        AtomView atom{k, "", a.atype, a.x, a.y, a.z, a.color, std::nullopt};
                        if (COMM_AREA* c = core.comm();
                            c && a.atype >= 1 && a.atype <= c->n_atom_types)
                          if (auto* t = c->atom_types.at(a.atype - 1).get())
                            atom.type = fixed_name(t->name, sizeof t->name);
                        if (const DSP_REC* d = p.get())
                          atom.dsp = std::array<std::int16_t, 3>{d->dsp_x, d->dsp_y, d->dsp_z};
                        v.atoms.push_back(std::move(atom));
                      });
  for_each_record(h->bonds, h->nbonds, [&](std::int64_t i, FarPtr<BOND_REC> rec) {
    const BOND_REC b = *rec;
    v.bonds.push_back(BondView{static_cast<int>(i + 1), b.atom1, b.atom2, b.btype});
  });
  return v;
}

ViewModel read_view_model(const HostCore& core, unsigned parts) {
  ViewModel v;
  COMM_AREA* c = core.comm();
  const Displays& displays = core.displays();
  const Menus& menus = core.menus();
  if ((parts & kViewComm) && c)
    v.comm = CommView{c->mol_table.addr,   c->atom_types.addr,  c->geom_types.addr,
                      c->cur_mol,          c->n_atom_types,     c->nmols,
                      c->n_geom_types,     c->build_state.addr, c->bond_table.addr,
                      c->label_table.addr, c->n_fragments,      c->fragment_names.addr,
                      c->n_groups,         c->group_names.addr};
  if ((parts & kViewMols) && c)
    for_each_block(c->mol_table, [&](FarPtr<MOL_TABLE> t) {
      for (auto& e : t->entry)
        if (e) {
          v.mols.push_back(read_mol_view(core, e.addr, false));
          if (parts & kViewMolTypes) read_types(v.mols.back(), FarPtr<MOL_HDR>(e.addr), c);
        }
    });
  if (parts & kViewScreen) {
    v.screen.lines = core.messages().lines();
    v.screen.reports = core.messages().reports();
    const std::set<std::int16_t>& main = displays.window_segments(1);
    const std::set<std::int16_t>& small = displays.window_segments(2);
    v.screen.main.assign(main.begin(), main.end());
    v.screen.small.assign(small.begin(), small.end());
    v.screen.cur_seg = displays.current();
  }
  if (parts & kViewSegments)
    for (const auto& [n, seg] : displays.segments()) v.screen.segments.push_back(dump_segment(seg));
  if (parts & kViewMenu)
    if (const HostMenu* m = menus.shown()) {
      v.menu.handle = m->handle;
      for (std::size_t i = 0; i < m->items.size(); ++i)
        v.menu.items.push_back({m->items[i].text, m->items[i].color, menus.item_help(*m, i)});
    }
  if (parts & kViewDrawings)
    for (int w : {1, 2})
      for (std::int16_t n : displays.window_segments(w))
        v.drawings.push_back(dump_drawing(core, n));
  if (parts & kViewConfig) {
    v.frag_path = core.config().frag_path;
    v.mol_path = core.config().mol_path;
  }
  if (parts & kViewProfile) v.profile = core.profile();
  return v;
}

}  // namespace molwb
