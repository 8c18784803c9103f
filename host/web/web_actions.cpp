// The page's actions ({"do": "menu", "item": 2}, ...): each is checked here (the
// fields it needs, a window and a segment that exist, a file inside the data folder)
// and carried out by the user's driver; the reply is what the page shows.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "host/core/files/cif2cry.h"
#include "host/core/files/config_file.h"
#include "host/core/files/format_table.h"
#include "host/core/host_error.h"
#include "host/core/memory/mol_table.h"
#include "host/core/views/dumps.h"
#include "host/web/replies.h"
#include "host/web/request_checks.h"
#include "host/web/web_host.h"
#include "lib/block_chain.h"
#include "lib/fold_case.h"

namespace molwb::web {

namespace fs = std::filesystem;

namespace {

// A missing window means 1, the main one; the page may give the number or the name, and 0 stands
// for whatever is neither, so callers must refuse 0 before using the result.
int window_of(const json& a) {
  const json w = a.value("window", json(1));
  if (w.is_number_integer()) return w.get<int>() == 1 || w.get<int>() == 2 ? w.get<int>() : 0;
  if (w.is_string()) return w == "main" ? 1 : w == "small" ? 2 : 0;
  return 0;
}

// An event the waiting module's mask does not take (taken false) is no fault of the
// page's.
json event_reply(bool taken) {
  return taken ? ok() : json{{"ok", true}, {"dropped", true}};
}

}  // namespace

json WebHost::apply(const json& a) {
  const std::string what = a.value("do", "");
  // The driver's refusals (HostError) are the page's refusals, replied by the action loop.
  if (what == "start") {
    // A crystal opened on a window goes to that window.
    const std::string where = a.value("window", "");
    crystal_window_ = where == "main" ? 1 : where == "small" ? 2 : 0;
    driver_->start(a.value("module", ""));
    return ok();
  }
  if (what == "menu") {
    if (!a.contains("item") || !a["item"].is_number_integer()) return refused("expected an item");
    const int k = a["item"].get<int>();
    driver_->check_menu_item(k);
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
    driver_->line(a["text"].get<std::string>());
    return ok();
  }
  if (what == "eof") {
    driver_->line(std::nullopt);
    return ok();
  }
  if (what == "stop") {
    driver_->stop();
    return ok();
  }
  if (what == "ack") return ok();  // a pause that has already ended
  if (what == "load") return load(a);
  if (what == "smiles") return smiles(a);
  if (what == "undo") {
    return driver_->undo() ? ok() : refused("nothing to undo");
  }
  if (what == "redo") {
    return driver_->redo() ? ok() : refused("nothing to redo");
  }
  if (what == "configure") return configure(a);
  if (what == "rotate") return rotate(a);
  if (what == "zoom") return zoom(a);
  return refused("unknown action " + what);
}

// Answers one task while a module is running, on the host thread from inside the driver's hook.
// Only jobs marked while_busy, stop, ack, rotate and zoom go through; the rest are refused at once
// rather than left queued until the module waits. Returns false once a stop has been requested.
bool WebHost::apply_busy(Task& task) {
  const json& a = task.action;
  // A job has no action to read, so its name stays empty; one without while_busy then falls
  // through to the busy refusal at the end.
  const std::string what = task.job ? "" : a.value("do", "");
  json reply;
  if (task.job && task.while_busy) {
    try {
      reply = task.job();
    } catch (const std::exception& e) {
      reply = refused(e.what());
    }
  } else if (what == "stop") {
    // This only leaves the request with the driver; the module is told when hook next returns
    // false.
    driver_->request_stop();
    reply = ok();
  } else if (what == "ack") {
    // Read by the loop in pause_wait, which clears it when a pause begins, so an acknowledgement
    // from before does not cut the next pause short.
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
  // The thread that queued the task is blocked in submit until this is set, so each branch above
  // has to leave a reply, and the calls that may throw are caught.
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
    const auto& shown = core_->displays().window_segments(ev.window);
    auto it = core_->displays().segments().find(ev.seg);
    if (!shown.count(ev.seg) || it == core_->displays().segments().end())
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
  driver_->ready_for_command();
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
  LoadedMolecules loaded;
  try {
    loaded = driver_->load(path->string(), file, window);
  } catch (const HostError& e) {
    return refused(e.what());
  }
  for (int id : loaded.ids) {  // a crystal's id taken again
    cells_.erase(id);
    host_cells_.erase(id);
    cell_labels_.erase(id);
    cell_anchors_.erase(id);
    cell_tracks_.erase(id);
    cell_places_.erase(id);
  }
  return json{{"ok", true}, {"id", loaded.ids.front()}, {"ids", loaded.ids}};
}

// A SMILES typed on the page, read into 3D as `load smiles:...` reads it.
json WebHost::smiles(const json& a) {
  driver_->ready_for_command();
  const std::string text = a.value("smiles", "");
  const std::string where = a.value("window", "main");
  const int window = where == "main" ? 1 : where == "small" ? 2 : 0;
  if (!window && where != "none") return refused("expected window main, small or none");
  if (text.empty() || text.find_first_of("\r\n") != std::string::npos)
    return refused("expected one line of SMILES");
  LoadedMolecules loaded;
  try {
    loaded = driver_->load("smiles:" + text, "smiles:" + text, window);
  } catch (const HostError& e) {
    return refused(e.what());
  }
  if (loaded.ids.empty()) return refused("no molecule read from the SMILES " + text);
  return json{{"ok", true}, {"id", loaded.ids.front()}, {"ids", loaded.ids}};
}

json WebHost::configure(const json& a) {
  if (a.contains("fragpath") && a["fragpath"].is_string())
    core_->config().frag_path = a["fragpath"];
  if (a.contains("molpath") && a["molpath"].is_string()) core_->config().mol_path = a["molpath"];
  write_config(opts_.config_file, core_->config());
  transcript_->record(json{{"ev", "configure"},
                           {"fragpath", core_->config().frag_path},
                           {"molpath", core_->config().mol_path}});
  return ok();
}

// A drag across the screen turns about the screen's y axis, a drag down it about the
// x axis, both about the window's centre.
json WebHost::rotate(const json& a) {
  const int window = window_of(a);
  if (!window) return refused("expected window 1 (main) or 2 (small)");
  // A reset ignores any angles sent with it; without one, a missing angle counts as 0.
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
  // Written as a negated comparison so that a NaN would be refused along with zero and negative
  // factors.
  if (!f.is_number() || !(f.get<double>() > 0)) return refused("expected a factor above 0");
  return json{{"ok", true}, {"zoom", driver_->views().zoom_by(window, f.get<double>())}};
}

json WebHost::save_copy(int mol, const std::string& format) {
  const std::optional<MoleculeFormat> row = format_named(format);
  if (!row || !savable(*row)) return refused("format takes " + word_list(names_where(savable)));
  Task task;
  task.job = [this, mol, format]() -> json {
    if (driver_->module()) return refused(driver_->module()->name() + " is still running");
    if (!find_mol(core_->memory(), core_->comm(), "#" + std::to_string(mol)))
      return refused("no molecule " + std::to_string(mol));
    std::string name;
    for (const MolView& v : read_view_model(*core_, kViewMols).mols)
      if (v.id == mol) name = safe_upload_name(v.name);
    if (name.empty()) name = "molecule" + std::to_string(mol);
    name += "." + format;
    // Each download its own file, as two tabs may ask at once.
    static std::atomic<unsigned> serial{0};
    const fs::path file = scratch_dir_ / ("save-" + std::to_string(++serial) + "." + format);
    try {
      driver_->save(driver_->molecule_to_save("#" + std::to_string(mol)), file.string());
    } catch (const HostError& e) {
      return refused(e.what());
    }
    return json{{"ok", true}, {"path", file.string()}, {"name", name}};
  };
  return submit(std::move(task));
}

namespace {

// A coordinate as the host keeps it (a float), written with the fewest digits that
// give it back: 0.3895, not 0.38949999213218689.
double shortest(float v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::strtod(std::string(buf, r.ptr).c_str(), nullptr);
}

}  // namespace

json WebHost::coordinates(int mol) {
  Task task;
  task.while_busy = true;
  task.job = [this, mol]() -> json {
    const std::optional<std::uint32_t> hdr =
        find_mol(core_->memory(), core_->comm(), "#" + std::to_string(mol));
    if (!hdr) return refused("no molecule " + std::to_string(mol));
    const json rec = dump_mol(*core_, *hdr, true);
    json atoms = json::array();
    for (const json& a : rec.at("atoms"))
      atoms.push_back({shortest(a.at("x").get<float>()), shortest(a.at("y").get<float>()),
                       shortest(a.at("z").get<float>())});
    return json{{"ok", true}, {"id", mol}, {"atoms", std::move(atoms)}};
  };
  return submit(std::move(task));
}

namespace {

// The crystal module lists the crystal files of the molecule path that have DOS names:
// at most 8 characters before the extension, in upper case.
std::string crystal_file_name(const fs::path& file) {
  // Characters other than letters, digits, "_" and "-" are dropped before the eight are counted:
  // "my crystal-01.cif" becomes "MYCRYSTA.CRY". A stem with none left becomes "UPLOAD".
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
  const std::optional<MoleculeFormat> format = uploadable_format(name);
  if (!format)
    return refused(
        name + " is not a file the workbench reads: " + word_list(extensions_where(uploadable)));
  // A crystal file the crystal module reads as it is: checked, and named as it lists them.
  const bool crystal_file = format->crystal && format->converted_to.empty();
  if (crystal_file) {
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
  if (!format->crystal) return reply;
  if (crystal_file) {
    reply["crystal"] = reply["file"];
  } else {
    // A CIF becomes the crystal file of its whole cell.
    const fs::path cry = upload_dir_ / crystal_file_name(file);
    try {
      cif_to_cry(file, cry, true);
    } catch (const HostError& e) {
      reply["crystal_error"] = e.what();
      return reply;
    }
    reply["crystal"] = "uploads/" + cry.filename().string();
  }
  Task task;
  task.while_busy = true;
  task.job = [this]() -> json {
    core_->config().mol_path = upload_dir_.string();
    transcript_->record(json{{"ev", "configure"},
                             {"fragpath", core_->config().frag_path},
                             {"molpath", core_->config().mol_path}});
    return ok();
  };
  submit(std::move(task));
  reply["molpath"] = upload_dir_.string();
  return reply;
}

}  // namespace molwb::web
