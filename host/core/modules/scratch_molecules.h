// The molecules a module run leaves half made when it is cut short (killed, crashed, or
// its host gone down): those it made that are not shown in the main window, such as
// the build module's fragment in the small window. They go when the run's end is
// known, or when the session file is opened again after the host went down.
#pragma once

#include <cstdint>
#include <vector>

namespace molwb {

class HostCore;

// The headers the molecule table lists, in table order (bounded: a looped table ends).
// Taken at every run's start, so not sorted: only a run cut short needs them sorted.
std::vector<std::uint32_t> listed_headers(HostCore& core);

// Takes out, with their display segments and names, the molecules listed now that were
// not listed before the run and are not shown in the main window. The number taken out.
int remove_scratch_molecules(HostCore& core, std::vector<std::uint32_t> before);

}  // namespace molwb
