// The table from request number to handler: each service's requests file adds its
// rows (add_memory_requests and the others below), and the dispatcher looks a block's
// code up in it. A row also says whether the request changes the tables the host
// keeps beside host memory, and which (then the saved state is written after it, or
// with the next write for a change nobody sees before), and whether it waits for the
// user (its answer then comes from the front end).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/memory/host_memory.h"
#include "lib/far_ptr.h"
#include "lib/host_requests.h"

namespace molwb {

class HostCore;

// The slots of one request block, copied out into aligned storage, with the reads of
// the arguments they point at. Arguments may lie at any address of host memory, odd
// ones included: they are copied, never dereferenced in place.
class RequestArgs {
 public:
  static constexpr int kSlots = 11;

  explicit RequestArgs(const HOST_BLOCK* blk) {
    // The block is packed: its slots are copied out rather than referenced.
    std::memcpy(slot, reinterpret_cast<const std::uint8_t*>(blk) + offsetof(HOST_BLOCK, slot),
                sizeof slot);
  }

  // A value at any address of host memory; nullopt outside it.
  template <typename T>
  static std::optional<T> load(std::uint32_t addr) {
    const std::uint8_t* p = arena_bytes(addr, sizeof(T));
    if (!p) return std::nullopt;
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  template <typename T>
  static void store(std::uint32_t addr, T v) {
    if (std::uint8_t* p = arena_bytes(addr, sizeof(T))) std::memcpy(p, &v, sizeof v);
  }

  std::int16_t arg16(int k, std::int16_t dflt = 0) const {
    return load<std::int16_t>(slot[k]).value_or(dflt);
  }
  bool has16(int k) const { return load<std::int16_t>(slot[k]).has_value(); }
  std::int32_t arg32(int k, std::int32_t dflt = -1) const {
    return load<std::int32_t>(slot[k]).value_or(dflt);
  }
  // The answer through the result variable slot 0 points at.
  void result16(std::int16_t v) const { store(slot[0], v); }
  void result32(std::int32_t v) const { store(slot[0], v); }

  std::uint32_t slot[kSlots];
};

using RequestHandler = void (*)(HostCore& core, RequestArgs& args);

enum class RequestKind : std::uint8_t {
  Answered,         // carried out at once
  ChangesTables,    // carried out, then the saved state is written
  ChangesDisplays,  // the same, for a change of segments and windows only
  ChangesMenus,     // the same, for a change of the menus only
  // A menu made or filled, a segment's number or record made, while they may be shown
  // to nobody yet: saved with the next write of the state (see the dispatcher).
  FillsMenus,
  MakesSegments,
  WaitsForEvent,  // request 10: the front end answers with the user's event
  WaitsForLine,   // request 70: the front end answers with a typed line
};

class RequestTable {
 public:
  struct Row {
    RequestHandler handler = nullptr;
    RequestKind kind = RequestKind::Answered;
  };

  void add(std::int16_t code, RequestHandler handler, RequestKind kind = RequestKind::Answered) {
    rows_.at(static_cast<std::size_t>(code)) = Row{handler, kind};
  }
  // The row of a code, nullptr for a code no service answers.
  const Row* find(std::int16_t code) const {
    if (code < 0 || static_cast<std::size_t>(code) >= rows_.size()) return nullptr;
    const Row& r = rows_[static_cast<std::size_t>(code)];
    return r.handler || r.kind != RequestKind::Answered ? &r : nullptr;
  }

 private:
  std::array<Row, 128> rows_{};
};

// Each service's rows (requests/*_requests.cpp).
void add_memory_requests(RequestTable& table);   // 1-3, 17, 62
void add_display_requests(RequestTable& table);  // 5, 20-33, 39, 44-47, 71, 72, 77, 98
void add_ui_requests(RequestTable& table);       // 7-15, 18, 19, 37-41, 58-61, 70, 73, 95-97

// The NUL-terminated text at addr, at most max bytes; nullopt outside host memory.
inline std::optional<std::string> text_at(const HostMemory& mem, std::uint32_t addr,
                                          std::size_t max = 4096) {
  auto v = mem.text_view(addr, max);
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

}  // namespace molwb
