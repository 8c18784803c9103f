// The saved state (see saved_state.h).
#include "host/core/memory/saved_state.h"

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>

#include "host/core/host_error.h"
#include "lib/display_records.h"
#include "lib/host_requests.h"
#include "lib/molstore.h"

namespace molwb {

namespace {

namespace fs = std::filesystem;

// The report log is history; a restarted host shows its latest lines.
constexpr std::size_t kReportsKept = 200;

// A module of the host that went down may still wait on its channel: it is ended,
// if the process of that id is still a program of the module directory.
void end_orphan(std::int32_t pid, const std::string& module_dir) {
  if (pid <= 0 || module_dir.empty()) return;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec || !fs::equivalent(exe.parent_path(), module_dir, ec) || ec) return;
  kill(pid, SIGKILL);
}

}  // namespace

namespace {

// What nlohmann's dump writes for one part: its keys and values without the braces
// around them. Bytes that are not UTF-8 (a character a later text split in two) are
// written as U+FFFD: the state is saved, never refused.
std::string members_text(const json& members) {
  std::string t = members.dump(-1, ' ', false, json::error_handler_t::replace);
  return t.size() > 2 ? t.substr(1, t.size() - 2) : std::string();
}

// A string as JSON: printable ASCII as it is, anything else through nlohmann's writer.
void append_json_string(std::string& out, const std::string& s) {
  const bool plain = std::all_of(
      s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
  if (plain) {
    out += '"';
    out += s;
    out += '"';
  } else {
    out += json(s).dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

// menu_state(m) as text, written directly: a menu may hold many thousand items.
std::string menu_text(const HostMenu& m) {
  std::string out = "{\"handle\":" + std::to_string(m.handle) +
                    ",\"header\":" + std::to_string(m.header) + ",\"items\":[";
  out.reserve(out.size() + m.items.size() * (24 + (m.items.empty() ? 0 : m.items[0].text.size())));
  for (std::size_t k = 0; k < m.items.size(); ++k) {
    const HostMenu::Item& item = m.items[k];
    if (k) out += ',';
    out += '[';
    append_json_string(out, item.text);
    out += ',' + std::to_string(item.color) + ',';
    append_json_string(out, item.help);
    out += ',' + std::to_string(item.own_help) + ',' + std::to_string(item.own_text) + ']';
  }
  out += "],\"blocks\":[";
  for (std::size_t k = 0; k < m.item_blocks.size(); ++k) {
    if (k) out += ',';
    out += std::to_string(m.item_blocks[k]);
  }
  return out + "]}";
}

// displays_state(d) as members text, written directly: a LOAD makes a segment a molecule
// loaded.
std::string displays_text(const Displays& d) {
  std::string out;
  out.reserve(32 + d.segments().size() * 24);
  auto numbers = [&out](const std::set<std::int16_t>& set) {
    out += '[';
    bool first = true;
    for (std::int16_t n : set) {
      if (!first) out += ',';
      first = false;
      out += std::to_string(n);
    }
    out += ']';
  };
  out += "\"segments\":[";
  bool first = true;
  for (const auto& [n, seg] : d.segments()) {
    if (!first) out += ',';
    first = false;
    out += '[' + std::to_string(n) + ',' + std::to_string(seg.record) + ']';
  }
  out += "],\"main\":";
  numbers(d.window_segments(1));
  out += ",\"small\":";
  numbers(d.window_segments(2));
  out += ",\"cur_seg\":" + std::to_string(d.current()) +
         ",\"next_seg\":" + std::to_string(d.next_number()) + ",\"numbers\":";
  numbers(d.numbers_in_use());
  return out;
}

}  // namespace

json displays_state(const Displays& displays) {
  const Displays::Table table = displays.table();
  json segs = json::array();
  for (const auto& [n, seg] : table.segments) segs.push_back({n, seg.record});
  return json{{"segments", segs},         {"main", table.main},     {"small", table.small},
              {"cur_seg", table.current}, {"next_seg", table.next}, {"numbers", table.numbers}};
}

json menu_state(const HostMenu& m) {
  json items = json::array();
  for (const auto& item : m.items)
    items.push_back({item.text, item.color, item.help, item.own_help, item.own_text});
  return json{
      {"handle", m.handle}, {"header", m.header}, {"items", items}, {"blocks", m.item_blocks}};
}

json others_state(const SavedParts& parts, bool for_file) {
  const MessageArea& messages = parts.messages;
  json lines = json::array();
  for (const auto& l : messages.lines()) lines.push_back(l);
  json st{{"programs", parts.programs.programs()},
          {"lines", lines},
          {"last_report", messages.last_report()}};
  if (!parts.profile.points.empty()) {
    json points = json::array();
    for (const auto& [x, y] : parts.profile.points) points.push_back({x, y});
    st["profile"] = json{{"title", parts.profile.title},
                         {"x_label", parts.profile.x_label},
                         {"y_label", parts.profile.y_label},
                         {"points", points}};
  }
  if (!for_file) return st;
  const std::vector<std::string>& reports = messages.reports();
  const std::size_t from = reports.size() > kReportsKept ? reports.size() - kReportsKept : 0;
  st["reports"] =
      std::vector<std::string>(reports.begin() + static_cast<long>(from), reports.end());
  st["frag_path"] = parts.config.frag_path;
  st["mol_path"] = parts.config.mol_path;
  st["group_dir"] = parts.config.group_dir;
  json runs = json::array();
  for (const RunAreas& r : parts.runs.all())
    runs.push_back({r.block, r.data_area, r.pid, r.headers_before});
  st["runs"] = runs;
  st["tables"] = parts.table_blocks;
  return st;
}

json saved_state(const SavedParts& parts, bool for_file) {
  json st = displays_state(parts.displays);
  st.update(others_state(parts, for_file));
  json menus = json::array();
  for (const auto& [h, m] : parts.menus.all()) menus.push_back(menu_state(m));
  st["menus"] = std::move(menus);
  st["next_menu"] = parts.menus.next_handle();
  st["shown_menu"] = parts.menus.shown_handle();
  st["version"] = kSavedStateVersion;
  return st;
}

std::string SavedStateText::text(const SavedParts& parts, std::size_t limit) {
  if (dirty_ & kPartDisplays) displays_ = displays_text(parts.displays);
  if (dirty_ & kPartMenus) {
    menus_.clear();
    for (const auto& [h, m] : parts.menus.all()) menus_.emplace(h, menu_text(m));
  }
  if (dirty_ & kPartOthers) others_ = members_text(others_state(parts, true));
  dirty_ = 0;
  const std::string head = "{\"version\":" + std::to_string(kSavedStateVersion) + ",";
  auto tail = [&](std::int16_t shown) {
    return "],\"next_menu\":" + std::to_string(parts.menus.next_handle()) +
           ",\"shown_menu\":" + std::to_string(shown) + "," + others_ + "}";
  };
  std::size_t size = head.size() + displays_.size() + std::strlen(",\"menus\":[") +
                     tail(parts.menus.shown_handle()).size();
  for (const auto& [h, m] : menus_) size += m.size() + 1;
  // Menus are the one part without a bound: those the slot cannot hold are left out,
  // the largest first, so that all else is saved as it is now.
  left_out_.clear();
  if (size > limit) {
    std::vector<std::pair<std::size_t, std::int16_t>> by_size;
    for (const auto& [h, m] : menus_) by_size.push_back({m.size(), h});
    std::sort(by_size.begin(), by_size.end(), std::greater<>());
    for (const auto& [bytes, h] : by_size) {
      if (size <= limit) break;
      size -= bytes + 1;
      left_out_.push_back(h);
    }
    std::sort(left_out_.begin(), left_out_.end());
  }
  auto kept = [&](std::int16_t h) {
    return !std::binary_search(left_out_.begin(), left_out_.end(), h);
  };
  const std::int16_t shown = kept(parts.menus.shown_handle()) ? parts.menus.shown_handle() : 0;
  std::string out;
  out.reserve(size);
  out += head;
  out += displays_;
  out += ",\"menus\":[";
  bool first = true;
  for (const auto& [h, m] : menus_) {
    if (!kept(h)) continue;
    if (!first) out += ',';
    first = false;
    out += m;
  }
  out += tail(shown);
  return out;
}

namespace {

// A host writes its state's numbers as integers, but for the profile's points (floats):
// a number of the file that is neither would be converted past its type's range.
bool numbers_fit(const json& j, bool floats_allowed) {
  if (j.is_number_float()) {
    const double v = j.get<double>();
    return floats_allowed && std::isfinite(v) && std::fabs(v) <= std::numeric_limits<float>::max();
  }
  if (j.is_object()) {
    for (const auto& [key, e] : j.items())
      if (!numbers_fit(e, floats_allowed || key == "profile")) return false;
  } else if (j.is_array()) {
    for (const json& e : j)
      if (!numbers_fit(e, floats_allowed)) return false;
  }
  return true;
}

}  // namespace

void restore_saved_state(const SavedParts& parts, const json& st, bool from_file, HostMemory& mem,
                         COMM_AREA* comm, const std::string& module_dir) {
  if (from_file && !numbers_fit(st, false))
    throw HostError("a number of the saved state is not one a host writes");
  // Everything is read before anything changes: a bad record throws with the state
  // as it was.
  std::map<std::int16_t, Segment> segments;
  // A host cut short in the middle of removing a segment or releasing a menu leaves
  // the saved tables naming blocks already freed: those segments and menus are let go
  // (from the file only; an undo copy always matches its memory).
  std::vector<std::int16_t> lost_segments;
  std::vector<std::uint32_t> lost_records;
  for (const json& e : st.at("segments")) {
    const auto n = e.at(0).get<std::int16_t>();
    const auto rec = e.at(1).get<std::uint32_t>();
    const bool whole = mem.block_size(rec) >= sizeof(SEG_RECORD) &&
                       (!from_file || parts.displays.chains_live(rec));
    if (!whole && from_file) {
      lost_segments.push_back(n);
      if (mem.live(rec)) lost_records.push_back(rec);
      continue;
    }
    if (!whole) throw HostError("segment " + std::to_string(n) + " has no record");
    segments[n] = Segment{n, rec};
  }
  Menus::Table menus;
  for (const json& m : st.at("menus")) {
    HostMenu menu;
    menu.handle = m.at("handle").get<std::int16_t>();
    menu.header = m.at("header").get<std::uint32_t>();
    if (mem.block_size(menu.header) < sizeof(MENU_HDR) && !from_file)
      throw HostError("menu " + std::to_string(menu.handle) + " has no header");
    for (const json& it : m.at("items"))
      menu.items.push_back({it.at(0).get<std::string>(), it.at(1).get<std::int16_t>(),
                            it.at(2).get<std::string>(), it.at(3).get<std::uint32_t>(),
                            it.size() > 4 ? it.at(4).get<std::uint32_t>() : 0});
    if (m.contains("blocks")) {
      menu.item_blocks = m.at("blocks").get<std::vector<std::uint32_t>>();
    } else if (mem.block_size(menu.header) >= sizeof(MENU_HDR)) {
      // A file of an earlier host: the item blocks and texts as its chain has them.
      std::size_t k = 0;
      for (FarPtr<MENU_BLOCK> b = FarPtr<MENU_HDR>(menu.header)->items;
           mem.block_size(b.addr) >= sizeof(MENU_BLOCK) &&
           k * kItemsPerMenuBlock < menu.items.size();
           b = b->next, ++k) {
        menu.item_blocks.push_back(b.addr);
        for (std::size_t i = 0; i < kItemsPerMenuBlock; ++i)
          if (std::size_t j = k * kItemsPerMenuBlock + i; j < menu.items.size())
            if (std::uint32_t t = b->item[i].text.addr; mem.live(t)) menu.items[j].own_text = t;
      }
    }
    menus.menus[menu.handle] = std::move(menu);
  }
  auto small = st.at("small").get<std::set<std::int16_t>>();
  auto main = st.at("main").get<std::set<std::int16_t>>();
  auto numbers = st.at("numbers").get<std::set<std::int16_t>>();
  auto programs = st.at("programs").get<std::vector<std::string>>();
  const json& lines = st.at("lines");
  if (!lines.is_array() || lines.size() != MessageArea::kLines)
    throw HostError("the message area has no four lines");
  // A state of a host before profiles has none.
  ProfileView profile;
  if (const auto it = st.find("profile"); it != st.end()) {
    profile.title = it->at("title").get<std::string>();
    profile.x_label = it->at("x_label").get<std::string>();
    profile.y_label = it->at("y_label").get<std::string>();
    for (const json& xy : it->at("points"))
      profile.points.push_back({xy.at(0).get<float>(), xy.at(1).get<float>()});
    if (profile.points.size() > static_cast<std::size_t>(kProfileMaxPoints))
      throw HostError("the profile has too many points");
  }
  std::vector<std::string> reports;
  std::vector<RunAreas> runs;
  std::vector<std::uint32_t> tables;
  if (from_file) {
    reports = st.at("reports").get<std::vector<std::string>>();
    for (const json& r : st.at("runs")) {
      RunAreas run;
      run.block = r.at(0).get<std::uint32_t>();
      run.data_area = r.at(1).get<std::uint32_t>();
      run.pid = r.at(2).get<std::int32_t>();
      runs.push_back(run);
    }
    tables = st.at("tables").get<std::vector<std::uint32_t>>();
  }

  menus.next = st.at("next_menu").get<std::int16_t>();
  menus.shown = st.at("shown_menu").get<std::int16_t>();

  for (std::uint32_t rec : lost_records) mem.free(rec);
  for (std::int16_t n : lost_segments) {
    small.erase(n);
    main.erase(n);
    numbers.erase(n);
  }
  parts.displays.restore(Displays::Table{std::move(segments), std::move(main), std::move(small),
                                         std::move(numbers), st.at("next_seg").get<std::int16_t>(),
                                         st.at("cur_seg").get<std::int16_t>()});
  parts.programs.restore(std::move(programs));
  parts.menus.restore(std::move(menus));
  if (from_file) parts.menus.drop_broken();
  parts.profile = std::move(profile);
  MessageArea::Lines message_lines;
  for (std::size_t k = 0; k < message_lines.size(); ++k)
    message_lines[k] = lines[k].get<std::string>();
  parts.messages.restore(std::move(message_lines), st.at("last_report").get<std::string>());
  if (!from_file) return;
  parts.messages.restore_reports(std::move(reports));
  parts.config.frag_path = st.at("frag_path").get<std::string>();
  parts.config.mol_path = st.at("mol_path").get<std::string>();
  parts.config.group_dir = st.at("group_dir").get<std::string>();
  // The runs under way when the host went down have ended; their areas go, as at the
  // end of any run.
  for (const RunAreas& run : runs) {
    end_orphan(run.pid, module_dir);
    for (std::uint32_t a : {run.block, run.data_area})
      if (a) mem.free(a);
  }
  // The tables are read from the data folder again; molecules name types by number.
  for (std::uint32_t a : tables) mem.free(a);
  if (COMM_AREA* c = comm) {
    c->atom_types = {};
    c->n_atom_types = 0;
    c->geom_types = {};
    c->n_geom_types = 0;
    c->bond_table = {};
    c->label_table = {};
  }
}

}  // namespace molwb
