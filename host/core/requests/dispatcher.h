// The request dispatcher: carries out a module's request block by the row its code
// has in the request table (request_table.h), records it in the transcript and writes
// the saved state after a request that changes the host's tables. Requests that wait
// for the user (10, 70) are left unanswered: the front end answers them later with
// answer_event or answer_line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/core/requests/request_table.h"

namespace molwb {

// A user event as request 10 delivers it.
struct HostEvent {
  enum Kind { Menu, Pick, Held } kind = Menu;
  std::int16_t item = 0;    // menu item, -1 cancel or quit
  std::int16_t window = 0;  // 1 main, 2 small
  std::int16_t seg = 0;     // 0: nothing picked
  std::int32_t point = 0;
  std::int16_t held = 0;    // nonzero while the pick button is down
  std::int16_t result = 0;  // bit 0: drag direction (+)
  // The table entry of the picked molecule where the host knows it (0: not known),
  // handed in the request's four-byte area so that a module need not walk the table for
  // the segment; the library checks it before use.
  std::uint32_t entry = 0;
};

// Event mask bits of request 10.
constexpr std::int16_t kMaskPick = 4;
constexpr std::int16_t kMaskMenu = 8;
constexpr std::int16_t kMaskHeld = 32;

class RequestDispatcher {
 public:
  enum class Outcome { Answered, WaitsForEvent, WaitsForLine };

  explicit RequestDispatcher(HostCore& core);

  // Carries out the request whose block is at this address.
  Outcome serve(std::uint32_t block_addr);
  // A message text (request 8) is answered as soon as its arguments are copied out:
  // its answer carries nothing, and the module makes its next request while the host
  // shows this one. take_text copies them (false, taking nothing, for any other
  // request); show_taken_text then carries the request out as serve would have.
  bool take_text(std::uint32_t block_addr);
  void show_taken_text();

  // The mask of a waiting request 10.
  std::int16_t event_mask(std::uint32_t block_addr) const;
  void answer_event(std::uint32_t block_addr, const HostEvent& ev);
  // A typed line; nullopt is the end-of-input key.
  void answer_line(std::uint32_t block_addr, const std::optional<std::string>& line);

 private:
  void answer(HOST_BLOCK* blk, std::int16_t code);

  HostCore& core_;
  RequestTable table_;
  // The text request taken and not yet shown (take_text): its x, y and text, or
  // nothing when an argument lay outside host memory.
  struct TakenText {
    bool taken = false, whole = false;
    std::int16_t x = 0, y = 0;
    // A text that ends on the cache line it starts on (a progress text) is taken with
    // a copy of that line and cut out of it after the answer; a longer one is copied
    // into text before.
    bool in_line = false;
    std::uint8_t from = 0, length = 0;
    char line[64];
    std::string text;
  } taken_;
};

}  // namespace molwb
