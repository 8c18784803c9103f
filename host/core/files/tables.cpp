#include "host/core/files/tables.h"

#include "host/core/host_core.h"

namespace molwb {

void HostCore::load_tables() {
  // The host's own reading is not part of the session's transcript.
  Transcript::Muted muted(transcript_);
  // The blocks the tables take are the host's: a reopened session reads them anew.
  const std::map<std::uint32_t, std::uint32_t> before = mem_->blocks();
  // Atom types name geometry types by number, so the geometry table comes first.
  load_geometry_table(*this);
  load_atom_tables(*this);
  load_label_table(*this);
  for (const auto& [addr, size] : mem_->blocks())
    if (!before.count(addr)) table_blocks_.push_back(addr);
}

}  // namespace molwb
