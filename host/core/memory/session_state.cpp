// The host's own state beside host memory: the segments, windows, menus, program
// stack and message lines that HostCore keeps in C++. It is written to the session
// file after every change of its tables (so a restarted host finds them again) and
// copied, with host memory, for undo of the last command.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "host/core/host_core.h"
#include "host/core/memory/mass_numbers.h"
#include "host/core/modules/scratch_molecules.h"
#include "lib/display_records.h"
#include "lib/host_requests.h"
#include "lib/molstore.h"

namespace molwb {

namespace {

namespace fs = std::filesystem;

constexpr int kStateVersion = 1;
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

json HostCore::state_record(bool for_file) const {
  json segs = json::array();
  for (const auto& [n, seg] : segments_) segs.push_back({n, seg.record});
  const Menus::Table menu_table = menus_.table();
  json menus = json::array();
  for (const auto& [h, m] : menu_table.menus) {
    json items = json::array();
    for (const auto& item : m.items)
      items.push_back({item.text, item.color, item.help, item.own_help, item.own_text});
    menus.push_back(
        json{{"handle", h}, {"header", m.header}, {"items", items}, {"blocks", m.item_blocks}});
  }
  json lines = json::array();
  for (const auto& l : messages_.lines()) lines.push_back(l);
  json st{{"version", kStateVersion},
          {"segments", segs},
          {"main", windows_[1]},
          {"small", windows_[0]},
          {"cur_seg", cur_seg_},
          {"next_seg", next_seg_},
          {"numbers", numbers_in_use_},
          {"menus", menus},
          {"next_menu", menu_table.next},
          {"shown_menu", menu_table.shown},
          {"programs", programs_.programs()},
          {"lines", lines},
          {"last_report", messages_.last_report()}};
  if (!profile_.points.empty()) {
    json p = profile_record(profile_);
    p.erase("ev");
    st["profile"] = std::move(p);
  }
  if (!for_file) return st;
  const std::vector<std::string>& reports = messages_.reports();
  const std::size_t from = reports.size() > kReportsKept ? reports.size() - kReportsKept : 0;
  st["reports"] =
      std::vector<std::string>(reports.begin() + static_cast<long>(from), reports.end());
  st["frag_path"] = frag_path;
  st["mol_path"] = mol_path;
  st["group_dir"] = group_dir;
  json runs = json::array();
  for (const RunAreas& r : runs_) runs.push_back({r.block, r.data_area, r.pid, r.headers_before});
  st["runs"] = runs;
  st["tables"] = table_blocks_;
  return st;
}

void HostCore::restore_state(const json& st, bool from_file) {
  // Everything is read before anything changes: a bad record throws with the state
  // as it was.
  std::map<std::int16_t, Segment> segments;
  std::map<std::uint32_t, std::int16_t> of_record;
  // A host cut short in the middle of removing a segment or releasing a menu leaves
  // the saved tables naming blocks already freed: those segments and menus are let go
  // (from the file only; an undo copy always matches its memory).
  std::vector<std::int16_t> lost_segments;
  std::vector<std::uint32_t> lost_records;
  for (const json& e : st.at("segments")) {
    const auto n = e.at(0).get<std::int16_t>();
    const auto rec = e.at(1).get<std::uint32_t>();
    const bool whole =
        mem_->block_size(rec) >= sizeof(SEG_RECORD) && (!from_file || segment_chains_live(rec));
    if (!whole && from_file) {
      lost_segments.push_back(n);
      if (mem_->live(rec)) lost_records.push_back(rec);
      continue;
    }
    if (!whole) throw std::runtime_error("segment " + std::to_string(n) + " has no record");
    segments[n] = Segment{n, rec};
    of_record[rec] = n;
  }
  Menus::Table menus;
  for (const json& m : st.at("menus")) {
    HostMenu menu;
    menu.handle = m.at("handle").get<std::int16_t>();
    menu.header = m.at("header").get<std::uint32_t>();
    if (mem_->block_size(menu.header) < sizeof(MENU_HDR) && !from_file)
      throw std::runtime_error("menu " + std::to_string(menu.handle) + " has no header");
    for (const json& it : m.at("items"))
      menu.items.push_back({it.at(0).get<std::string>(), it.at(1).get<std::int16_t>(),
                            it.at(2).get<std::string>(), it.at(3).get<std::uint32_t>(),
                            it.size() > 4 ? it.at(4).get<std::uint32_t>() : 0});
    if (m.contains("blocks")) {
      menu.item_blocks = m.at("blocks").get<std::vector<std::uint32_t>>();
    } else if (mem_->block_size(menu.header) >= sizeof(MENU_HDR)) {
      // A file of an earlier host: the item blocks and texts as its chain has them.
      std::size_t k = 0;
      for (FarPtr<MENU_BLOCK> b = FarPtr<MENU_HDR>(menu.header)->items;
           mem_->block_size(b.addr) >= sizeof(MENU_BLOCK) &&
           k * kItemsPerMenuBlock < menu.items.size();
           b = b->next, ++k) {
        menu.item_blocks.push_back(b.addr);
        for (std::size_t i = 0; i < kItemsPerMenuBlock; ++i)
          if (std::size_t j = k * kItemsPerMenuBlock + i; j < menu.items.size())
            if (std::uint32_t t = b->item[i].text.addr; mem_->live(t)) menu.items[j].own_text = t;
      }
    }
    menus.menus[menu.handle] = std::move(menu);
  }
  auto small = st.at("small").get<std::set<std::int16_t>>();
  auto main = st.at("main").get<std::set<std::int16_t>>();
  auto numbers = st.at("numbers").get<std::set<std::int16_t>>();
  auto programs = st.at("programs").get<std::vector<std::string>>();
  const json& lines = st.at("lines");
  if (!lines.is_array() || lines.size() != kMessageLines)
    throw std::runtime_error("the message area has no four lines");
  // A state of a host before profiles has none.
  ProfileView profile;
  if (const auto it = st.find("profile"); it != st.end()) {
    profile.title = it->at("title").get<std::string>();
    profile.x_label = it->at("x_label").get<std::string>();
    profile.y_label = it->at("y_label").get<std::string>();
    for (const json& xy : it->at("points"))
      profile.points.push_back({xy.at(0).get<float>(), xy.at(1).get<float>()});
    if (profile.points.size() > static_cast<std::size_t>(kProfileMaxPoints))
      throw std::runtime_error("the profile has too many points");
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

  for (std::uint32_t rec : lost_records) mem_->free(rec);
  for (std::int16_t n : lost_segments) {
    small.erase(n);
    main.erase(n);
    numbers.erase(n);
  }
  segments_ = std::move(segments);
  segment_of_record_ = std::move(of_record);
  windows_[0] = std::move(small);
  windows_[1] = std::move(main);
  numbers_in_use_ = std::move(numbers);
  programs_.restore(std::move(programs));
  cur_seg_ = st.at("cur_seg").get<std::int16_t>();
  next_seg_ = st.at("next_seg").get<std::int16_t>();
  menus_.restore(std::move(menus));
  if (from_file) menus_.drop_broken();
  profile_ = std::move(profile);
  MessageArea::Lines message_lines;
  for (std::size_t k = 0; k < message_lines.size(); ++k)
    message_lines[k] = lines[k].get<std::string>();
  messages_.restore(std::move(message_lines), st.at("last_report").get<std::string>());
  if (!from_file) return;
  messages_.restore_reports(std::move(reports));
  frag_path = st.at("frag_path").get<std::string>();
  mol_path = st.at("mol_path").get<std::string>();
  group_dir = st.at("group_dir").get<std::string>();
  // The runs under way when the host went down have ended; their areas go, as at the
  // end of any run.
  for (const RunAreas& run : runs) {
    end_orphan(run.pid, opts_.module_dir);
    for (std::uint32_t a : {run.block, run.data_area})
      if (a) mem_->free(a);
  }
  // The tables are read from the data folder again; molecules name types by number.
  for (std::uint32_t a : tables) mem_->free(a);
  if (COMM_AREA* c = comm()) {
    c->atom_types = {};
    c->n_atom_types = 0;
    c->geom_types = {};
    c->n_geom_types = 0;
    c->bond_table = {};
    c->label_table = {};
  }
}

bool HostCore::segment_chains_live(std::uint32_t record) const {
  const SEG_RECORD* r = FarPtr<SEG_RECORD>(record).get();
  if (!r) return false;
  const std::size_t limit = mem_->live_blocks();
  auto live = [&](auto first) {
    std::size_t k = 0;
    for (auto b = first; !b.null(); b = b->next, ++k)
      if (k > limit || mem_->block_size(b.addr) < sizeof(*b.get())) return false;
    return true;
  };
  return live(FarPtr<DSP_BLOCK>(r->points)) && live(FarPtr<VEC_BLOCK>(r->vectors)) &&
         live(FarPtr<LABEL_BLOCK>(r->labels)) && live(FarPtr<MARKER_BLOCK>(r->markers));
}

void HostCore::reopen_session() {
  SessionFile& file = *mem_->session();
  const std::string& path = file.path();
  comm_ = file.root(0);
  window_info_ = file.root(1);
  if (mem_->block_size(comm_) < sizeof(COMM_AREA) ||
      mem_->block_size(window_info_) < kWindowInfoSize)
    throw std::runtime_error("session file " + path +
                             " has no communication area where its header says");
  json st = json::parse(file.saved_state(), nullptr, false);
  if (st.is_discarded() || !st.is_object() || st.value("version", 0) != kStateVersion)
    throw std::runtime_error("session file " + path + " holds host state this host cannot read");
  try {
    restore_state(st, true);
  } catch (const std::exception& e) {
    throw std::runtime_error("session file " + path +
                             " has host state that does not fit its memory (" + e.what() + ")");
  }
  mend_mol_table();
  mend_mass_numbers(*mem_, comm_);
  release_unused_numbers();
  rebuild_host_blocks();
  // What the runs cut short by the host's end made and did not show in the main
  // window goes (a state of an older host lists no headers: nothing goes then).
  for (const json& r : st.at("runs")) {
    if (r.size() < 4 || !r.at(3).is_array()) continue;
    std::vector<std::uint32_t> before;
    for (const json& h : r.at(3))
      if (h.is_number_unsigned()) before.push_back(h.get<std::uint32_t>());
    std::sort(before.begin(), before.end());
    remove_scratch_molecules(*this, before);
  }
}

// The blocks of the host's own lists, which request 3 refuses to free: the segment
// records and their chains, the menu headers, blocks, item texts and own help names.
void HostCore::rebuild_host_blocks() {
  host_blocks_.clear();
  // A chain a module broke into a loop ends after as many blocks as there are.
  const std::size_t limit = mem_->live_blocks();
  auto add = [&](std::uint32_t a) {
    if (mem_->live(a)) host_blocks_.insert(a);
  };
  auto chain = [&](auto first) {
    std::size_t k = 0;
    for (auto b = first; b && b.get() && k < limit; b = b->next, ++k) add(b.addr);
  };
  for (const auto& [n, seg] : segments_) {
    add(seg.record);
    const SEG_RECORD* r = FarPtr<SEG_RECORD>(seg.record).get();
    if (!r) continue;
    chain(FarPtr<DSP_BLOCK>(r->points));
    chain(FarPtr<VEC_BLOCK>(r->vectors));
    chain(FarPtr<LABEL_BLOCK>(r->labels));
    chain(FarPtr<MARKER_BLOCK>(r->markers));
  }
  for (const auto& [h, m] : menus_.all())
    for (std::uint32_t a : m.own_blocks()) add(a);
}

void HostCore::persist() {
  SessionFile* file = mem_->session();
  if (!file) return;
  if (!file->save_state(state_record(true).dump(-1, ' ', false, json::error_handler_t::replace)))
    transcript_.record(
        json{{"ev", "error"}, {"message", "the host's state is too large for the session file"}});
}

void HostCore::sync() {
  SessionFile* file = mem_->session();
  if (!file) return;
  file->check_header();
  persist();
}

}  // namespace molwb
