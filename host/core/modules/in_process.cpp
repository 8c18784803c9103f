#include "host/core/modules/in_process.h"

namespace molwb {

InProcessHost::InProcessHost(HostCore& core) : core_(core), areas_(core.begin_run()) {
  link_module(ModuleLink{this, areas_.request_area, areas_.request_size, areas_.data_area,
                         areas_.data_size});
}

InProcessHost::~InProcessHost() {
  unlink_module();
  core_.end_run(areas_);
}

void InProcessHost::call(std::uint32_t block_addr) {
  switch (core_.requests().serve(block_addr)) {
    case RequestDispatcher::Outcome::Answered:
      return;
    case RequestDispatcher::Outcome::WaitsForEvent: {
      HostEvent ev;
      ev.item = -1;
      if (!events.empty()) {
        ev = events.front();
        events.pop_front();
      }
      core_.requests().answer_event(block_addr, ev);
      return;
    }
    case RequestDispatcher::Outcome::WaitsForLine: {
      std::optional<std::string> line;
      if (!lines.empty()) {
        line = lines.front();
        lines.pop_front();
      }
      core_.requests().answer_line(block_addr, line);
      return;
    }
  }
}

}  // namespace molwb
