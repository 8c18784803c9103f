// The transcript's dump records (see dumps.h).
#include "host/core/views/dumps.h"

#include "host/core/host_core.h"
#include "lib/block_chain.h"
#include "lib/display_records.h"
#include "lib/molstore.h"

namespace molwb {

namespace {

// A text of host memory as a dump shows it: empty when it lies outside.
std::string text_at(const HostCore& core, std::uint32_t addr) {
  auto v = core.memory().text_view(addr, 256);
  return v ? std::string(*v) : std::string();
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
    if (!m.atom_charges.empty()) rec["atom_charges"] = m.atom_charges;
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
    if (a.charge != 0) atoms.back()["charge"] = a.charge;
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
  return json{{"ev", "screen"},       {"lines", json(s.lines)}, {"reports", s.reports},
              {"main", json(s.main)}, {"small", json(s.small)}, {"cur_seg", s.cur_seg},
              {"segments", details}};
}

json menu_record(const MenuView& m) {
  if (!m.handle) return json{{"ev", "menu"}, {"menu", 0}, {"items", json::array()}};
  json items = json::array();
  for (std::size_t i = 0; i < m.items.size(); ++i) {
    json item{{"item", i + 1}, {"text", m.items[i].text}, {"color", m.items[i].color}};
    if (const auto& help = m.items[i].help; help && !help->empty()) item["help"] = *help;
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

// ---------------------------------------------------------------- dumps

json dump_comm(const HostCore& core) {
  return comm_record(read_view_model(core, kViewComm).comm);
}

json dump_mol(const HostCore& core, std::uint32_t hdr_addr, bool with_atoms) {
  return mol_record(read_mol_view(core, hdr_addr, with_atoms));
}

json dump_mols(const HostCore& core) {
  return mols_record(read_view_model(core, kViewMols).mols);
}

json dump_screen(const HostCore& core) {
  return screen_record(read_view_model(core, kViewScreen | kViewSegments).screen);
}

json dump_menu(const HostCore& core) {
  return menu_record(read_view_model(core, kViewMenu).menu);
}

json dump_profile(const HostCore& core) {
  return profile_record(read_view_model(core, kViewProfile).profile);
}

json dump_segment(const Segment& seg) {
  const SEG_RECORD* r = FarPtr<SEG_RECORD>(seg.record).get();
  return json{{"seg", seg.number},
              {"window", std::int16_t{r->window}},
              {"points", std::int32_t{r->npoints}},
              {"vectors", std::int32_t{r->nvectors}},
              {"labels", std::int32_t{r->nlabels}},
              {"markers", std::int32_t{r->nmarkers}},
              {"translation",
               {std::int16_t{r->view.word[18]}, std::int16_t{r->view.word[19]},
                std::int16_t{r->view.word[20]}}}};
}

json dump_drawing(const HostCore& core, std::int16_t n) {
  const Segment* seg = core.displays().segment(n);
  if (!seg) return json{{"seg", n}, {"error", "no such segment"}};
  const SEG_RECORD* r = FarPtr<SEG_RECORD>(seg->record).get();
  const VIEW_XFORM view = r->view;
  json rot = json::array(), shift = json::array();
  for (int k = 0; k < 9; ++k) rot.push_back(view_term(view, k));
  for (int k = 18; k < 21; ++k) shift.push_back(view.word[k]);
  json points = json::array(), vectors = json::array(), labels = json::array(),
       markers = json::array();
  for_each_record(r->points, r->npoints, [&](std::int64_t, FarPtr<DSP_REC> rec) {
    const DSP_REC p = *rec;
    points.push_back({p.dsp_x, p.dsp_y, p.dsp_z});
  });
  for_each_record(r->vectors, r->nvectors, [&](std::int64_t, FarPtr<VEC_ENTRY> rec) {
    const VEC_ENTRY e = *rec;
    vectors.push_back({e.code, std::int32_t{e.point}});
  });
  for_each_record(r->labels, r->nlabels, [&](std::int64_t, FarPtr<LABEL_REC> rec) {
    const LABEL_REC l = *rec;
    labels.push_back({std::int32_t{l.point}, text_at(core, l.text.addr), l.color});
  });
  for_each_record(r->markers, r->nmarkers, [&](std::int64_t, FarPtr<MARKER_REC> rec) {
    const MARKER_REC m = *rec;
    markers.push_back(
        {std::int32_t{m.point}, std::string(1, static_cast<char>(m.character)), m.color});
  });
  return json{{"seg", n},         {"window", std::int16_t{r->window}},
              {"rotation", rot},  {"translation", shift},
              {"points", points}, {"vectors", vectors},
              {"labels", labels}, {"markers", markers}};
}

json dump_labels(const HostCore& core, std::uint32_t hdr_addr) {
  const MOL_HDR* h = FarPtr<MOL_HDR>(hdr_addr).get();
  json labels = json::array(), markers = json::array();
  if (!h) return json{{"ev", "labels"}, {"error", "no such molecule"}};
  json rec{{"ev", "labels"}, {"mol", h->id}, {"seg", h->seg}};
  if (const Segment* seg = core.displays().segment(h->seg)) {
    const SEG_RECORD* r = FarPtr<SEG_RECORD>(seg->record).get();
    for_each_record(r->labels, r->nlabels, [&](std::int64_t, FarPtr<LABEL_REC> entry) {
      const LABEL_REC l = *entry;
      labels.push_back(json{{"point", std::int32_t{l.point}},
                            {"text", text_at(core, l.text.addr)},
                            {"color", std::uint8_t{l.color}}});
    });
    for_each_record(r->markers, r->nmarkers, [&](std::int64_t, FarPtr<MARKER_REC> entry) {
      const MARKER_REC m = *entry;
      markers.push_back(json{{"point", std::int32_t{m.point}},
                             {"char", std::string(1, static_cast<char>(m.character))},
                             {"color", std::uint8_t{m.color}}});
    });
  }
  rec["labels"] = labels;
  rec["markers"] = markers;
  return rec;
}

}  // namespace molwb
