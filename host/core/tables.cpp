#include "host/core/tables.h"

#include "host/core/host_core.h"

namespace molwb {

void HostCore::load_tables() {
  // The host's own reading is not part of the session's transcript.
  Transcript::Muted muted(transcript_);
  // Atom types name geometry types by number, so the geometry table comes first.
  load_geometry_table(*this);
  load_atom_tables(*this);
  load_label_table(*this);
}

}  // namespace molwb
