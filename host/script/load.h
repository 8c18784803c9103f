// The host's LOAD of a molecule file: the library's molecule file reader, run in the
// host through the direct transport, and the new molecule shown in a window.
#pragma once

#include <string>

#include "host/core/host_core.h"

namespace molwb {

// Reads the molecule file and shows the molecule in window 1 or 2 (0: not shown),
// where it becomes the current segment. The new molecule's id, or 0 with a message.
int host_load(HostCore& core, const std::string& file, int window, std::string& error);

}  // namespace molwb
