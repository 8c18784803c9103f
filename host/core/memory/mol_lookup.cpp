// Molecules of the table by name, "#id", or all their ids.
#include <cstddef>
#include <cstdlib>
#include <string_view>

#include "host/core/memory/mol_table.h"
#include "lib/block_chain.h"
#include "lib/molstore.h"

namespace molwb {

std::bitset<32768> mol_ids(const COMM_AREA* comm) {
  std::bitset<32768> ids;
  if (const COMM_AREA* c = comm) {
    std::int64_t left = chain_block_bound<MOL_TABLE>();
    for (FarPtr<MOL_TABLE> t = c->mol_table; t.get() && left-- > 0; t = chain_link(t))
      for (auto& e : t->entry)
        if (auto* h = e.get(); h && h->id > 0) ids.set(static_cast<std::size_t>(h->id));
  }
  return ids;
}

std::optional<std::uint32_t> find_mol_entry(const HostMemory& mem, const COMM_AREA* comm,
                                            const std::string& name) {
  // Compared where it lies: a copy of every name would cost a session of thousands of
  // molecules an allocation each.
  auto named = [&](std::uint32_t addr) {
    const std::optional<std::string_view> v = mem.text_view(addr, 256);
    return v ? *v == name : name.empty();
  };
  const COMM_AREA* c = comm;
  if (!c) return std::nullopt;
  bool by_id = !name.empty() && name[0] == '#';
  long id = by_id ? std::strtol(name.c_str() + 1, nullptr, 10) : 0;
  std::uint32_t found = 0;
  for_each_block(c->mol_table, [&](FarPtr<MOL_TABLE> t) {
    for (int i = 0; i < kMolsPerTable && !found; ++i) {
      const MOL_HDR* h = t->entry[i].get();
      if (h && (by_id ? h->id == id : (h->name && named(h->name.addr))))
        found = t.addr + static_cast<std::uint32_t>(offsetof(MOL_TABLE, entry)) + 4u * i;
    }
  });
  return found ? std::optional<std::uint32_t>(found) : std::nullopt;
}

std::optional<std::uint32_t> find_mol(const HostMemory& mem, const COMM_AREA* comm,
                                      const std::string& name) {
  const std::optional<std::uint32_t> entry = find_mol_entry(mem, comm, name);
  if (!entry) return std::nullopt;
  const std::uint32_t hdr = FarPtr<FarPtr<MOL_HDR>>(*entry)->addr;
  return hdr;
}

}  // namespace molwb
