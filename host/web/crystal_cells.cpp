// The crystals' cells on the page: the check of an uploaded crystal file, the cell
// each crystal has in the host's cell records (its constants, space group and sites),
// and where each crystal's cell goes as its atoms move (kept in DIR/cells.json across
// restarts, where older hosts kept the cells themselves).
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "host/core/files/load.h"
#include "host/core/memory/mol_table.h"
#include "host/core/views/cell_dump.h"
#include "host/core/views/view_model.h"
#include "host/web/web_host.h"
#include "lib/block_chain.h"
#include "lib/display.h"
#include "lib/display_records.h"
#include "lib/fold_case.h"
#include "lib/molstore.h"

namespace molwb::web {

namespace fs = std::filesystem;

std::optional<std::string> crystal_fault(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  std::istringstream first(line);
  CellConstants c{};
  for (double& v : c)
    if (!(first >> v)) return "its first line holds no cell constants (a b c alpha beta gamma)";
  if (!(c[0] > 0 && c[1] > 0 && c[2] > 0)) return "its cell lengths are not all above 0";
  for (std::size_t k = 3; k < 6; ++k)
    if (!(c[k] > 0 && c[k] < 180)) return "its cell angles are not all between 0 and 180 degrees";
  int atoms = 0;
  for (int number = 2; std::getline(in, line); ++number) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::istringstream atom(line);
    std::string type;
    double f[3];
    if (!(atom >> type >> f[0] >> f[1] >> f[2]))
      return "line " + std::to_string(number) + " is no atom (a type, then x y z)";
    ++atoms;
  }
  if (atoms == 0) return "it holds no atoms";
  return std::nullopt;
}

std::optional<CellConstants> read_cell(const fs::path& cry) {
  std::ifstream in(cry);
  CellConstants c{};
  for (double& v : c)
    if (!(in >> v)) return std::nullopt;
  if (c[0] <= 0 || c[1] <= 0 || c[2] <= 0) return std::nullopt;
  return c;
}

namespace {

// The most atoms whose sites the page is told, for its hover.
constexpr int kLabelledAtoms = 4000;

}  // namespace

// What the page shows of a crystal beside its name and on hover: the space group, the
// title, and for each atom its site's label, occupancy and displacement.
json WebHost::cell_label(std::uint32_t hdr) const {
  const int natoms = FarPtr<MOL_HDR>(hdr)->natoms;
  const json c = dump_cell(core_->comm_addr(), hdr, natoms <= kLabelledAtoms);
  json label{{"space_group", c["space_group"]["symbol"]},
             {"number", c["space_group"]["number"]},
             {"title", c["title"]}};
  if (c.contains("sites") && !c["sites"].empty()) {
    json atoms = json::array();
    for (const json& a : c["atoms"]) {
      const int site = a["site"].get<int>();
      if (site < 1 || site > static_cast<int>(c["sites"].size())) {
        atoms.push_back(nullptr);
        continue;
      }
      const json& s = c["sites"][static_cast<std::size_t>(site - 1)];
      atoms.push_back(json::array({s["label"], s["occupancy"], s["uiso"]}));
    }
    label["atoms"] = std::move(atoms);
  }
  return label;
}

