#include "host/core/views/dumps.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/core/host_core.h"
#include "lib/block_chain.h"
#include "lib/display_records.h"
#include "lib/molstore.h"

namespace molwb {

namespace {

std::string fixed_name(const char* p, std::size_t n) {
  return std::string(p, strnlen(p, n));
}

json segment_numbers(const std::vector<std::int16_t>& s) {
  json a = json::array();
  for (auto n : s) a.push_back(n);
  return a;
}

json message_lines(const MessageArea::Lines& lines) {
  json a = json::array();
  for (auto& l : lines) a.push_back(l);
  return a;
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

// ---------------------------------------------------------------- records

json comm_record(const CommView& c) {
  return json{{"ev", "comm"},
              {"mol_table", c.mol_table},
              {"atom_types", c.atom_types},
              {"geom_types", c.geom_types},
              {"cur_mol", c.cur_mol},
              {"n_atom_types", c.n_atom_types},
              {"nmols", c.nmols},
              {"n_geom_types", c.n_geom_types},
              {"build_state", c.build_state},
              {"bond_table", c.bond_table},
              {"label_table", c.label_table},
              {"n_fragments", c.n_fragments},
              {"fragment_names", c.fragment_names},
              {"n_groups", c.n_groups},
              {"group_names", c.group_names}};
}

json mol_record(const MolView& m) {
  if (!m.found) return json{{"ev", "mol"}, {"error", "no such molecule"}};
  json rec{{"ev", "mol"},        {"id", m.id},   {"name", m.name},        {"natoms", m.natoms},
           {"nbonds", m.nbonds}, {"seg", m.seg}, {"dsp_mode", m.dsp_mode}};
  if (m.with_types) {
    rec["atom_types"] = m.atom_types;
    rec["bond_types"] = m.bond_types;
  }
  if (!m.with_atoms) return rec;
  json atoms = json::array(), bonds = json::array();
  for (const AtomView& a : m.atoms) {
    atoms.push_back(json{{"id", a.id},
                         {"type", a.type},
                         {"atype", a.atype},
                         {"x", a.x},
                         {"y", a.y},
                         {"z", a.z},
                         {"color", a.color}});
    if (a.dsp) atoms.back()["dsp"] = {(*a.dsp)[0], (*a.dsp)[1], (*a.dsp)[2]};
  }
  for (const BondView& b : m.bonds)
    bonds.push_back(json{{"id", b.id}, {"a1", b.a1}, {"a2", b.a2}, {"type", b.type}});
  rec["atoms"] = atoms;
  rec["bonds"] = bonds;
  return rec;
}

json mols_record(const std::vector<MolView>& mols) {
  json a = json::array();
  for (const MolView& m : mols) a.push_back(mol_record(m));
  return json{{"ev", "mols"}, {"mols", a}};
}

json screen_record(const ScreenView& s) {
  json details = json::array();
  for (const json& seg : s.segments) details.push_back(seg);
  return json{{"ev", "screen"},
              {"lines", message_lines(s.lines)},
              {"reports", s.reports},
              {"main", segment_numbers(s.main)},
              {"small", segment_numbers(s.small)},
              {"cur_seg", s.cur_seg},
              {"segments", details}};
}

json menu_record(const MenuView& m) {
  if (!m.handle) return json{{"ev", "menu"}, {"menu", 0}, {"items", json::array()}};
  json items = json::array();
  for (std::size_t i = 0; i < m.items.size(); ++i) {
    json item{{"item", i + 1}, {"text", m.items[i].text}, {"color", m.items[i].color}};
    if (!m.items[i].help.empty()) item["help"] = m.items[i].help;
    items.push_back(item);
  }
  return json{{"ev", "menu"}, {"menu", m.handle}, {"items", items}};
}

json profile_record(const ProfileView& p) {
  json points = json::array();
  for (const auto& [x, y] : p.points) points.push_back({x, y});
  return json{{"ev", "profile"},
              {"title", p.title},
              {"x_label", p.x_label},
              {"y_label", p.y_label},
              {"points", points}};
}

namespace {

// Texts from modules are bytes, not always UTF-8.
void append_json(std::string& out, const json& j) {
  out += j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string page_drawings(const ViewModel& view) {
  std::string out = R"("segments":[)";
  for (std::size_t i = 0; i < view.drawings.size(); ++i) {
    if (i) out += ',';
    append_json(out, view.drawings[i]);
  }
  out += R"(],"mols":[)";
  for (std::size_t i = 0; i < view.mols.size(); ++i) {
    if (i) out += ',';
    append_json(out, mol_record(view.mols[i]));
  }
  out += ']';
  return out;
}

std::string page_state(const ViewModel& view, const PageFrame& frame) {
  return page_state(view, frame, page_drawings(view));
}

std::string page_state(const ViewModel& view, const PageFrame& frame, std::string_view drawings) {
  const ScreenView& screen = view.screen;
  json last_reports = json::array();
  const std::size_t n = screen.reports.size();
  for (std::size_t i = n > kPageReports ? n - kPageReports : 0; i < n; ++i)
    last_reports.push_back(screen.reports[i]);
  json s{{"version", frame.version},
         {"module", frame.module},
         {"lines", message_lines(screen.lines)},
         {"reports", last_reports},
         {"report_count", n},
         {"main", segment_numbers(screen.main)},
         {"small", segment_numbers(screen.small)},
         {"cur_seg", screen.cur_seg},
         {"menu", menu_record(view.menu)},
         {"config", {{"fragpath", view.frag_path}, {"molpath", view.mol_path}}},
         {"log", frame.log},
         {"cells", frame.cells},
         {"cell_anchors", frame.cell_anchors},
         {"cell_places", frame.cell_places},
         {"cell_labels", frame.cell_labels},
         {"segments_version", frame.segments_version}};
  if (frame.segments_unchanged) s["segments_unchanged"] = true;
  if (!view.profile.points.empty()) {
    json p = profile_record(view.profile);
    p.erase("ev");
    s["profile"] = std::move(p);
  }
  // The drawings go in as they were written, not copied into the tree.
  std::string out;
  append_json(out, s);
  out.pop_back();  // the object's closing brace
  out.reserve(out.size() + drawings.size() + 2);
  out += ',';
  out += drawings;
  out += '}';
  return out;
}

// ---------------------------------------------------------------- the view model

MolView HostCore::mol_view(std::uint32_t hdr_addr, bool with_atoms) const {
  MolView v;
  const MOL_HDR* h = FarPtr<MOL_HDR>(hdr_addr).get();
  if (!h) return v;
  v.found = true;
  v.id = h->id;
  v.name = h->name ? text_at(h->name.addr, 256).value_or("") : "";
  v.natoms = h->natoms;
  v.nbonds = h->nbonds;
  v.seg = h->seg;
  v.dsp_mode = h->dsp_mode;
  v.with_atoms = with_atoms;
  if (!with_atoms) return v;
  const Segment* seg = segment(h->seg);
  const FarPtr<SEG_RECORD> points = seg ? FarPtr<SEG_RECORD>(seg->record) : FarPtr<SEG_RECORD>();
  for_each_atom_point(FarPtr<MOL_HDR>(hdr_addr), points,
                      [&](std::int16_t k, FarPtr<ATOM_REC> rec, FarPtr<DSP_REC> p) {
                        const ATOM_REC a = *rec;
                        AtomView atom{k, "", a.atype, a.x, a.y, a.z, a.color, std::nullopt};
                        if (COMM_AREA* c = comm(); c && a.atype >= 1 && a.atype <= c->n_atom_types)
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

ViewModel HostCore::view_model(unsigned parts) const {
  ViewModel v;
  COMM_AREA* c = comm();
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
          v.mols.push_back(mol_view(e.addr, false));
          if (parts & kViewMolTypes) read_types(v.mols.back(), FarPtr<MOL_HDR>(e.addr), c);
        }
    });
  if (parts & kViewScreen) {
    v.screen.lines = messages_.lines();
    v.screen.reports = messages_.reports();
    v.screen.main.assign(windows_[1].begin(), windows_[1].end());
    v.screen.small.assign(windows_[0].begin(), windows_[0].end());
    v.screen.cur_seg = cur_seg_;
  }
  if (parts & kViewSegments)
    for (const auto& [n, seg] : segments_) v.screen.segments.push_back(dump_segment(seg));
  if (parts & kViewMenu)
    if (const HostMenu* m = menus_.shown()) {
      v.menu.handle = m->handle;
      for (std::size_t i = 0; i < m->items.size(); ++i)
        v.menu.items.push_back({m->items[i].text, m->items[i].color, menus_.item_help(*m, i)});
    }
  if (parts & kViewDrawings)
    for (const auto* w : {&windows_[1], &windows_[0]})
      for (std::int16_t n : *w) v.drawings.push_back(dump_drawing(n));
  if (parts & kViewConfig) {
    v.frag_path = frag_path;
    v.mol_path = mol_path;
  }
  if (parts & kViewProfile) v.profile = profile_;
  return v;
}

json HostCore::dump_comm() const {
  return comm_record(view_model(kViewComm).comm);
}

json HostCore::dump_mol(std::uint32_t hdr_addr, bool with_atoms) const {
  return mol_record(mol_view(hdr_addr, with_atoms));
}

json HostCore::dump_mols() const {
  return mols_record(view_model(kViewMols).mols);
}

json HostCore::dump_screen() const {
  return screen_record(view_model(kViewScreen | kViewSegments).screen);
}

json HostCore::dump_menu() const {
  return menu_record(view_model(kViewMenu).menu);
}

json HostCore::dump_profile() const {
  return profile_record(view_model(kViewProfile).profile);
}

std::uint32_t HostCore::find_mol(const std::string& name) const {
  COMM_AREA* c = comm();
  if (!c) return 0;
  bool by_id = !name.empty() && name[0] == '#';
  long id = by_id ? std::strtol(name.c_str() + 1, nullptr, 10) : 0;
  std::uint32_t found = 0;
  for_each_block(c->mol_table, [&](FarPtr<MOL_TABLE> t) {
    for (auto& e : t->entry) {
      const MOL_HDR* h = e.get();
      if (!h || found) continue;
      if (by_id ? h->id == id : (h->name && text_at(h->name.addr, 256).value_or("") == name))
        found = e.addr;
    }
  });
  return found;
}

}  // namespace molwb
