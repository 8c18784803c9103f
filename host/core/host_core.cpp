#include "host/core/host_core.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "lib/channel.h"
#include "lib/display_records.h"
#include "lib/host_requests.h"
#include "lib/molstore.h"

namespace molwb {

namespace {

constexpr int kLineY[HostCore::kMessageLines] = {23, 16, 9, 2};

// The message line nearest to y.
int line_of(int y) {
  int best = 0;
  for (int k = 1; k < HostCore::kMessageLines; ++k)
    if (std::abs(y - kLineY[k]) < std::abs(y - kLineY[best])) best = k;
  return best;
}

// x is in units of 1/7 of a character from x 5.
int column_of(int x) {
  return x <= 5 ? 0 : (x - 5) / 7;
}

std::string fixed_name(const char* p, std::size_t n) {
  return std::string(p, strnlen(p, n));
}

// Requests that change the segments, windows, menus or program stack the host keeps
// beside host memory; the others change host memory only (or the message lines, which
// are saved when the module next waits).
bool changes_host_tables(std::int16_t code) {
  switch (code) {
    case RQ_NEW_SEG:
    case RQ_MENU_CREATE:
    case RQ_MENU_ADD:
    case RQ_MENU_SHOW:
    case RQ_MENU_RELEASE:
    case RQ_RUN_PROGRAM:
    case RQ_SEG_DRAW:
    case RQ_SEG_REMOVE:
    case RQ_SEG_SHOW:
    case RQ_SET_CUR_SEG:
    case RQ_MENU_LOAD:
      return true;
    default:
      return false;
  }
}

}  // namespace

HostCore::HostCore(const HostOptions& opts, Transcript& transcript)
    : opts_(opts),
      transcript_(transcript),
      mem_(opts.session_file.empty()
               ? std::make_unique<HostMemory>(opts.memory_bytes)
               : std::make_unique<HostMemory>(opts.memory_bytes, opts.session_file)) {
  if (mem_->reopened()) {
    reopen_session();
  } else {
    comm_ = mem_->alloc_zero(sizeof(COMM_AREA), 1);
    // Request 17's record: byte 18 nonzero lets the build module's twist drag start.
    window_info_ = mem_->alloc_zero(kWindowInfoSize, 1);
    if (auto* w = var<std::int16_t>(window_info_ + 18)) *w = 1;
    mem_->set_roots(comm_, window_info_);
  }
  if (!opts_.data_dir.empty()) load_tables();
  persist();
}

COMM_AREA* HostCore::comm() const {
  return FarPtr<COMM_AREA>(comm_).get();
}

RunAreas HostCore::begin_run() {
  constexpr std::uint32_t kLine = 64;
  RunAreas r;
  r.block = mem_->alloc_zero(kRequestAreaSize + kLine, 1);
  r.data_area = mem_->alloc_zero(kDataAreaSize, 1);
  r.data_size = r.data_area ? kDataAreaSize : 0;
  if (r.block) {
    r.channel = (r.block + kLine - 1) & ~(kLine - 1);
    r.request_area = r.channel + sizeof(HostChannel);
    r.request_size = kRequestAreaSize - static_cast<std::uint32_t>(sizeof(HostChannel));
  }
  runs_.push_back(r);
  persist();
  return r;
}

void HostCore::end_run(const RunAreas& r) {
  transcript_.end_text_run();
  for (std::uint32_t a : {r.block, r.data_area})
    if (a) mem_->free(a);
  std::erase_if(
      runs_, [&](const RunAreas& x) { return x.block == r.block && x.data_area == r.data_area; });
  persist();
}

void HostCore::reply16(std::uint32_t addr, std::int16_t v) const {
  if (auto* p = var<std::int16_t>(addr)) *p = v;
}

std::optional<std::string_view> HostCore::view_at(std::uint32_t addr, std::size_t max) const {
  if (addr == 0 || addr >= mem_->size()) return std::nullopt;
  const char* p = reinterpret_cast<const char*>(mem_->base() + addr);
  return std::string_view(p, strnlen(p, std::min<std::size_t>(max, mem_->size() - addr)));
}

std::optional<std::string> HostCore::text_at(std::uint32_t addr, std::size_t max) const {
  if (addr == 0 || addr >= mem_->size()) return std::nullopt;
  const char* p = reinterpret_cast<const char*>(mem_->base() + addr);
  std::size_t room = std::min<std::size_t>(max, mem_->size() - addr);
  return std::string(p, strnlen(p, room));
}

void HostCore::show_message(int x, int y, std::string_view text) {
  // Newlines frame the report lines; the area shows the characters between them.
  constexpr std::size_t kLineMax = 2 * kMessageColumns;
  std::string& line = lines_[line_of(y)];
  std::size_t col = static_cast<std::size_t>(column_of(x));
  if (col >= static_cast<std::size_t>(kMessageColumns)) return;
  for (char c : text) {
    if (c == '\n' || c == '\r') continue;
    if (col >= kLineMax) break;
    if (line.size() <= col) line.resize(col + 1, ' ');
    line[col++] = c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
}

void HostCore::notice(const std::string& text) {
  show_message(5, 16, std::string(51, ' '));
  show_message(5, 16, text);
  transcript_.record(json{{"ev", "error"}, {"message", text}});
}

std::string HostCore::pop_program() {
  std::string p = program_stack_.back();
  program_stack_.pop_back();
  return p;
}

std::string HostCore::module_executable(const std::string& dos_name) const {
  // Only a bare program name: a path or any other character could run something
  // outside the module directory.
  std::string base = dos_name;
  auto dot = base.rfind('.');
  if (dot != std::string::npos) {
    std::string ext = base.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), ::toupper);
    if (ext != "EXE" && ext != "COM") return {};
    base.resize(dot);
  }
  if (base.empty() || base.size() > 32) return {};
  for (char& c : base) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return {};
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::filesystem::path exe = std::filesystem::path(opts_.module_dir) / base;
  if (access(exe.c_str(), X_OK) != 0) return {};
  return exe.string();
}

