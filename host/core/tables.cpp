#include "host/core/tables.h"

#include "host/core/host_core.h"

namespace molwb {

void HostCore::load_tables() {
  // Atom types name geometry types by number, so the geometry table comes first.
  load_geometry_table(*this);
  load_atom_tables(*this);
  load_label_table(*this);
}

}  // namespace molwb