// The cells of the crystals the host keeps a cell record for (those the crystal module
// and the crystal tools made): the constants from the record, the cell going with the
// atoms the crystal was made with; a crystal the crystal module made goes to the window
// it was opened on.
void WebHost::note_crystal_cells() {
  bool added = false;
  const ModuleProcess* m = driver_->module();
  const bool importing = m && m->name() == "crystal";
  for (const MolView& v : read_view_model(*core_, kViewMols).mols) {
    const auto hdr = find_mol(core_->memory(), core_->comm(), "#" + std::to_string(v.id));
    const json c = hdr ? dump_cell(core_->comm_addr(), *hdr, false) : json();
    if (!c.is_object() || c["cell"].is_null()) {
      // While a module runs its molecules may be half changed: the host mends the
      // cells when the run ends, and only then is a cell known to be gone.
      if (!m && host_cells_.erase(v.id)) {  // the molecule that had it is gone, its id taken
        cells_.erase(v.id);
        cell_anchors_.erase(v.id);
        cell_tracks_.erase(v.id);
        cell_places_.erase(v.id);
        cell_labels_.erase(v.id);
        added = true;
      }
      continue;
    }
    cell_labels_[v.id] = cell_label(*hdr);
    const CellConstants k = c["cell"].get<CellConstants>();
    // Known already (a cells file keeps where the crystal was made): it goes on as it is.
    if (auto known = cells_.find(v.id); known != cells_.end() && known->second == k) {
      host_cells_.insert(v.id);
      continue;
    }
    const bool placing = importing && crystal_window_ && v.seg && !host_cells_.count(v.id);
    if (placing) {
      core_->displays().show(crystal_window_, static_cast<std::int16_t>(v.seg));
      FarPtr<MOL_HDR>(*hdr)->dsp_mode = static_cast<std::int16_t>(crystal_window_);
    }
    host_cells_.insert(v.id);
    cells_[v.id] = k;
    const std::vector<Point> points = crystal_points(v.id);
    if (!points.empty())
      cell_anchors_[v.id] = points[0];
    else
      cell_anchors_.erase(v.id);
    cell_tracks_[v.id] = track_made(points);
    cell_places_.erase(v.id);
    // Moved beside what the window shows after its track was made: the cell follows the
    // atoms as it does any rigid motion of them.
    if (placing) place_crystal_beside(v.id, *hdr);
    added = true;
  }
  if (!m) crystal_window_ = 0;
  if (added) save_cells();
}

// A crystal opened on a window that shows molecules is moved along x until its atoms'
// box starts kBesideGap past theirs, as LOAD places a file's molecules.
void WebHost::place_crystal_beside(int mol, std::uint32_t hdr_addr) {
  const auto& shown = core_->displays().window_segments(crystal_window_);
  int there_hi = 0, fresh_lo = 0;
  bool any_there = false, any_fresh = false;
  for (const MolView& u : read_view_model(*core_, kViewMols).mols) {
    if (u.id == mol || !u.seg || !shown.count(static_cast<std::int16_t>(u.seg))) continue;
    for (const Point& p : crystal_points(u.id)) {
      there_hi = any_there ? std::max(there_hi, p[0]) : p[0];
      any_there = true;
    }
  }
  for (const Point& p : crystal_points(mol)) {
    fresh_lo = any_fresh ? std::min(fresh_lo, p[0]) : p[0];
    any_fresh = true;
  }
  if (!any_there || !any_fresh) return;
  const float shift = static_cast<float>(there_hi - fresh_lo) / 400.0f + kBesideGap;
  if (shift <= 0) return;
  FarPtr<MOL_HDR> hdr(hdr_addr);
  const auto seg = core_->displays().segments().find(hdr->seg);
  if (seg == core_->displays().segments().end()) return;
  for_each_atom_point(hdr, FarPtr<SEG_RECORD>(seg->second.record),
                      [&](std::int16_t, FarPtr<ATOM_REC> a, FarPtr<DSP_REC> d) {
                        ATOM_REC* r = a.get();
                        if (!r || !d.get()) return;
                        r->x += shift;
                        set_point(d, *r);
                      });
}

std::vector<Point> WebHost::crystal_points(int mol) const {
  std::vector<Point> points;
  const auto hdr = find_mol(core_->memory(), core_->comm(), "#" + std::to_string(mol));
  if (!hdr) return points;
  const auto seg = core_->displays().segments().find(FarPtr<MOL_HDR>(*hdr)->seg);
  if (seg == core_->displays().segments().end()) return points;
  for_each_atom_point(FarPtr<MOL_HDR>(*hdr), FarPtr<SEG_RECORD>(seg->second.record),
                      [&](std::int16_t, FarPtr<ATOM_REC>, FarPtr<DSP_REC> p) {
                        if (const DSP_REC* d = p.get())
                          points.push_back({d->dsp_x, d->dsp_y, d->dsp_z});
                      });
  return points;
}

