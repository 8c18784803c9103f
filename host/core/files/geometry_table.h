// The host's reading of the geometry definition table at start: the library's own
// reader run against this host core, in the data folder.
#pragma once

#include <filesystem>

namespace molwb {

class HostCore;

// Reads GEOMDEF.TAB from dir into the communication area; throws HostError
// naming the file, the line and what was expected when it is missing or malformed.
void load_geometry_table(HostCore& core, const std::filesystem::path& dir);

}  // namespace molwb
