// The page's actions ({"do": "menu", "item": 2}, ...): each is checked here (the
// fields it needs, a window and a segment that exist, a file inside the data folder)
// and carried out by the session driver; the reply is what the page shows.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/core/files/cif2cry.h"
#include "host/core/files/config_file.h"
#include "host/core/files/formats.h"
#include "host/core/views/dumps.h"
#include "host/web/replies.h"
#include "host/web/request_checks.h"
#include "host/web/web_host.h"
#include "lib/block_chain.h"
#include "lib/fold_case.h"

namespace molwb::web {

namespace fs = std::filesystem;

namespace {

int window_of(const json& a) {
  const json w = a.value("window", json(1));
  if (w.is_number_integer()) return w.get<int>() == 1 || w.get<int>() == 2 ? w.get<int>() : 0;
  if (w.is_string()) return w == "main" ? 1 : w == "small" ? 2 : 0;
  return 0;
}

// An event the waiting module's mask does not take is no fault of the page's.
json event_reply(const DriverReply& r) {
  if (r.ok && !r.took_effect) return json{{"ok", true}, {"dropped", true}};
  return reply_of(r);
}

}  // namespace

json WebHost::apply(const json& a) {
  const std::string what = a.value("do", "");
  if (what == "start") return reply_of(driver_->start(a.value("module", "")));
  if (what == "menu") {
    if (!a.contains("item") || !a["item"].is_number_integer()) return refused("expected an item");
    const int k = a["item"].get<int>();
    if (DriverReply r = driver_->check_menu_item(k); !r.ok) return refused(r.error);
    watch_crystal_menu(k);
    HostEvent ev;
    ev.kind = HostEvent::Menu;
    ev.item = static_cast<std::int16_t>(k);
    return event_reply(driver_->event(ev));
  }
  if (what == "pick" || what == "press") return pick(what, a);
  if (what == "hold" || what == "release") {
    HostEvent ev;
    ev.kind = HostEvent::Held;
    ev.held = what == "hold" ? 1 : 0;
    return event_reply(driver_->event(ev));
  }
  if (what == "line") {
    if (!a.contains("text") || !a["text"].is_string()) return refused("expected a text");
    return reply_of(driver_->line(a["text"].get<std::string>()));
  }
  if (what == "eof") return reply_of(driver_->line(std::nullopt));
  if (what == "stop") return reply_of(driver_->stop());
  if (what == "ack") return ok();  // a pause that has already ended
  if (what == "load") return load(a);
  if (what == "undo") {
    const DriverReply r = driver_->undo();
    return r.ok && !r.took_effect ? refused("nothing to undo") : reply_of(r);
  }
  if (what == "configure") return configure(a);
  if (what == "rotate") return rotate(a);
  if (what == "zoom") return zoom(a);
  return refused("unknown action " + what);
}

bool WebHost::apply_busy(Task& task) {
  const json& a = task.action;
  const std::string what = task.job ? "" : a.value("do", "");
  json reply;
  if (task.job && task.while_busy) {
    try {
      reply = task.job();
    } catch (const std::exception& e) {
      reply = refused(e.what());
    }
  } else if (what == "stop") {
    driver_->request_stop();
    reply = ok();
  } else if (what == "ack") {
    pause_acked_ = true;
    reply = ok();
  } else if (what == "rotate" || what == "zoom") {
    // The module is held between requests, so the host may write the view.
    try {
      reply = what == "rotate" ? rotate(a) : zoom(a);
    } catch (const std::exception& e) {
      reply = refused(e.what());
    }
  } else {
    const ModuleProcess* m = driver_->module();
    reply = refused((m ? m->name() : std::string("a module")) + " is busy");
  }
  task.reply.set_value(reply);
  return !driver_->stop_requested();
}

json WebHost::pick(const std::string& what, const json& a) {
  HostEvent ev;
  ev.kind = what == "press" ? HostEvent::Held : HostEvent::Pick;
  ev.window = static_cast<std::int16_t>(window_of(a));
  if (!ev.window) return refused("expected window 1 (main) or 2 (small)");
  ev.seg = static_cast<std::int16_t>(a.value("seg", 0));
  ev.point = a.value("point", 0);
  if (ev.seg != 0) {
    const auto& shown = core_->window_segments(ev.window);
    auto it = core_->segments().find(ev.seg);
    if (!shown.count(ev.seg) || it == core_->segments().end())
      return refused("segment " + std::to_string(ev.seg) + " is not shown in that window");
    const std::int32_t n = FarPtr<SEG_RECORD>(it->second.record)->npoints;
    if (ev.point < 0 || ev.point >= n) return refused("no such point");
  }
  if (what == "press") {
    ev.held = 1;
    ev.result = a.value("dir", "+") == "+" ? 1 : 0;
  }
  return event_reply(driver_->event(ev));
}

json WebHost::load(const json& a) {
  if (DriverReply r = driver_->ready_for_command(); !r.ok) return refused(r.error);
  const std::string file = a.value("file", "");
  const std::string where = a.value("window", "main");
  const int window = where == "main" ? 1 : where == "small" ? 2 : 0;
  if (!window && where != "none") return refused("expected window main, small or none");
  // "uploads/NAME" is a file the page uploaded, any other name one of the data folder.
  constexpr std::string_view kUploads = "uploads/";
  auto path = file.starts_with(kUploads)
                  ? resolve_under(upload_dir_, file.substr(kUploads.size()), false)
                  : resolve_under(opts_.host.data_dir, file, true);
  if (!path) return refused("no file " + file + " in the data or upload folder");
  LoadResult loaded;
  if (DriverReply r = driver_->load(path->string(), file, window, loaded); !r.ok)
    return refused(r.error);
  if (loaded.ids.empty()) return refused(loaded.error);
  for (int id : loaded.ids) {  // a crystal's id taken again
    cells_.erase(id);
    cell_anchors_.erase(id);
    cell_tracks_.erase(id);
    cell_places_.erase(id);
  }
  return json{{"ok", true}, {"id", loaded.ids.front()}, {"ids", loaded.ids}};
}

json WebHost::configure(const json& a) {
  if (a.contains("fragpath") && a["fragpath"].is_string()) core_->frag_path = a["fragpath"];
  if (a.contains("molpath") && a["molpath"].is_string()) core_->mol_path = a["molpath"];
  write_config(opts_.config_file, *core_);
  transcript_->record(
      json{{"ev", "configure"}, {"fragpath", core_->frag_path}, {"molpath", core_->mol_path}});
  return ok();
}

// A drag across the screen turns about the screen's y axis, a drag down it about the
// x axis, both about the window's centre.
json WebHost::rotate(const json& a) {
  const int window = window_of(a);
  if (!window) return refused("expected window 1 (main) or 2 (small)");
  if (a.value("reset", false))
    driver_->views().reset(window);
  else
    driver_->views().turn(window, drag_rotation(a.value("ax", 0.0), a.value("ay", 0.0)));
  return ok();
}

json WebHost::zoom(const json& a) {
  const int window = window_of(a);
  if (!window) return refused("expected window 1 (main) or 2 (small)");
  const json f = a.value("factor", json());
  if (!f.is_number() || !(f.get<double>() > 0)) return refused("expected a factor above 0");
  return json{{"ok", true}, {"zoom", driver_->views().zoom_by(window, f.get<double>())}};
}

json WebHost::save_copy(int mol, const std::string& format) {
  if (format != format_name(MolFormat::Frg) && !field_format_named(format))
    return refused("format takes sdf, mol2, pdb, xyz or frg");
  Task task;
  task.job = [this, mol, format]() -> json {
    if (driver_->module()) return refused(driver_->module()->name() + " is still running");
    const std::uint32_t hdr = core_->find_mol("#" + std::to_string(mol));
    if (!hdr) return refused("no molecule " + std::to_string(mol));
    std::string name;
    for (const MolView& v : core_->view_model(kViewMols).mols)
      if (v.id == mol) name = safe_upload_name(v.name);
    if (name.empty()) name = "molecule" + std::to_string(mol);
    name += "." + format;
    // Each download its own file, as two tabs may ask at once.
    static std::atomic<unsigned> serial{0};
    const fs::path file = scratch_dir_ / ("save-" + std::to_string(++serial) + "." + format);
    std::string error;
    if (DriverReply r = driver_->save("#" + std::to_string(mol), file.string(), &error); !r.ok)
      return refused(r.error);
    if (!error.empty()) return refused(error);
    return json{{"ok", true}, {"path", file.string()}, {"name", name}};
  };
  return submit(std::move(task));
}

namespace {

// The crystal module lists the crystal files of the molecule path that have DOS names:
// at most 8 characters before the extension, in upper case.
std::string crystal_file_name(const fs::path& file) {
  std::string stem;
  for (char c : upper_case(file.stem().string()))
    if (stem.size() < 8 && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'))
      stem += c;
  return (stem.empty() ? std::string("UPLOAD") : stem) + ".CRY";
}

}  // namespace

json WebHost::upload(const std::string& given, const std::string& body) {
  std::string name = safe_upload_name(given);
  if (name.empty()) return refused("expected a file name");
  if (!uploadable_name(name))
    return refused(name +
                   " is not a file the workbench reads: .FRG, .GRP, .SDF, .MOL, .MOL2, .PDB, "
                   ".XYZ, .CRY or .CIF");
  const std::string ext = upper_case(fs::path(name).extension().string());
  if (ext == ".CRY") {
    if (auto fault = crystal_fault(body)) return refused("not a crystal file: " + *fault);
    name = crystal_file_name(name);
  }
  const fs::path file = upload_dir_ / name;
  {
    // Written beside and renamed, so that a LOAD never reads half a file.
    static std::atomic<unsigned> serial{0};
    const fs::path part = upload_dir_ / ("." + name + "." + std::to_string(++serial) + ".part");
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    out.close();
    std::error_code ec;
    if (!out || (fs::rename(part, file, ec), ec)) {
      fs::remove(part, ec);
      return refused("cannot write " + file.string());
    }
  }
  json reply{{"ok", true}, {"file", "uploads/" + name}, {"bytes", body.size()}};
  if (ext != ".CIF" && ext != ".CRY") return reply;
  if (ext == ".CIF") {
    const fs::path cry = upload_dir_ / crystal_file_name(file);
    std::string error;
    if (!cif_to_cry(file, cry, true, error)) {
      reply["crystal_error"] = error;
      return reply;
    }
    reply["crystal"] = "uploads/" + cry.filename().string();
  } else {
    reply["crystal"] = reply["file"];
  }
  Task task;
  task.while_busy = true;
  task.job = [this]() -> json {
    core_->mol_path = upload_dir_.string();
    transcript_->record(
        json{{"ev", "configure"}, {"fragpath", core_->frag_path}, {"molpath", core_->mol_path}});
    return ok();
  };
  submit(std::move(task));
  reply["molpath"] = upload_dir_.string();
  return reply;
}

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
  const HostMenu* menu = core_->shown_menu();
  if (!menu || item < 1 || item > static_cast<int>(menu->items.size())) return;
  const std::string stem = menu->items[static_cast<std::size_t>(item) - 1].text;
  crystal_cell_.reset();
  mols_before_.clear();
  const auto hit = find_folded(core_->mol_path, stem + ".CRY", [](const std::string& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
  });
  if (!hit) return;
  crystal_cell_ = read_cell(fs::path(core_->mol_path) / *hit);
  for (const MolView& v : core_->view_model(kViewMols).mols) mols_before_.push_back(v.id);
}

void WebHost::note_crystal_cells() {
  if (!crystal_cell_) return;
  bool added = false;
  for (const MolView& v : core_->view_model(kViewMols).mols)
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
  const std::uint32_t hdr = core_->find_mol("#" + std::to_string(mol));
  if (!hdr) return points;
  const auto seg = core_->segments().find(FarPtr<MOL_HDR>(hdr)->seg);
  if (seg == core_->segments().end()) return points;
  for_each_atom_point(FarPtr<MOL_HDR>(hdr), FarPtr<SEG_RECORD>(seg->second.record),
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
