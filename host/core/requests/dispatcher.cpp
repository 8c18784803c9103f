// The request dispatcher (see dispatcher.h): the one path from a module's request
// block to the service that answers it.
#include "host/core/requests/dispatcher.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/core/host_core.h"
#include "host/core/memory/saved_state.h"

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

}  // namespace

RequestDispatcher::RequestDispatcher(HostCore& core) : core_(core) {
  add_memory_requests(table_);
  add_display_requests(table_);
  add_ui_requests(table_);
}

RequestDispatcher::Outcome RequestDispatcher::serve(std::uint32_t block_addr) {
  Transcript& transcript = core_.transcript();
  auto* blk = FarPtr<HOST_BLOCK>(block_addr).get();
  if (!blk) {
    transcript.record(json{{"ev", "error"}, {"message", "request block outside host memory"}});
    return Outcome::Answered;
  }
  const std::int16_t code = blk->code;
  // A display run is listed entry by entry, as the requests it carries.
  if (code != RQ_ADD_BATCH) transcript.request(code);
  const RequestTable::Row* row = table_.find(code);
  const RequestKind kind = row ? row->kind : RequestKind::Answered;
  if (kind == RequestKind::WaitsForEvent || kind == RequestKind::WaitsForLine) {
    transcript.end_text_run();
    // The user may take a while: the session file gets the screen as it is.
    core_.persist();
    return kind == RequestKind::WaitsForEvent ? Outcome::WaitsForEvent : Outcome::WaitsForLine;
  }
  answer(blk, code);
  switch (kind) {
    case RequestKind::ChangesTables:
      core_.save_now(kAllParts);
      break;
    case RequestKind::ChangesDisplays:
      core_.save_now(kPartDisplays);
      break;
    case RequestKind::ChangesMenus:
      core_.save_now(kPartMenus);
      break;
    case RequestKind::FillsMenus:
    case RequestKind::MakesSegments: {
      // A menu being made or filled by a running module, a segment's new number or
      // record, are saved when a menu or segment is shown, when the module waits for
      // the user or ends, or with any other change saved at once. Until then nothing a
      // restart must find is lost: a host that goes down meanwhile ends the run when
      // the file is opened again, and no one can answer the menu's newest items or show
      // the segment any more (a molecule the run made and did not show in the main
      // window goes then as well); at worst their blocks stay allocated, named by no
      // saved table. Outside a run they are saved at once.
      const unsigned part = kind == RequestKind::FillsMenus ? kPartMenus : kPartDisplays;
      if (core_.running())
        core_.save_later(part);
      else
        core_.save_now(part);
      break;
    }
    default:
      break;
  }
  return Outcome::Answered;
}

void RequestDispatcher::answer(HOST_BLOCK* blk, std::int16_t code) {
  RequestArgs args(blk);
  // Written only when changed: a store to the block's line while the module spins on
  // it would draw the line back and forth once more before the answer.
  const std::uint32_t was = args.slot[0];
  if (const RequestTable::Row* row = table_.find(code); row && row->handler) {
    row->handler(core_, args);
  } else {
    args.slot[0] = 0;
    core_.transcript().record(
        json{{"ev", "error"}, {"message", "unknown host request"}, {"code", code}});
  }
  if (args.slot[0] != was) blk->slot[0] = args.slot[0];
}

bool RequestDispatcher::take_text(std::uint32_t block_addr) {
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

void RequestDispatcher::show_taken_text() {
  if (!taken_.taken) return;
  taken_.taken = false;
  core_.transcript().request(RQ_TEXT);
  if (!taken_.whole) return;
  if (taken_.in_line) taken_.text.assign(taken_.line + taken_.from, taken_.length);
  core_.messages().text(taken_.x, taken_.y, taken_.text);
  core_.transcript().text(taken_.x, taken_.y, taken_.text);
}

// ---------------------------------------------------------------- the user's answers

std::int16_t RequestDispatcher::event_mask(std::uint32_t block_addr) const {
  auto* blk = FarPtr<HOST_BLOCK>(block_addr).get();
  if (!blk) return 0;
  return RequestArgs::load<std::int16_t>(blk->slot[10]).value_or(0);
}

void RequestDispatcher::answer_event(std::uint32_t block_addr, const HostEvent& ev) {
  auto* blk = FarPtr<HOST_BLOCK>(block_addr).get();
  if (!blk) return;
  const RequestArgs a(blk);
  const std::uint32_t* s = a.slot;
  RequestArgs::store(s[0], ev.result);
  RequestArgs::store<std::uint32_t>(s[1], ev.seg != 0 ? ev.entry : 0);
  RequestArgs::store<std::int16_t>(s[2], 0);
  RequestArgs::store(s[3], ev.item);
  RequestArgs::store(s[4], ev.window);
  RequestArgs::store(s[5], ev.seg);
  RequestArgs::store<std::int32_t>(s[6], ev.point);
  RequestArgs::store(s[7], ev.held);
}

void RequestDispatcher::answer_line(std::uint32_t block_addr,
                                    const std::optional<std::string>& line) {
  auto* blk = FarPtr<HOST_BLOCK>(block_addr).get();
  if (!blk) return;
  const RequestArgs a(blk);
  const std::uint32_t* s = a.slot;
  Transcript& transcript = core_.transcript();
  const std::optional<std::int16_t> max_len = RequestArgs::load<std::int16_t>(s[2]);
  std::uint32_t size = s[kLineBufferSizeSlot];
  std::uint8_t* buf = size ? arena_bytes(s[1], size) : nullptr;
  if (!line) {
    if (buf) buf[0] = '\0';
    RequestArgs::store<std::int16_t>(s[0], -1);
    transcript.record(json{{"ev", "input"}, {"eof", true}});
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
  RequestArgs::store<std::int16_t>(s[0], static_cast<std::int16_t>(n));
  transcript.record(json{{"ev", "input"}, {"text", line->substr(0, n)}});
}

}  // namespace molwb
