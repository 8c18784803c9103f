// The modules a batch worker runs inside itself (ModuleProcess::start_linked) rather
// than as its children: those whose routines keep their whole state in globals this
// file can put back, make no request that runs the library inside the host (a file
// the host reads for them), and use neither their start folder nor the drives of the
// modules' DOS. Every other module is started as a process.
#pragma once

#include <map>
#include <string>

#include "host/core/host_core.h"

namespace molwb::batch {

std::map<std::string, LinkedModule> linked_modules();

}  // namespace molwb::batch
