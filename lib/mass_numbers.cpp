// Reading the host's table of mass numbers (lib/mass_numbers.h).
#include "lib/mass_numbers.h"

#include <cstring>

#include "lib/block_chain.h"
#include "lib/runtime.h"

FarPtr<MASS_TABLE> mass_table(FarPtr<COMM_AREA> comm) {
  if (!comm.get()) return {};
  const FarPtr<FarPtr<MASS_TABLE>> slot = comm.field<FarPtr<MASS_TABLE>>(kCommMassTable);
  const FarPtr<MASS_TABLE> t = slot.get() ? *slot.get() : FarPtr<MASS_TABLE>();
  const MASS_TABLE* h = t.get();
  if (!h || std::memcmp(h->magic, "MASS", 4) != 0 || h->count > h->capacity) return {};
  const std::uint64_t bytes = mass_table_bytes(h->capacity);
  if (bytes > 0xFFFFFFFFull || !t.bytes(static_cast<std::uint32_t>(bytes))) return {};
  return t;
}

FarPtr<MASS_ENTRY> mass_entry(FarPtr<MASS_TABLE> table, std::uint32_t i) {
  return table.field<MASS_ENTRY>(static_cast<std::int64_t>(sizeof(MASS_TABLE)) +
                                 std::int64_t{i} * static_cast<std::int64_t>(sizeof(MASS_ENTRY)));
}

std::uint32_t mass_types_check(FarPtr<MOL_HDR> hdr, std::int32_t n) {
  std::uint32_t h = 2166136261u;
  auto mix = [&](std::uint32_t byte) { h = (h ^ byte) * 16777619u; };
  std::int32_t seen = 0;
  if (hdr.get())
    for_each_record(hdr->atoms, n, [&](std::int64_t, FarPtr<ATOM_REC> a) {
      const auto t = static_cast<std::uint16_t>(a->atype);
      mix(t & 0xFFu);
      mix(t >> 8);
      ++seen;
    });
  mix(static_cast<std::uint32_t>(seen) & 0xFFu);
  mix((static_cast<std::uint32_t>(seen) >> 8) & 0xFFu);
  return h;
}

std::uint32_t mass_stamp(const MOL_HDR& h) {
  std::uint32_t v;
  std::memcpy(&v, h.reserved30, sizeof v);
  return v;
}

bool mass_entry_fits(const MASS_ENTRY& e, FarPtr<MOL_HDR> hdr) {
  const MOL_HDR* h = hdr.get();
  if (!h || e.hdr.addr != hdr.addr || e.mol != h->id || (e.mass <= 0 && e.charge == 0))
    return false;
  if (e.stamp == 0 || mass_stamp(*h) != e.stamp) return false;
  if (e.atom < 1 || e.atom > h->natoms) return false;
  const FarPtr<ATOM_REC> a = chain_record(chain_seek(h->atoms, e.atom - 1));
  return a.get() && a->atype == e.atype;
}

std::int32_t PC_MOL_MASS_NUMBERS(std::int16_t id, std::int16_t* masses, std::int32_t size) {
  if (!masses) {
    UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NULL_PTR, "PC_MOL_MASS_NUMBERS");
    return -1;
  }
  const FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
  if (!hdr) {
    UTL_ERROR_ADD_TRACE("PC_MOL_MASS_NUMBERS");
    return -1;
  }
  const std::int32_t n = size < hdr->natoms ? size : hdr->natoms;
  for (std::int32_t k = 0; k < n; ++k) masses[k] = 0;
  const FarPtr<MASS_TABLE> t = mass_table(g_comm);
  if (!t) return 0;
  std::int32_t given = 0;
  for (std::uint32_t i = 0; i < t->count; ++i) {
    const MASS_ENTRY* e = mass_entry(t, i).get();
    if (!e || e->mol != id || e->atom > n || !mass_entry_fits(*e, hdr)) continue;
    if (e->mass <= 0) continue;
    if (masses[e->atom - 1] == 0) ++given;
    masses[e->atom - 1] = e->mass;
  }
  return given;
}

std::int32_t PC_MOL_FORMAL_CHARGES(std::int16_t id, std::int16_t* charges, std::int32_t size) {
  if (!charges) {
    UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NULL_PTR, "PC_MOL_FORMAL_CHARGES");
    return -1;
  }
  const FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
  if (!hdr) {
    UTL_ERROR_ADD_TRACE("PC_MOL_FORMAL_CHARGES");
    return -1;
  }
  const std::int32_t n = size < hdr->natoms ? size : hdr->natoms;
  for (std::int32_t k = 0; k < n; ++k) charges[k] = 0;
  const FarPtr<MASS_TABLE> t = mass_table(g_comm);
  if (!t) return 0;
  std::int32_t given = 0;
  for (std::uint32_t i = 0; i < t->count; ++i) {
    const MASS_ENTRY* e = mass_entry(t, i).get();
    if (!e || e->mol != id || e->atom > n || e->charge == 0 || !mass_entry_fits(*e, hdr)) continue;
    if (charges[e->atom - 1] == 0) ++given;
    charges[e->atom - 1] = e->charge;
  }
  return given;
}
