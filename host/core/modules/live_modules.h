// The module processes under way, kept where a signal handler can read them: a host
// ended by SIGTERM, SIGINT or SIGHUP ends its modules first, since a module would
// otherwise wait on its channel for a host that is gone.
#pragma once

#include <cstdint>

namespace molwb::live_modules {

void started(std::int32_t pid);
void ended(std::int32_t pid);
// Installs the handlers: each ends every module still running, then the host as the
// signal would have.
void end_with_host_on_signals();

}  // namespace molwb::live_modules
