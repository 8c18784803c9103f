#include "host/core/host_core.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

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

}  // namespace

HostCore::HostCore(const HostOptions& opts, Transcript& transcript)
    : opts_(opts), transcript_(transcript), mem_(std::make_unique<HostMemory>(opts.memory_bytes)) {
  comm_ = mem_->alloc_zero(sizeof(COMM_AREA), 1);
  // Request 17's record: byte 18 nonzero lets the build module's twist drag start.
  window_info_ = mem_->alloc_zero(32, 1);
  if (auto* w = var<std::int16_t>(window_info_ + 18)) *w = 1;
  if (!opts_.data_dir.empty()) load_tables();
}

HostCore::~HostCore() = default;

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
  return r;
}

void HostCore::end_run(const RunAreas& r) {
  transcript_.end_text_run();
  for (std::uint32_t a : {r.block, r.data_area})
    if (a) mem_->free(a);
}

template <typename T>
T* HostCore::var(std::uint32_t addr) const {
  return reinterpret_cast<T*>(arena_bytes(addr, sizeof(T)));
}

void HostCore::reply16(std::uint32_t addr, std::int16_t v) const {
  if (auto* p = var<std::int16_t>(addr)) *p = v;
}

std::optional<std::string> HostCore::text_at(std::uint32_t addr, std::size_t max) const {
  if (addr == 0 || addr >= mem_->size()) return std::nullopt;
  const char* p = reinterpret_cast<const char*>(mem_->base() + addr);
  std::size_t room = std::min<std::size_t>(max, mem_->size() - addr);
  return std::string(p, strnlen(p, room));
}

void HostCore::show_message(int x, int y, const std::string& text) {
  // A text may hold newlines: each piece goes on the same line position, so what
  // stays is the last non-empty piece, as a terminal-like area would show it.
  std::string piece;
  for (char c : text)
    if (c != '\n' && c != '\r') piece += c;
  std::string& line = lines_[line_of(y)];
  std::size_t col = static_cast<std::size_t>(column_of(x));
  if (col >= static_cast<std::size_t>(kMessageColumns)) return;
  if (line.size() < col + piece.size())
    line.resize(std::min<std::size_t>(col + piece.size(), 160), ' ');
  for (std::size_t i = 0; i < piece.size() && col + i < line.size(); ++i) line[col + i] = piece[i];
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

// ---------------------------------------------------------------- segments

std::int16_t HostCore::new_segment_number() {
  std::set<std::int16_t> mol_ids;
  if (COMM_AREA* c = comm())
    for (FarPtr<MOL_TABLE> t = c->mol_table; t && t.get(); t = t->next)
      for (auto& e : t->entry)
        if (auto* h = e.get()) mol_ids.insert(h->id);
  for (int tries = 0; tries < 32767; ++tries) {
    std::int16_t n = next_seg_;
    next_seg_ = static_cast<std::int16_t>(next_seg_ == 32767 ? 1 : next_seg_ + 1);
    if (!segments_.count(n) && !mol_ids.count(n) && !numbers_in_use_.count(n)) {
      numbers_in_use_.insert(n);
      return n;
    }
  }
  return 0;
}

Segment* HostCore::segment(std::int16_t number) {
  auto it = segments_.find(number);
  return it == segments_.end() ? nullptr : &it->second;
}

Segment* HostCore::segment_by_handle(std::uint32_t handle) {
  for (auto& [n, s] : segments_)
    if (s.record == handle) return &s;
  return nullptr;
}

std::uint32_t HostCore::segment_record(std::int16_t number) {
  if (number <= 0) return 0;
  if (Segment* s = segment(number)) return s->record;
  std::uint32_t rec = mem_->alloc_zero(sizeof(SEG_RECORD), 1);
  if (!rec) return 0;
  auto* r = FarPtr<SEG_RECORD>(rec).get();
  r->number = number;
  // The identity rotation: 1.0 in 30 fraction bits, high word first.
  for (int i = 0; i < 3; ++i) {
    r->view.word[2 * (4 * i)] = 0x4000;
    r->view.word[2 * (4 * i) + 1] = 0;
  }
  segments_[number] = Segment{number, rec, 0};
  numbers_in_use_.insert(number);
  return rec;
}

void HostCore::remove_segment(std::int16_t number) {
  Segment* s = segment(number);
  if (!s) return;
  if (auto* r = FarPtr<SEG_RECORD>(s->record).get()) {
    for (FarPtr<DSP_BLOCK> b = r->points; b && b.get();) {
      FarPtr<DSP_BLOCK> next = b->next;
      mem_->free(b.addr);
      b = next;
    }
  }
  mem_->free(s->record);
  segments_.erase(number);
  numbers_in_use_.erase(number);
  for (auto& w : windows_) w.erase(number);
  if (cur_seg_ == number) cur_seg_ = 0;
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
  }
  MENU_ITEM& item = block->item[index % kItemsPerMenuBlock];
  item.text = FarPtr<char>(text_addr);
  item.color = color;
  item.value = 0;
  item.help = FarPtr<char>(help_addr);
  hdr->count = static_cast<std::int16_t>(index + 1);
  m.items.push_back({text, color, help_addr ? text_at(help_addr, 64).value_or("") : ""});
  return true;
}

