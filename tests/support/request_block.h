// A request block in a host core's memory, filled by hand as no library function
// would: for tests that hand the host requests with chosen (often bad) slots.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iterator>

#include "host/core/host_core.h"
#include "host/core/requests/dispatcher.h"
#include "lib/host_requests.h"

namespace molwb::testing {

class RequestBlock {
 public:
  explicit RequestBlock(HostCore& core)
      : core_(core), addr_(core.memory().alloc_zero(sizeof(HOST_BLOCK) + 64, 1)) {}

  // Serves request code with these first slots (the others 0).
  RequestDispatcher::Outcome serve(std::int16_t code, std::initializer_list<std::uint32_t> slots) {
    HOST_BLOCK* b = FarPtr<HOST_BLOCK>(addr_).get();
    b->code = code;
    int i = 0;
    for (std::uint32_t s : slots) b->slot[i++] = s;
    for (; i < static_cast<int>(std::size(b->slot)); ++i) b->slot[i] = 0;
    return core_.requests().serve(addr_);
  }
  // The answer in slot 0.
  std::uint32_t answer() const { return FarPtr<HOST_BLOCK>(addr_)->slot[0]; }
  std::uint32_t addr() const { return addr_; }

 private:
  HostCore& core_;
  std::uint32_t addr_;
};

}  // namespace molwb::testing
