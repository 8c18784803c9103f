// Loaders of the host's tables from the data folder into host memory and the
// communication area. Each throws HostError naming the file and line of a
// malformed table.
#pragma once

namespace molwb {

class HostCore;

void load_geometry_table(HostCore& core);  // GEOMDEF.TAB
void load_atom_tables(HostCore& core);     // atom types and bond parameters
void load_label_table(HostCore& core);     // labels

}  // namespace molwb