// ---------------------------------------------------------------- menus

std::int16_t HostCore::menu_create() {
  std::uint32_t hdr = mem_->alloc_zero(sizeof(MENU_HDR), 1);
  if (!hdr) return 0;
  std::int16_t h = next_menu_;
  while (menus_.count(h) || h <= 0) h = static_cast<std::int16_t>(h >= 32767 ? 1 : h + 1);
  next_menu_ = static_cast<std::int16_t>(h >= 32767 ? 1 : h + 1);
  FarPtr<MENU_HDR>(hdr)->handle = h;
  menus_[h] = HostMenu{h, hdr, {}};
  host_blocks_.insert(hdr);
  return h;
}

bool HostCore::menu_add(std::int16_t handle, std::int16_t color, const std::string& text,
                        std::uint32_t help_addr) {
  auto it = menus_.find(handle);
  if (it == menus_.end()) return false;
  HostMenu& m = it->second;
  FarPtr<MENU_HDR> hdr(m.header);
  int index = static_cast<int>(m.items.size());
  // The item's block: the chain grows by one block of ten items at a time.
  FarPtr<MENU_BLOCK> block = hdr->items, prev;
  for (int i = 0; i < index / kItemsPerMenuBlock && block; ++i) {
    prev = block;
    block = block->next;
  }
  if (!block) {
    block = FarPtr<MENU_BLOCK>(mem_->alloc_zero(sizeof(MENU_BLOCK), 1));
    if (!block) return false;
    host_blocks_.insert(block.addr);
    if (prev)
      prev->next = block;
    else
      hdr->items = block;
  }
  std::uint32_t text_addr = 0;
  if (!text.empty()) {
    text_addr = mem_->alloc(text.size() + 1);
    if (!text_addr) return false;
    std::memcpy(mem_->base() + text_addr, text.c_str(), text.size() + 1);
    host_blocks_.insert(text_addr);
  }
  MENU_ITEM& item = block->item[index % kItemsPerMenuBlock];
  item.text = FarPtr<char>(text_addr);
  item.color = color;
  item.value = 0;
  item.help = FarPtr<char>(help_addr);
  hdr->count = static_cast<std::int16_t>(index + 1);
  m.items.push_back({text, color, help_addr ? text_at(help_addr, 64).value_or("") : "", 0});
  return true;
}

bool HostCore::menu_release(std::int16_t handle) {
  auto it = menus_.find(handle);
  if (it == menus_.end()) return false;
  FarPtr<MENU_HDR> hdr(it->second.header);
  std::set<std::uint32_t> own_help;
  for (const auto& item : it->second.items)
    if (item.own_help) own_help.insert(item.own_help);
  auto release = [&](std::uint32_t a) {
    host_blocks_.erase(a);
    mem_->free(a);
  };
  for (FarPtr<MENU_BLOCK> b = hdr->items; b && b.get();) {
    FarPtr<MENU_BLOCK> next = b->next;
    for (const MENU_ITEM item : b->item) {
      if (item.text) release(item.text.addr);
      // A help name the host gave, unless a module has since pointed elsewhere.
      if (item.help && own_help.erase(item.help.addr)) release(item.help.addr);
    }
    release(b.addr);
    b = next;
  }
  for (std::uint32_t a : own_help) release(a);
  release(hdr.addr);
  menus_.erase(it);
  if (shown_menu_ == handle) shown_menu_ = 0;
  return true;
}

