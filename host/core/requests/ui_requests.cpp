// Requests of the user interface: the message area (8, 37, 38, 41), menus (11-14, 73,
// 95, 96), the program stack (15), the configuration's paths (58, 60), the profile
// (97), the requests that wait for the user (10, 70) and those this host answers with
// nothing (7, 18, 19, 59, 61).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/core/host_core.h"
#include "host/core/requests/request_table.h"
#include "host/core/views/dumps.h"

namespace molwb {

namespace {

void text(HostCore& core, RequestArgs& a) {  // the most frequent: a progress loop issues one a step
  const auto x = RequestArgs::load<std::int16_t>(a.slot[1]);
  const auto y = RequestArgs::load<std::int16_t>(a.slot[2]);
  auto t = x && y ? core.memory().text_view(a.slot[3], 4096) : std::nullopt;
  if (!t) return;
  core.messages().text(*x, *y, *t);
  core.transcript().text(*x, *y, *t);
}

void redraw(HostCore&, RequestArgs& a) {
  a.result16(0);
}

void nothing(HostCore&, RequestArgs&) {}

void clear_messages(HostCore& core, RequestArgs&) {
  core.messages().clear();
  core.transcript().record(json{{"ev", "clear"}});
}

void report(HostCore& core, RequestArgs&) {
  core.transcript().record(json{{"ev", "report"}, {"text", core.messages().report()}});
}

void pause(HostCore& core, RequestArgs&) {
  core.transcript().record(json{{"ev", "pause"}});
}

void menu_create(HostCore& core, RequestArgs& a) {
  a.result16(core.menus().create());
}

void menu_add(HostCore& core, RequestArgs& a) {
  const HostMemory& mem = core.memory();
  const std::uint32_t* s = a.slot;
  std::string item;  // a blank cell: no text, or one outside host memory
  if (const auto t = s[3] ? text_at(mem, s[3], 256) : std::nullopt) item = *t;
  a.result16(a.has16(1) && core.menus().add(a.arg16(1), a.arg16(2), item,
                                            s[5] && text_at(mem, s[5]) ? s[5] : 0)
                 ? 0
                 : 1);
}

void menu_show(HostCore& core, RequestArgs& a) {
  if (!core.menus().find(a.arg16(1))) {
    a.result16(1);
    return;
  }
  core.menus().show(a.arg16(1));
  core.transcript().record(dump_menu(core));
  a.result16(0);
}

void menu_release(HostCore& core, RequestArgs& a) {
  a.result16(a.has16(1) && core.menus().release(a.arg16(1)) ? 0 : 1);
}

void menu_load(HostCore& core, RequestArgs& a) {
  const auto name = text_at(core.memory(), a.slot[1], 256);
  if (!name) {
    a.result16(0);
    return;
  }
  const auto path = core.data_file(*name);
  if (!path) {
    core.transcript().record(json{{"ev", "error"}, {"message", "no menu file " + *name}});
    a.result16(0);
    return;
  }
  a.result16(core.menus().load_file(*path));
}

void menu_header(HostCore& core, RequestArgs& a) {
  const HostMenu* m = core.menus().find(a.arg16(1));
  a.slot[0] = m ? m->header : 0;
}

void menu_item(HostCore& core, RequestArgs& a) {
  a.slot[0] = core.menus().item_addr(a.slot[1], a.arg16(2, -1));
}

void run_program(HostCore& core, RequestArgs& a) {
  auto name = text_at(core.memory(), a.slot[1], 128);
  if (!name) return;
  core.programs().push(*name);
  core.transcript().record(json{{"ev", "run"}, {"program", *name}});
}

void copy_path(const std::string& path, RequestArgs& a) {
  std::uint32_t size = a.slot[kPathBufferSizeSlot];
  std::uint8_t* buf = size ? arena_bytes(a.slot[1], size) : nullptr;
  if (!buf) return;
  std::size_t n = std::min<std::size_t>(path.size(), size - 1);
  std::memcpy(buf, path.data(), n);
  buf[n] = '\0';
}

void mol_path(HostCore& core, RequestArgs& a) {
  copy_path(core.config().mol_path, a);
}

void frag_path(HostCore& core, RequestArgs& a) {
  copy_path(core.config().frag_path, a);
}

// Request 97's arguments as a profile; nullopt, with nothing changed, when they do not
// check out.
std::optional<ProfileView> read_profile(const HostMemory& mem, const std::uint32_t* s) {
  // The count comes by value; the points as float pairs wholly inside host memory.
  const auto n = static_cast<std::int32_t>(s[5]);
  if (n < 0 || n > kProfileMaxPoints) return std::nullopt;
  if (n == 0) return ProfileView{};
  const auto bytes = static_cast<std::uint32_t>(n) * 2 * sizeof(float);
  const std::uint8_t* xy = s[4] ? arena_bytes(s[4], bytes) : nullptr;
  if (!xy) return std::nullopt;
  ProfileView p;
  for (int k = 1; k <= 3; ++k) {
    const auto t = s[k] ? text_at(mem, s[k], kProfileMaxText + 1) : std::optional<std::string>("");
    if (!t || t->size() > kProfileMaxText) return std::nullopt;
    (k == 1 ? p.title : k == 2 ? p.x_label : p.y_label) = *t;
  }
  static_assert(sizeof(p.points[0]) == 2 * sizeof(float));
  p.points.resize(static_cast<std::size_t>(n));
  std::memcpy(p.points.data(), xy, bytes);
  for (const auto& [x, y] : p.points)
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;  // JSON has no NaN
  return p;
}

void set_profile(HostCore& core, RequestArgs& a) {
  if (auto p = read_profile(core.memory(), a.slot)) {
    core.profile() = std::move(*p);
    a.result16(static_cast<std::int16_t>(core.profile().points.size()));
  } else {
    a.result16(-1);
    core.transcript().record(json{{"ev", "error"}, {"message", "profile refused"}});
  }
}

}  // namespace

void add_ui_requests(RequestTable& t) {
  constexpr RequestKind kTables = RequestKind::ChangesTables;
  constexpr RequestKind kFills = RequestKind::FillsMenus;
  t.add(RQ_REDRAW, redraw);
  t.add(RQ_TEXT, text);
  t.add(RQ_WAIT_EVENT, nullptr, RequestKind::WaitsForEvent);
  t.add(RQ_MENU_CREATE, menu_create, kFills);
  t.add(RQ_MENU_ADD, menu_add, kFills);
  t.add(RQ_MENU_SHOW, menu_show, RequestKind::ChangesMenus);
  // The release frees blocks the last saved state names: saved at once, before another
  // allocation can take them.
  t.add(RQ_MENU_RELEASE, menu_release, RequestKind::ChangesMenus);
  t.add(RQ_RUN_PROGRAM, run_program, kTables);
  t.add(RQ_FRAGMENT_SHOWN, nothing);
  t.add(RQ_MAIN_EDIT, nothing);
  t.add(RQ_MSG_CLEAR, clear_messages);
  t.add(RQ_REPORT, report);
  t.add(RQ_PAUSE, pause);
  t.add(RQ_GET_MOL_PATH, mol_path);
  t.add(RQ_MOL_PATH_VALUE, nothing);
  t.add(RQ_GET_FRAG_PATH, frag_path);
  t.add(RQ_FRAG_PATH_VALUE, nothing);
  t.add(RQ_READ_LINE, nullptr, RequestKind::WaitsForLine);
  t.add(RQ_MENU_LOAD, menu_load, kFills);
  t.add(RQ_MENU_HEADER, menu_header);
  t.add(RQ_MENU_ITEM, menu_item);
  t.add(RQ_SET_PROFILE, set_profile, kTables);
}

}  // namespace molwb
