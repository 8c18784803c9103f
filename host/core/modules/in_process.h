// The direct transport: the library's requests are served by a host core in the same
// process. The host uses it for its own reading of tables and molecule files; unit
// tests use it to run the library against the real host core. Events and typed lines
// come from queues; an empty queue answers as the user's cancel and end of input.
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "host/core/host_core.h"
#include "host/core/requests/dispatcher.h"
#include "lib/transport.h"

namespace molwb {

class InProcessHost final : public HostTransport {
 public:
  // Reserves a run's areas and links the library to this host until destroyed.
  explicit InProcessHost(HostCore& core);
  ~InProcessHost() override;
  InProcessHost(const InProcessHost&) = delete;
  InProcessHost& operator=(const InProcessHost&) = delete;

  void call(std::uint32_t block_addr) override;
  // False when host memory had no room for the run's request area: no request can be
  // made then.
  bool linked() const { return areas_.request_area != 0; }

  HostCore& core() { return core_; }
  std::deque<HostEvent> events;
  std::deque<std::optional<std::string>> lines;

 private:
  HostCore& core_;
  RunAreas areas_;
};

}  // namespace molwb