std::string HostCore::data_file(const std::string& name) const {
  namespace fs = std::filesystem;
  if (opts_.data_dir.empty() || name.empty() || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name == "." || name == "..")
    return {};
  std::error_code ec;
  fs::path exact = fs::path(opts_.data_dir) / name;
  if (fs::is_regular_file(exact, ec)) return exact.string();
  auto upper = [](std::string t) {
    std::transform(t.begin(), t.end(), t.begin(), ::toupper);
    return t;
  };
  const std::string want = upper(name);
  std::string hit;
  for (const auto& e : fs::directory_iterator(opts_.data_dir, ec)) {
    std::string n = e.path().filename().string();
    // Name order decides between names that differ only in case.
    if (upper(n) == want && e.is_regular_file(ec) && (hit.empty() || n < hit)) hit = n;
  }
  return hit.empty() ? std::string() : (fs::path(opts_.data_dir) / hit).string();
}

std::int16_t HostCore::load_menu(const std::string& file_name) {
  std::string path = data_file(file_name);
  if (path.empty()) {
    transcript_.record(json{{"ev", "error"}, {"message", "no menu file " + file_name}});
    return 0;
  }
  std::ifstream in(path);
  if (!in) return 0;
  constexpr std::int16_t kLoadedItemColor = 11;
  std::int16_t h = menu_create();
  if (!h) return 0;
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::string text = line, help;
    if (auto bar = line.find(" | "); bar != std::string::npos) {
      text = line.substr(0, bar);
      help = line.substr(bar + 3);
      while (!help.empty() && help.front() == ' ') help.erase(help.begin());
    }
    if (text == "-") text.clear();  // a blank cell
    std::uint32_t help_addr = 0;
    if (!help.empty()) {
      help_addr = mem_->alloc(help.size() + 1);
      if (!help_addr) {
        menu_release(h);
        return 0;
      }
      std::memcpy(mem_->base() + help_addr, help.c_str(), help.size() + 1);
      host_blocks_.insert(help_addr);
    }
    if (!menu_add(h, kLoadedItemColor, text, help_addr)) {
      if (help_addr) {
        host_blocks_.erase(help_addr);
        mem_->free(help_addr);
      }
      menu_release(h);
      return 0;
    }
    menus_[h].items.back().own_help = help_addr;
  }
  return h;
}

void HostCore::menu_show(std::int16_t handle) {
  shown_menu_ = handle;
  transcript_.record(dump_menu());
}

