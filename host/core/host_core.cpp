#include "host/core/host_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/core/files/data_files.h"
#include "host/core/memory/mass_numbers.h"
#include "host/core/memory/table_blocks.h"
#include "lib/display_records.h"
#include "lib/host_requests.h"
#include "lib/molstore.h"

namespace molwb {

namespace {

// The longest message text read, as view_at reads texts.
constexpr std::size_t kTextMax = 4096;

// The first NUL in line[from, 64), or 64.
unsigned first_nul(const char (&line)[64], unsigned from) {
#if defined(__SSE2__)
  std::uint64_t zeros = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 16 * k));
    const auto mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
    zeros |= static_cast<std::uint64_t>(mask) << (16 * k);
  }
  zeros &= ~std::uint64_t{0} << from;
  return zeros ? static_cast<unsigned>(__builtin_ctzll(zeros)) : 64;
#else
  const void* nul = std::memchr(line + from, 0, 64 - from);
  return nul ? static_cast<unsigned>(static_cast<const char*>(nul) - line) : 64;
#endif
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
    case RQ_SET_PROFILE:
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
  // A session cut short before its first save holds nothing of the user's: it starts
  // anew, its blocks given back.
  if (mem_->reopened() && mem_->session()->saved_state().empty()) mem_->replace_blocks({});
  if (mem_->reopened() && !mem_->session()->saved_state().empty()) {
    reopen_session();
  } else {
    comm_ = mem_->alloc_zero(sizeof(COMM_AREA), 1);
    // Request 17's record: byte 18 nonzero lets the build module's twist drag start.
    window_info_ = mem_->alloc_zero(kWindowInfoSize, 1);
    if (auto* w = var<std::int16_t>(window_info_ + 18)) *w = 1;
    if (SessionFile* f = mem_->session()) f->set_roots(comm_, window_info_);
  }
  if (!opts_.data_dir.empty()) load_tables();
  persist();
}

COMM_AREA* HostCore::comm() const {
  return FarPtr<COMM_AREA>(comm_).get();
}

HostCore::~HostCore() {
  try {
    persist();
  } catch (const std::exception&) {
    // A host going down keeps what the file already holds.
  }
}

void HostCore::read_slots(const HOST_BLOCK* blk, std::uint32_t (&s)[kSlots]) {
  // The block is packed: its slots are copied out rather than referenced.
  std::memcpy(s, reinterpret_cast<const std::uint8_t*>(blk) + offsetof(HOST_BLOCK, slot), sizeof s);
}

void HostCore::reply16(std::uint32_t addr, std::int16_t v) const {
  store(addr, v);
}

void HostCore::notice(const std::string& text) {
  show_message(5, 16, std::string(51, ' '));
  show_message(5, 16, text);
  transcript_.record(json{{"ev", "error"}, {"message", text}});
}

std::optional<std::string> HostCore::data_file(const std::string& name) const {
  return find_data_file(opts_.data_dir, name);
}

std::int16_t HostCore::load_menu(const std::string& file_name) {
  const auto path = data_file(file_name);
  if (!path) {
    transcript_.record(json{{"ev", "error"}, {"message", "no menu file " + file_name}});
    return 0;
  }
  return menus_.load_file(*path);
}

bool HostCore::set_profile(const std::uint32_t* s) {
  // The count comes by value; the points as float pairs wholly inside host memory.
  const auto n = static_cast<std::int32_t>(s[5]);
  if (n < 0 || n > kProfileMaxPoints) return false;
  if (n == 0) {
    profile_ = ProfileView{};
    return true;
  }
  const auto bytes = static_cast<std::uint32_t>(n) * 2 * sizeof(float);
  const std::uint8_t* xy = s[4] ? arena_bytes(s[4], bytes) : nullptr;
  if (!xy) return false;
  ProfileView p;
  for (int k = 1; k <= 3; ++k) {
    const auto text = s[k] ? text_at(s[k], kProfileMaxText + 1) : std::optional<std::string>("");
    if (!text || text->size() > kProfileMaxText) return false;
    (k == 1 ? p.title : k == 2 ? p.x_label : p.y_label) = *text;
  }
  static_assert(sizeof(p.points[0]) == 2 * sizeof(float));
  p.points.resize(static_cast<std::size_t>(n));
  std::memcpy(p.points.data(), xy, bytes);
  for (const auto& [x, y] : p.points)
    if (!std::isfinite(x) || !std::isfinite(y)) return false;  // JSON has no NaN
  profile_ = std::move(p);
  return true;
}

