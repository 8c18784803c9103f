// The host's request dispatcher fed request blocks of any content against a live
// arena: a shown molecule with its display, a menu and some blocks in use. The input
// is a stream: its first 256 bytes go to the run's data area (texts, variables), then
// each 24 bytes are one request: a code, a byte that says which slots point into the
// data area or anywhere in host memory, and five slots. Requests are carried out
// through the direct transport, which answers waits with cancel and end of input.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "lib/display.h"
#include "lib/host_requests.h"
#include "lib/molstore.h"
#include "lib/sets.h"

namespace {

constexpr std::size_t kDataBytes = 256;
constexpr std::size_t kRequestBytes = 24;
constexpr int kMaxRequests = 200;

// A chain of four carbons, shown in the main window, and a menu of two items.
void make_live_arena() {
  const std::int16_t c3 = PC_ATYPE_ID("C3");
  const std::int16_t id = PC_MOL_CREATE();
  if (!id) return;
  PC_MOL_FIND_HDR(id)->name = UTL_STR_SAVE("CHAIN");
  for (int k = 0; k < 4; ++k) {
    VEC3 p{1.54f * static_cast<float>(k), 0.3f * static_cast<float>(k % 2), 0.0f};
    const std::int16_t atom = PC_APPEND_ATOM(id, c3, &p);
    if (k > 0) PC_APPEND_BOND(id, BT_SINGLE, static_cast<std::int16_t>(atom - 1), atom);
  }
  PC_MOL_DSP(id, 1);
  const std::int16_t menu = HOST_MENU_CREATE(1, 11);
  HOST_MENU_ADD(menu, 15, "ONE", 0, "CANCEL.HLP");
  HOST_MENU_ADD(menu, 15, "TWO", 0, nullptr);
  HOST_MENU_SHOW(menu);
  UTL_ERROR_CLEAR();
}

std::uint32_t word(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Host host;
  make_live_arena();
  const molwb::ModuleLink& link = molwb::module_link();
  const std::uint32_t arena = molwb::arena_view().size;
  const std::size_t head = size < kDataBytes ? size : kDataBytes;
  std::memcpy(FarPtr<std::uint8_t>(link.data_area).bytes(kDataBytes), data, head);
  int n = 0;
  for (std::size_t at = head; at + kRequestBytes <= size && n < kMaxRequests;
       at += kRequestBytes, ++n) {
    const std::uint8_t* r = data + at;
    HOST_BLOCK block{};
    block.code = static_cast<std::int16_t>(r[0] | r[1] << 8);
    if (r[0] < 128) block.code = static_cast<std::int16_t>(r[0] % 100);  // mostly real codes
    const std::uint8_t into_data = r[2], into_arena = r[3];
    for (int s = 0; s < 5; ++s) {
      std::uint32_t v = word(r + 4 + 4 * s);
      if (into_data >> s & 1)
        v = link.data_area + v % link.data_size;
      else if (into_arena >> s & 1)
        v = v % arena;
      block.slot[s] = v;
    }
    // The dispatcher reads the block where the library posts it, and so it is written
    // there afresh: a request may have written its answer over it.
    std::memcpy(FarPtr<std::uint8_t>(link.request_area).bytes(sizeof block), &block, sizeof block);
    link.transport->call(link.request_area);
  }
  return 0;
}
