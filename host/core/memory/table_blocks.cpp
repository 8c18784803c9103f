#include "host/core/memory/table_blocks.h"

#include "lib/molstore.h"

namespace molwb {

namespace {
constexpr std::uint32_t rounded(std::uint32_t n) {
  return (n + HostMemory::kAlign - 1) & ~(HostMemory::kAlign - 1);
}
}  // namespace

bool held_by_host_tables(const HostMemory& mem, std::uint32_t comm, std::uint32_t addr) {
  const COMM_AREA* c = FarPtr<COMM_AREA>(comm).get();
  if (!c || addr == 0) return false;
  if (addr == c->atom_types.addr) return true;
  // Only a block of a table's or a header's size can be one; the walk is left for them.
  const std::uint32_t size = mem.block_size(addr);
  if (size != rounded(sizeof(MOL_TABLE)) && size != rounded(sizeof(MOL_HDR))) return false;
  // A table a module looped ends after as many blocks as host memory holds.
  std::size_t left = mem.live_blocks();
  for (FarPtr<MOL_TABLE> t = c->mol_table; t && left > 0; t = t->next, --left) {
    const MOL_TABLE* table = t.get();
    if (!table) break;
    if (t.addr == addr) return true;
    for (const FarPtr<MOL_HDR>& e : table->entry)
      if (e.addr == addr) return true;
  }
  return false;
}

}  // namespace molwb
