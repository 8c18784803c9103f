// The page's actions ({"do": "menu", "item": 2}, ...): each is checked here (the
// fields it needs, a window and a segment that exist, a file inside the data folder)
// and carried out by the session driver; the reply is what the page shows.
#include "host/core/config_file.h"
#include "host/web/replies.h"
#include "host/web/request_checks.h"
#include "host/web/web_host.h"

namespace molwb::web {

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
  const std::string what = a.value("do", "");
  json reply;
  if (what == "stop") {
    driver_->request_stop();
    reply = ok();
  } else if (what == "ack") {
    pause_acked_ = true;
    reply = ok();
  } else if (what == "rotate" || what == "zoom") {
    // The module is held between requests, so the host may write the view.
    reply = what == "rotate" ? rotate(a) : zoom(a);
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
  auto path = resolve_under(opts_.host.data_dir, file, true);
  if (!path) return refused("no file " + file + " in the data folder");
  LoadResult loaded;
  if (DriverReply r = driver_->load(path->string(), file, window, loaded); !r.ok)
    return refused(r.error);
  if (loaded.ids.empty()) return refused(loaded.error);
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

}  // namespace molwb::web