// Where the cell of crystal mol goes now, as the page's state gives it (see
// cell_places_); renumbered is set when which atom is which changed.
json WebHost::place_cell(int mol, bool* renumbered) {
  auto track = cell_tracks_.find(mol);
  if (track == cell_tracks_.end()) return json();
  const std::vector<Point> points = crystal_points(mol);
  auto kept = cell_places_.find(mol);
  if (kept != cell_places_.end() && points == track->second.last) return kept->second;
  if (follow(track->second, points)) *renumbered = true;
  json place;
  if (const std::optional<RigidMotion> m = fit_made(track->second, points)) {
    place = json::array();
    for (double v : m->r) place.push_back(v);
    for (double v : m->t) place.push_back(v);
  }
  cell_places_[mol] = place;
  return place;
}

// cells.json: each crystal's {"cell": [a, b, c, alpha, beta, gamma], "anchor": [x, y, z],
// "made": [x, y, z, ...], "made_of": [...]}; a file of older hosts holds the six
// constants alone or followed by the anchor, and its crystals' cells go by the anchor.
void WebHost::save_cells() const {
  if (opts_.cells_file.empty()) return;
  json kept = json::object();
  for (const auto& [id, c] : cells_) {
    json entry{{"cell", c}};
    if (auto a = cell_anchors_.find(id); a != cell_anchors_.end()) entry["anchor"] = a->second;
    if (auto t = cell_tracks_.find(id); t != cell_tracks_.end()) {
      json made = json::array();
      for (const Point& p : t->second.made)
        for (int v : p) made.push_back(v);
      entry["made"] = std::move(made);
      entry["made_of"] = t->second.made_of;
    }
    kept[std::to_string(id)] = std::move(entry);
  }
  const std::string part = opts_.cells_file + ".part";
  std::ofstream(part) << kept.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
  std::error_code ec;
  fs::rename(part, opts_.cells_file, ec);
}

namespace {

bool numbers(const json& a, std::size_t n) {
  return a.is_array() && a.size() == n &&
         std::all_of(a.begin(), a.end(), [](const json& v) { return v.is_number(); });
}

bool integers(const json& a) {
  return a.is_array() &&
         std::all_of(a.begin(), a.end(), [](const json& v) { return v.is_number_integer(); });
}

}  // namespace

void WebHost::read_cells() {
  if (opts_.cells_file.empty()) return;
  std::ifstream in(opts_.cells_file);
  const json kept = json::parse(in, nullptr, false);
  if (!kept.is_object()) return;
  for (const auto& [id, e] : kept.items()) {
    const int mol = std::atoi(id.c_str());
    json cell, anchor;
    if (e.is_array() && (e.size() == 6 || e.size() == 9) && numbers(e, e.size())) {
      cell = json(e.begin(), e.begin() + 6);
      if (e.size() == 9) anchor = json(e.begin() + 6, e.end());
    } else if (e.is_object()) {
      cell = e.value("cell", json());
      anchor = e.value("anchor", json());
    }
    if (!numbers(cell, 6)) continue;
    cells_[mol] = cell.get<CellConstants>();
    if (numbers(anchor, 3) && integers(anchor)) cell_anchors_[mol] = anchor.get<Point>();
    if (!e.is_object()) continue;
    const json made = e.value("made", json()), made_of = e.value("made_of", json());
    if (!integers(made) || made.size() % 3 || !integers(made_of)) continue;
    CellTrack t;
    for (std::size_t k = 0; k < made.size(); k += 3)
      t.made.push_back({made[k].get<int>(), made[k + 1].get<int>(), made[k + 2].get<int>()});
    for (const json& j : made_of) {
      const int v = j.get<int>();
      t.made_of.push_back(v >= 0 && static_cast<std::size_t>(v) < t.made.size() ? v : -1);
    }
    // The session file keeps the atoms as they were when the host ended.
    t.last = crystal_points(mol);
    if (t.last.size() != t.made_of.size()) t.made_of.resize(t.last.size(), -1);
    cell_tracks_[mol] = std::move(t);
  }
}

}  // namespace molwb::web