void HostCore::menu_show(std::int16_t handle) {
  menus_.show(handle);
  transcript_.record(dump_menu());
}

// ---------------------------------------------------------------- requests

HostCore::Outcome HostCore::serve(std::uint32_t block_addr) {
  auto* blk = FarPtr<HOST_BLOCK>(block_addr).get();
  if (!blk) {
    transcript_.record(json{{"ev", "error"}, {"message", "request block outside host memory"}});
    return Outcome::Answered;
  }
  const std::int16_t code = blk->code;
  // A display run is listed entry by entry, as the requests it carries.
  if (code != RQ_ADD_BATCH) transcript_.request(code);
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

bool HostCore::take_text(std::uint32_t block_addr) {
  // The module waits for this copy: the mapping is looked up once and every address
  // checked against it, as arena_bytes and text_view would.
  const ArenaView& v = arena_view();
  auto inside = [&](std::uint32_t a, std::uint32_t n) {
    return a != 0 && v.base != nullptr && a <= v.size && n <= v.size - a;
  };
  if (!inside(block_addr, sizeof(HOST_BLOCK))) return false;
  const std::uint8_t* blk = v.base + block_addr;
  std::int16_t code = 0;
  std::memcpy(&code, blk + offsetof(HOST_BLOCK, code), sizeof code);
  if (code != RQ_TEXT) return false;
  std::uint32_t s[4];
  std::memcpy(s, blk + offsetof(HOST_BLOCK, slot), sizeof s);
  taken_.taken = true;
  taken_.whole = inside(s[1], 2) && inside(s[2], 2) && inside(s[3], 1);
  if (!taken_.whole) return true;
  std::memcpy(&taken_.x, v.base + s[1], sizeof taken_.x);
  std::memcpy(&taken_.y, v.base + s[2], sizeof taken_.y);
  // The line's copy is one move of 64 bytes and its NUL is found without a call. (Host
  // memory is mapped on a page boundary: a line of addresses is a line of the cache.)
  const std::uint32_t line = s[3] & ~std::uint32_t{63};
  taken_.in_line = false;
  if (v.size - line >= sizeof taken_.line) {
    std::memcpy(taken_.line, v.base + line, sizeof taken_.line);
    const unsigned from = s[3] - line;
    const unsigned nul = first_nul(taken_.line, from);
    if (nul < sizeof taken_.line) {
      taken_.in_line = true;
      taken_.from = static_cast<std::uint8_t>(from);
      taken_.length = static_cast<std::uint8_t>(nul - from);
      return true;
    }
  }
  const char* text = reinterpret_cast<const char*>(v.base + s[3]);
  taken_.text.assign(text, strnlen(text, std::min<std::size_t>(kTextMax, v.size - s[3])));
  return true;
}

void HostCore::show_taken_text() {
  if (!taken_.taken) return;
  taken_.taken = false;
  transcript_.request(RQ_TEXT);
  if (!taken_.whole) return;
  if (taken_.in_line) taken_.text.assign(taken_.line + taken_.from, taken_.length);
  messages_.text(taken_.x, taken_.y, taken_.text);
  transcript_.text(taken_.x, taken_.y, taken_.text);
}

void HostCore::answer(HOST_BLOCK* blk, std::int16_t code) {
  // Slots are read once into aligned storage; slot 0 is written back at the end.
  std::uint32_t s[kSlots];
  read_slots(blk, s);
  // Written only when changed: a store to the block's line while the module spins on
  // it would draw the line back and forth once more before the answer.
  struct WriteBack {
    HOST_BLOCK* blk;
    std::uint32_t* s;
    std::uint32_t was;
    ~WriteBack() {
      if (s[0] != was) blk->slot[0] = s[0];
    }
  } write_back{blk, s, s[0]};
  // Arguments may lie at any address, odd ones included: they are copied out.
  auto arg16 = [&](int k, std::int16_t dflt = 0) {
    return load<std::int16_t>(s[k]).value_or(dflt);
  };
  auto has16 = [&](int k) { return load<std::int16_t>(s[k]).has_value(); };
  auto result16 = [&](std::int16_t v) { reply16(s[0], v); };

  if (code == RQ_TEXT) {  // the most frequent request: a progress loop issues one per step
    const auto x = load<std::int16_t>(s[1]);
    const auto y = load<std::int16_t>(s[2]);
    auto text = x && y ? view_at(s[3]) : std::nullopt;
    if (!text) return;
    messages_.text(*x, *y, *text);
    transcript_.text(*x, *y, *text);
    return;
  }
  if (answer_display(code, s)) return;
  switch (code) {
    case RQ_ALLOC:
      s[0] = has16(1) && arg16(1) >= 0 ? mem_->alloc(static_cast<std::uint64_t>(arg16(1))) : 0;
      break;
    case RQ_ALLOC_ZERO:
      s[0] = has16(1) && has16(2) ? mem_->alloc_zero(arg16(1), arg16(2)) : 0;
      break;
    case RQ_FREE: {
      // The host's own records are not the modules' to free, nor the areas of a run,
      // which the host frees when the run ends.
      bool own = s[1] == comm_ || s[1] == window_info_ || host_blocks_.count(s[1]) ||
                 held_by_host_tables(*mem_, comm_, s[1]) ||
                 (s[1] != 0 && s[1] == mass_table_block(*mem_, comm_)) ||
                 std::any_of(runs_.begin(), runs_.end(), [&](const RunAreas& r) {
                   return s[1] == r.block || s[1] == r.data_area;
                 });
      result16(!own && mem_->free(s[1]) ? 1 : 0);
      break;
    }
    case RQ_REDRAW:
      result16(0);
      break;
    case RQ_MSG_CLEAR:
      messages_.clear();
      transcript_.record(json{{"ev", "clear"}});
      break;
    case RQ_38:
      transcript_.record(json{{"ev", "report"}, {"text", messages_.report()}});
      break;
    case RQ_PAUSE:
      transcript_.record(json{{"ev", "pause"}});
      break;
    case RQ_MENU_CREATE:
      result16(menus_.create());
      break;
    case RQ_MENU_ADD: {
      std::string text = s[3] ? text_at(s[3], 256).value_or("") : "";
      result16(has16(1) && menus_.add(arg16(1), arg16(2), text, s[5] && text_at(s[5]) ? s[5] : 0)
                   ? 0
                   : 1);
      break;
    }
    case RQ_MENU_SHOW:
      if (menus_.find(arg16(1))) {
        menu_show(arg16(1));
        result16(0);
      } else {
        result16(1);
      }
      break;
    case RQ_MENU_RELEASE:
      result16(has16(1) && menus_.release(arg16(1)) ? 0 : 1);
      break;
    case RQ_MENU_LOAD: {
      auto name = text_at(s[1], 256);
      result16(name ? load_menu(*name) : 0);
      break;
    }
    case RQ_MENU_HEADER: {
      const HostMenu* m = menus_.find(arg16(1));
      s[0] = m ? m->header : 0;
      break;
    }
    case RQ_MENU_ITEM:
      s[0] = menus_.item_addr(s[1], arg16(2, -1));
      break;
    case RQ_RUN_PROGRAM: {
      auto name = text_at(s[1], 128);
      if (!name) break;
      programs_.push(*name);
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
    case RQ_SET_PROFILE:
      if (set_profile(s)) {
        result16(static_cast<std::int16_t>(profile_.points.size()));
      } else {
        result16(-1);
        transcript_.record(json{{"ev", "error"}, {"message", "profile refused"}});
      }
      break;
    default:
      s[0] = 0;
      transcript_.record(
          json{{"ev", "error"}, {"message", "unknown host request"}, {"code", code}});
      break;
  }
}

}  // namespace molwb