const HostMenu* HostCore::shown_menu() const {
  auto it = menus_.find(shown_menu_);
  return it == menus_.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------- requests

std::int16_t HostCore::event_mask(std::uint32_t block_addr) const {
  auto* blk = FarPtr<HOST_BLOCK>(block_addr).get();
  if (!blk) return 0;
  auto* m = var<std::int16_t>(blk->slot[10]);
  return m ? *m : 0;
}

HostCore::Outcome HostCore::serve(std::uint32_t block_addr) {
  auto* blk = FarPtr<HOST_BLOCK>(block_addr).get();
  if (!blk) {
    transcript_.record(json{{"ev", "error"}, {"message", "request block outside host memory"}});
    return Outcome::Answered;
  }
  const std::int16_t code = blk->code;
  transcript_.request(code);
  if (code == RQ_WAIT_EVENT || code == RQ_READ_LINE) {
    transcript_.end_text_run();
    // The user may take a while: the session file gets the screen as it is.
    persist();
    return code == RQ_WAIT_EVENT ? Outcome::WaitsForEvent : Outcome::WaitsForLine;
  }
  answer(blk, code);
  if (changes_host_tables(code)) persist();
  return Outcome::Answered;
}

void HostCore::answer(HOST_BLOCK* blk, std::int16_t code) {
  // Slots are read once into aligned storage; slot 0 is written back at the end.
  std::uint32_t s[11];
  std::memcpy(s, reinterpret_cast<const std::uint8_t*>(blk) + offsetof(HOST_BLOCK, slot), sizeof s);
  struct WriteBack {
    HOST_BLOCK* blk;
    std::uint32_t* s;
    ~WriteBack() { blk->slot[0] = s[0]; }
  } write_back{blk, s};
  auto arg16 = [&](int k, std::int16_t dflt = 0) {
    auto* p = var<std::int16_t>(s[k]);
    return p ? *p : dflt;
  };
  auto has16 = [&](int k) { return var<std::int16_t>(s[k]) != nullptr; };
  auto result16 = [&](std::int16_t v) { reply16(s[0], v); };

  if (answer_display(code, s)) return;
  switch (code) {
    case RQ_ALLOC:
      s[0] = has16(1) && arg16(1) >= 0 ? mem_->alloc(static_cast<std::uint64_t>(arg16(1))) : 0;
      break;
    case RQ_ALLOC_ZERO:
      s[0] = has16(1) && has16(2) ? mem_->alloc_zero(arg16(1), arg16(2)) : 0;
      break;
    case RQ_FREE: {
      // The host's own records are not the modules' to free.
      bool own = s[1] == comm_ || s[1] == window_info_ || host_blocks_.count(s[1]);
      result16(!own && mem_->free(s[1]) ? 1 : 0);
      break;
    }
    case RQ_REDRAW:
      result16(0);
      break;
    case RQ_TEXT: {
      auto text = view_at(s[3]);
      if (!text || !has16(1) || !has16(2)) break;
      show_message(arg16(1), arg16(2), *text);
      if (line_of(arg16(2)) == 2) last_report_text_.assign(*text);
      transcript_.text(arg16(1), arg16(2), *text);
      break;
    }
    case RQ_MSG_CLEAR:
      for (auto& l : lines_) l.clear();
      transcript_.record(json{{"ev", "clear"}});
      break;
    case RQ_38:
      report_log_.push_back(last_report_text_);
      transcript_.record(json{{"ev", "report"}, {"text", last_report_text_}});
      break;
    case RQ_PAUSE:
      transcript_.record(json{{"ev", "pause"}});
      break;
    case RQ_MENU_CREATE:
      result16(menu_create());
      break;
    case RQ_MENU_ADD: {
      std::string text = s[3] ? text_at(s[3], 256).value_or("") : "";
      result16(
          has16(1) && menu_add(arg16(1), arg16(2), text, s[5] && text_at(s[5]) ? s[5] : 0) ? 0 : 1);
      break;
    }
    case RQ_MENU_SHOW:
      if (menus_.count(arg16(1))) {
        menu_show(arg16(1));
        result16(0);
      } else {
        result16(1);
      }
      break;
    case RQ_MENU_RELEASE:
      result16(has16(1) && menu_release(arg16(1)) ? 0 : 1);
      break;
    case RQ_MENU_LOAD: {
      auto name = text_at(s[1], 256);
      result16(name ? load_menu(*name) : 0);
      break;
    }
    case RQ_MENU_HEADER: {
      auto it = menus_.find(arg16(1));
      s[0] = it == menus_.end() ? 0 : it->second.header;
      break;
    }
    case RQ_MENU_ITEM: {
      s[0] = 0;
      std::int16_t index = arg16(2, -1);
      for (auto& [h, m] : menus_) {
        if (m.header != s[1] || index < 0 || index >= static_cast<int>(m.items.size())) continue;
        FarPtr<MENU_BLOCK> b = FarPtr<MENU_HDR>(m.header)->items;
        for (int i = 0; i < index / kItemsPerMenuBlock && b; ++i) b = b->next;
        if (b)
          s[0] = b.addr + offsetof(MENU_BLOCK, item) +
                 static_cast<std::uint32_t>(index % kItemsPerMenuBlock) * sizeof(MENU_ITEM);
      }
      break;
    }
    case RQ_RUN_PROGRAM: {
      auto name = text_at(s[1], 128);
      if (!name) break;
      program_stack_.push_back(*name);
      transcript_.record(json{{"ev", "run"}, {"program", *name}});
      break;
    }
    case RQ_WINDOW_INFO:
      s[0] = window_info_;
      break;
    case RQ_18:
    case RQ_19:
      break;
    case RQ_GET_CUR_SEG:
      reply16(s[0], cur_seg_);
      break;
    case RQ_SET_CUR_SEG:
      if (has16(1)) cur_seg_ = arg16(1);
      break;
    case RQ_GET_MOL_PATH:
    case RQ_GET_FRAG_PATH: {
      const std::string& path = code == RQ_GET_MOL_PATH ? mol_path : frag_path;
      std::uint32_t size = s[kPathBufferSizeSlot];
      std::uint8_t* buf = size ? arena_bytes(s[1], size) : nullptr;
      if (!buf) break;
      std::size_t n = std::min<std::size_t>(path.size(), size - 1);
      std::memcpy(buf, path.data(), n);
      buf[n] = '\0';
      break;
    }
    case RQ_59:
    case RQ_61:
      break;
    case RQ_COMM_AREA:
      s[0] = comm_;
      break;
    default:
      s[0] = 0;
      transcript_.record(
          json{{"ev", "error"}, {"message", "unknown host request"}, {"code", code}});
      break;
  }
}

void HostCore::answer_event(std::uint32_t block_addr, const HostEvent& ev) {
  auto* blk = FarPtr<HOST_BLOCK>(block_addr).get();
  if (!blk) return;
  std::uint32_t s[11];
  std::memcpy(s, reinterpret_cast<const std::uint8_t*>(blk) + offsetof(HOST_BLOCK, slot), sizeof s);
  reply16(s[0], ev.result);
  reply16(s[2], 0);
  reply16(s[3], ev.item);
  reply16(s[4], ev.window);
  reply16(s[5], ev.seg);
  if (auto* p = var<std::int32_t>(s[6])) *p = ev.point;
  reply16(s[7], ev.held);
}

void HostCore::answer_line(std::uint32_t block_addr, const std::optional<std::string>& line) {
  auto* blk = FarPtr<HOST_BLOCK>(block_addr).get();
  if (!blk) return;
  std::uint32_t s[11];
  std::memcpy(s, reinterpret_cast<const std::uint8_t*>(blk) + offsetof(HOST_BLOCK, slot), sizeof s);
  auto* max_len = var<std::int16_t>(s[2]);
  std::uint32_t size = s[kLineBufferSizeSlot];
  std::uint8_t* buf = size ? arena_bytes(s[1], size) : nullptr;
  if (!line) {
    if (buf) buf[0] = '\0';
    reply16(s[0], -1);
    transcript_.record(json{{"ev", "input"}, {"eof", true}});
    return;
  }
  std::size_t n = line->size();
  if (max_len) n = std::min<std::size_t>(n, static_cast<std::size_t>(std::max<int>(*max_len, 0)));
  if (!buf)
    n = 0;
  else
    n = std::min<std::size_t>(n, size - 1);
  if (buf) {
    std::memcpy(buf, line->data(), n);
    buf[n] = '\0';
  }
  reply16(s[0], static_cast<std::int16_t>(n));
  transcript_.record(json{{"ev", "input"}, {"text", line->substr(0, n)}});
}

// ---------------------------------------------------------------- dumps

json HostCore::dump_comm() const {
  COMM_AREA* c = comm();
  return json{{"ev", "comm"},
              {"mol_table", std::uint32_t{c->mol_table.addr}},
              {"atom_types", std::uint32_t{c->atom_types.addr}},
              {"geom_types", std::uint32_t{c->geom_types.addr}},
              {"cur_mol", std::int16_t{c->cur_mol}},
              {"n_atom_types", std::int16_t{c->n_atom_types}},
              {"nmols", std::int16_t{c->nmols}},
              {"n_geom_types", std::int16_t{c->n_geom_types}},
              {"build_state", std::uint32_t{c->build_state.addr}},
              {"bond_table", std::uint32_t{c->bond_table.addr}},
              {"label_table", std::uint32_t{c->label_table.addr}},
              {"n_fragments", std::int16_t{c->n_fragments}},
              {"fragment_names", std::uint32_t{c->fragment_names.addr}},
              {"n_groups", std::int16_t{c->n_groups}},
              {"group_names", std::uint32_t{c->group_names.addr}}};
}

json HostCore::dump_mol(std::uint32_t hdr_addr, bool with_atoms) const {
  const MOL_HDR* h = FarPtr<MOL_HDR>(hdr_addr).get();
  if (!h) return json{{"ev", "mol"}, {"error", "no such molecule"}};
  json rec{{"ev", "mol"},
           {"id", h->id},
           {"name", h->name ? text_at(h->name.addr, 256).value_or("") : ""},
           {"natoms", h->natoms},
           {"nbonds", h->nbonds},
           {"seg", h->seg},
           {"dsp_mode", h->dsp_mode}};
  if (!with_atoms) return rec;
  json atoms = json::array(), bonds = json::array();
  const Segment* seg = segment(h->seg);
  FarPtr<ATOM_BLOCK> ab = h->atoms;
  for (int k = 1; k <= h->natoms && ab && ab.get(); ++k) {
    const ATOM_REC& a = ab->atom[(k - 1) % kAtomsPerBlock];
    std::string type;
    if (COMM_AREA* c = comm(); c && a.atype >= 1 && a.atype <= c->n_atom_types)
      if (auto* t = c->atom_types.at(a.atype - 1).get()) type = fixed_name(t->name, sizeof t->name);
    atoms.push_back(json{{"id", k},
                         {"type", type},
                         {"atype", a.atype},
                         {"x", a.x},
                         {"y", a.y},
                         {"z", a.z},
                         {"color", a.color}});
    // The atom's display record, point k - 1 of the molecule's segment.
    if (const DSP_REC* p = seg ? FarPtr<DSP_REC>(point_addr(*seg, k - 1)).get() : nullptr)
      atoms.back()["dsp"] = {p->dsp_x, p->dsp_y, p->dsp_z};
    if (k % kAtomsPerBlock == 0) ab = ab->next;
  }
  FarPtr<BOND_BLOCK> bb = h->bonds;
  for (int k = 1; k <= h->nbonds && bb && bb.get(); ++k) {
    const BOND_REC& b = bb->bond[(k - 1) % kBondsPerBlock];
    bonds.push_back(json{{"id", k}, {"a1", b.atom1}, {"a2", b.atom2}, {"type", b.btype}});
    if (k % kBondsPerBlock == 0) bb = bb->next;
  }
  rec["atoms"] = atoms;
  rec["bonds"] = bonds;
  return rec;
}

json HostCore::dump_mols() const {
  json mols = json::array();
  if (COMM_AREA* c = comm())
    for (FarPtr<MOL_TABLE> t = c->mol_table; t && t.get(); t = t->next)
      for (auto& e : t->entry)
        if (e) mols.push_back(dump_mol(e.addr, false));
  return json{{"ev", "mols"}, {"mols", mols}};
}

std::uint32_t HostCore::find_mol(const std::string& name) const {
  COMM_AREA* c = comm();
  if (!c) return 0;
  bool by_id = !name.empty() && name[0] == '#';
  long id = by_id ? std::strtol(name.c_str() + 1, nullptr, 10) : 0;
  for (FarPtr<MOL_TABLE> t = c->mol_table; t && t.get(); t = t->next)
    for (auto& e : t->entry) {
      const MOL_HDR* h = e.get();
      if (!h) continue;
      if (by_id ? h->id == id : (h->name && text_at(h->name.addr, 256).value_or("") == name))
        return e.addr;
    }
  return 0;
}

json HostCore::dump_screen() const {
  json lines = json::array();
  for (auto& l : lines_) lines.push_back(l);
  auto segs = [](const std::set<std::int16_t>& s) {
    json a = json::array();
    for (auto n : s) a.push_back(n);
    return a;
  };
  json details = json::array();
  for (const auto& [n, seg] : segments_) details.push_back(dump_segment(seg));
  return json{{"ev", "screen"},
              {"lines", lines},
              {"reports", report_log_},
              {"main", segs(windows_[1])},
              {"small", segs(windows_[0])},
              {"cur_seg", cur_seg_},
              {"segments", details}};
}

json HostCore::dump_menu() const {
  const HostMenu* m = shown_menu();
  if (!m) return json{{"ev", "menu"}, {"menu", 0}, {"items", json::array()}};
  json items = json::array();
  for (std::size_t i = 0; i < m->items.size(); ++i) {
    json item{{"item", i + 1}, {"text", m->items[i].text}, {"color", m->items[i].color}};
    // Modules may set an item's help pointer directly: the record has the last word.
    FarPtr<MENU_BLOCK> b = FarPtr<MENU_HDR>(m->header)->items;
    for (std::size_t k = 0; k < i / kItemsPerMenuBlock && b && b.get(); ++k) b = b->next;
    std::string help;
    if (b && b.get()) {
      const MENU_ITEM rec = b->item[i % kItemsPerMenuBlock];
      if (rec.help) help = text_at(rec.help.addr, 64).value_or("");
    }
    if (!help.empty()) item["help"] = help;
    items.push_back(item);
  }
  return json{{"ev", "menu"}, {"menu", m->handle}, {"items", items}};
}

}  // namespace molwb
