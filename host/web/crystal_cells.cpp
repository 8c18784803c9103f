// The crystals' cells on the page: the check of an uploaded crystal file, the cell
// constants of the file the crystal module's menu chose, and where each crystal's cell
// goes as its atoms move (kept in DIR/cells.json across restarts).
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "host/core/memory/mol_table.h"
#include "host/core/views/view_model.h"
#include "host/web/web_host.h"
#include "lib/block_chain.h"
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

// The crystal module's menu lists the crystal files of the molecule path by their
// stems: the file chosen gives the cell of the molecules it makes next.
void WebHost::watch_crystal_menu(int item) {
  const ModuleProcess* m = driver_->module();
  if (!m || m->name() != "crystal") return;
  const HostMenu* menu = core_->menus().shown();
  if (!menu || item < 1 || item > static_cast<int>(menu->items.size())) return;
  const std::string stem = menu->items[static_cast<std::size_t>(item) - 1].text;
  crystal_cell_.reset();
  mols_before_.clear();
  const auto hit = find_folded(core_->config().mol_path, stem + ".CRY", [](const std::string& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
  });
  if (!hit) return;
  crystal_cell_ = read_cell(fs::path(core_->config().mol_path) / *hit);
  for (const MolView& v : read_view_model(*core_, kViewMols).mols) mols_before_.push_back(v.id);
}

void WebHost::note_crystal_cells() {
  if (!crystal_cell_) return;
  bool added = false;
  for (const MolView& v : read_view_model(*core_, kViewMols).mols)
    if (std::find(mols_before_.begin(), mols_before_.end(), v.id) == mols_before_.end()) {
      cells_[v.id] = *crystal_cell_;
      const std::vector<Point> points = crystal_points(v.id);
      if (!points.empty())
        cell_anchors_[v.id] = points[0];
      else
        cell_anchors_.erase(v.id);
      cell_tracks_[v.id] = track_made(points);
      cell_places_.erase(v.id);
      mols_before_.push_back(v.id);
      added = true;
    }
  if (!driver_->module()) crystal_cell_.reset();
  if (added) save_cells();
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
