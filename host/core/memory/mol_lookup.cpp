// Molecules of the table by name, "#id", or all their ids.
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

std::optional<std::uint32_t> find_mol(const HostMemory& mem, const COMM_AREA* comm,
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
    for (auto& e : t->entry) {
      const MOL_HDR* h = e.get();
      if (!h || found) continue;
      if (by_id ? h->id == id : (h->name && named(h->name.addr))) found = e.addr;
    }
  });
  return found ? std::optional<std::uint32_t>(found) : std::nullopt;
}

}  // namespace molwb