bool HostCore::menu_release(std::int16_t handle) {
  auto it = menus_.find(handle);
  if (it == menus_.end()) return false;
  FarPtr<MENU_HDR> hdr(it->second.header);
  for (FarPtr<MENU_BLOCK> b = hdr->items; b && b.get();) {
    FarPtr<MENU_BLOCK> next = b->next;
    for (auto& item : b->item)
      if (item.text) mem_->free(item.text.addr);
    mem_->free(b.addr);
    b = next;
  }
  mem_->free(hdr.addr);
  menus_.erase(it);
  if (shown_menu_ == handle) shown_menu_ = 0;
  return true;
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
  if (code == RQ_WAIT_EVENT) {
    transcript_.end_text_run();
    return Outcome::WaitsForEvent;
  }
  if (code == RQ_READ_LINE) {
    transcript_.end_text_run();
    return Outcome::WaitsForLine;
  }
  answer(blk, code);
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
  auto arg32 = [&](int k, std::int32_t dflt = -1) {
    auto* p = var<std::int32_t>(s[k]);
    return p ? *p : dflt;
  };
  auto result16 = [&](std::int16_t v) { reply16(s[0], v); };
  auto result32 = [&](std::int32_t v) {
    if (auto* p = var<std::int32_t>(s[0])) *p = v;
  };

  switch (code) {
    case RQ_ALLOC:
      s[0] = has16(1) && arg16(1) >= 0 ? mem_->alloc(static_cast<std::uint64_t>(arg16(1))) : 0;
      break;
    case RQ_ALLOC_ZERO:
      s[0] = has16(1) && has16(2) ? mem_->alloc_zero(arg16(1), arg16(2)) : 0;
      break;
    case RQ_FREE: {
      // The host's own records are not the modules' to free.
      bool own = s[1] == comm_ || s[1] == window_info_;
      result16(!own && mem_->free(s[1]) ? 1 : 0);
      break;
    }
    case RQ_NEW_SEG:
      result16(new_segment_number());
      break;
    case RQ_REDRAW:
      result16(0);
      break;
    case RQ_TEXT: {
      auto text = text_at(s[3]);
      if (!text || !has16(1) || !has16(2)) break;
      show_message(arg16(1), arg16(2), *text);
      if (line_of(arg16(2)) == 2) last_report_text_ = *text;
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
    case RQ_MENU_LOAD:
      result16(0);  // menu files arrive with the bundled data
      break;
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
    case RQ_SEG_DRAW:
    case RQ_SEG_RECORD:
      if (!has16(1)) {
        s[0] = 0;
      } else if (code == RQ_SEG_DRAW) {
        s[0] = segment_record(arg16(1));
      } else {
        Segment* seg = segment(arg16(1));
        s[0] = seg ? seg->record : 0;
      }
      break;
    case RQ_SEG_REMOVE:
      if (segment(arg16(1))) {
        remove_segment(arg16(1));
        result16(0);
      } else {
        numbers_in_use_.erase(arg16(1));
        result16(1);
      }
      break;
    case RQ_SEG_SHOW: {
      std::int16_t w = arg16(1), n = arg16(2);
      if ((w != 1 && w != 2) || !segment(n)) {
        result16(1);
        break;
      }
      windows_[w == 1 ? 1 : 0].insert(n);
      windows_[w == 1 ? 0 : 1].erase(n);
      result16(0);
      break;
    }
    case RQ_ADD_POINT: {
      Segment* seg = segment_by_handle(s[1]);
      if (!seg || !has16(2) || !has16(3) || !has16(4)) {
        result32(-1);
        break;
      }
      auto* r = FarPtr<SEG_RECORD>(seg->record).get();
      int n = seg->npoints;
      FarPtr<DSP_BLOCK> b = r->points, prev;
      for (int i = 0; i < n / kPointsPerBlock && b; ++i) {
        prev = b;
        b = b->next;
      }
      if (!b) {
        b = FarPtr<DSP_BLOCK>(mem_->alloc_zero(sizeof(DSP_BLOCK), 1));
        if (!b) {
          result32(-1);
          break;
        }
        if (prev)
          prev->next = b;
        else
          r->points = b;
      }
      DSP_REC& p = b->point[n % kPointsPerBlock];
      p.dsp_x = arg16(2);
      p.dsp_y = arg16(3);
      p.dsp_z = arg16(4);
      seg->npoints = n + 1;
      result32(n);
      break;
    }
    case RQ_POINT: {
      Segment* seg = segment_by_handle(s[1]);
      std::int32_t i = arg32(2);
      s[0] = 0;
      if (!seg || i < 0 || i >= seg->npoints) break;
      FarPtr<DSP_BLOCK> b = FarPtr<SEG_RECORD>(seg->record)->points;
      for (int k = 0; k < i / kPointsPerBlock && b; ++k) b = b->next;
      if (b)
        s[0] = b.addr + offsetof(DSP_BLOCK, point) +
               static_cast<std::uint32_t>(i % kPointsPerBlock) * sizeof(DSP_REC);
      break;
    }
    case RQ_ADD_VECTOR:
    case RQ_ADD_LABEL:
      s[0] = segment_by_handle(s[1]) ? s[1] : 0;  // nonzero on success
      break;
    case RQ_VECTOR:
    case RQ_LABEL:
      s[0] = 0;
      break;
    case RQ_ADD_MARKER:
      result32(segment_by_handle(s[1]) ? 1 : 0);
      break;
    case RQ_CUR_WINDOW:
      result16(cur_window_);
      break;
    case RQ_GET_VIEW:
    case RQ_SET_VIEW: {
      Segment* seg = segment(arg16(1));
      std::uint8_t* buf = arena_bytes(s[2], sizeof(VIEW_XFORM));
      if (!seg || !buf) {
        result16(1);
        break;
      }
      auto* r = FarPtr<SEG_RECORD>(seg->record).get();
      if (code == RQ_GET_VIEW)
        std::memcpy(buf, &r->view, sizeof(VIEW_XFORM));
      else
        std::memcpy(&r->view, buf, sizeof(VIEW_XFORM));
      result16(0);
      break;
    }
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
    case RQ_71:
    case RQ_UNMARK_SEG:
    case RQ_SEG_CUT:
      result16(segment(arg16(1)) ? 0 : 1);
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

std::uint32_t HostCore::find_mol(const std::string& spec) const {
  COMM_AREA* c = comm();
  if (!c) return 0;
  bool by_id = !spec.empty() && spec[0] == '#';
  long id = by_id ? std::strtol(spec.c_str() + 1, nullptr, 10) : 0;
  for (FarPtr<MOL_TABLE> t = c->mol_table; t && t.get(); t = t->next)
    for (auto& e : t->entry) {
      const MOL_HDR* h = e.get();
      if (!h) continue;
      if (by_id ? h->id == id : (h->name && text_at(h->name.addr, 256).value_or("") == spec))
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
  return json{{"ev", "screen"},
              {"lines", lines},
              {"reports", report_log_},
              {"main", segs(windows_[1])},
              {"small", segs(windows_[0])},
              {"cur_seg", cur_seg_}};
}

json HostCore::dump_menu() const {
  const HostMenu* m = shown_menu();
  if (!m) return json{{"ev", "menu"}, {"menu", 0}, {"items", json::array()}};
  json items = json::array();
  for (std::size_t i = 0; i < m->items.size(); ++i) {
    json item{{"item", i + 1}, {"text", m->items[i].text}, {"color", m->items[i].color}};
    if (!m->items[i].help.empty()) item["help"] = m->items[i].help;
    items.push_back(item);
  }
  return json{{"ev", "menu"}, {"menu", m->handle}, {"items", items}};
}

}  // namespace molwb
