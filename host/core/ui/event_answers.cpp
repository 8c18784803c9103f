// The answers to the requests that wait for the user: request 10 (an event: a menu
// choice, a pick, a held button) and request 70 (a typed line, or the end of input).
// The front end answers them when the user acts.
#include <algorithm>
#include <cstring>

#include "host/core/host_core.h"
#include "lib/host_requests.h"

namespace molwb {

std::int16_t HostCore::event_mask(std::uint32_t block_addr) const {
  auto* blk = FarPtr<HOST_BLOCK>(block_addr).get();
  if (!blk) return 0;
  return load<std::int16_t>(blk->slot[10]).value_or(0);
}

void HostCore::answer_event(std::uint32_t block_addr, const HostEvent& ev) {
  auto* blk = FarPtr<HOST_BLOCK>(block_addr).get();
  if (!blk) return;
  std::uint32_t s[kSlots];
  read_slots(blk, s);
  reply16(s[0], ev.result);
  reply16(s[2], 0);
  reply16(s[3], ev.item);
  reply16(s[4], ev.window);
  reply16(s[5], ev.seg);
  store<std::int32_t>(s[6], ev.point);
  reply16(s[7], ev.held);
}

void HostCore::answer_line(std::uint32_t block_addr, const std::optional<std::string>& line) {
  auto* blk = FarPtr<HOST_BLOCK>(block_addr).get();
  if (!blk) return;
  std::uint32_t s[kSlots];
  read_slots(blk, s);
  const std::optional<std::int16_t> max_len = load<std::int16_t>(s[2]);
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

}  // namespace molwb
