// The host's side of the mass-number table: writing it, and mending it after runs.
#include "host/core/memory/mass_numbers.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <map>
#include <set>

#include "lib/block_chain.h"
#include "lib/mass_numbers.h"

namespace molwb {

namespace {

constexpr std::uint32_t kFirstCapacity = 32;

FarPtr<FarPtr<MASS_TABLE>> table_slot(std::uint32_t comm) {
  return FarPtr<COMM_AREA>(comm).field<FarPtr<MASS_TABLE>>(kCommMassTable);
}

// The table, when it is one and lies in a live block of the host's that holds it.
FarPtr<MASS_TABLE> sound_table(const HostMemory& mem, std::uint32_t comm) {
  const FarPtr<MASS_TABLE> t = mass_table(FarPtr<COMM_AREA>(comm));
  if (!t || mem.block_size(t.addr) < mass_table_bytes(t->capacity)) return {};
  return t;
}

std::vector<MASS_ENTRY> read_entries(FarPtr<MASS_TABLE> t) {
  std::vector<MASS_ENTRY> out;
  if (!t) return out;
  out.reserve(t->count);
  for (std::uint32_t i = 0; i < t->count; ++i)
    if (const MASS_ENTRY* e = mass_entry(t, i).get()) out.push_back(*e);
  return out;
}

// Puts the entries in place: in the table's own block while they fit, else in a new
// block the address of which replaces the old one's; no block when there are none.
bool write_entries(HostMemory& mem, std::uint32_t comm, const std::vector<MASS_ENTRY>& entries,
                   std::uint32_t next_stamp) {
  const FarPtr<FarPtr<MASS_TABLE>> slot = table_slot(comm);
  if (!slot.get()) return false;
  const FarPtr<MASS_TABLE> old = sound_table(mem, comm);
  const auto n = static_cast<std::uint32_t>(entries.size());
  if (n == 0) {
    *slot = FarPtr<MASS_TABLE>();
    if (old) mem.free(old.addr);
    return true;
  }
  FarPtr<MASS_TABLE> t = old;
  if (!t || t->capacity < n) {
    const std::uint32_t capacity = std::max(kFirstCapacity, n + n / 2);
    const std::uint32_t addr =
        mem.alloc_zero(static_cast<std::int64_t>(mass_table_bytes(capacity)), 1);
    if (!addr) return false;
    t = FarPtr<MASS_TABLE>(addr);
    std::memcpy(t->magic, "MASS", 4);
    t->capacity = capacity;
  }
  t->next_stamp = next_stamp;
  t->count = 0;  // a table cut short while it is written reads as smaller, never as garbage
  for (std::uint32_t i = 0; i < n; ++i) *mass_entry(t, i) = entries[i];
  t->count = n;
  if (t.addr != old.addr) {
    *slot = t;
    if (old) mem.free(old.addr);
  } else if (slot->addr != t.addr) {
    *slot = t;
  }
  return true;
}

// The headers of the molecules of these ids by id, first in table order: only those the
// entries name are kept, so that a session of thousands builds no map of every one.
std::map<std::int16_t, FarPtr<MOL_HDR>> headers(std::uint32_t comm, const std::bitset<32768>& ids) {
  std::map<std::int16_t, FarPtr<MOL_HDR>> out;
  const COMM_AREA* c = FarPtr<COMM_AREA>(comm).get();
  if (!c || ids.none()) return out;
  std::int64_t left = chain_block_bound<MOL_TABLE>();
  for (FarPtr<MOL_TABLE> t = c->mol_table; t.get() && left-- > 0; t = chain_link(t))
    for (const FarPtr<MOL_HDR>& e : t->entry)
      if (const MOL_HDR* h = e.get(); h && h->id > 0 && ids.test(static_cast<std::size_t>(h->id)))
        out.emplace(h->id, e);
  return out;
}

std::map<std::int16_t, FarPtr<MOL_HDR>> header_of_id(std::uint32_t comm, std::int16_t mol) {
  std::bitset<32768> one;
  if (mol > 0) one.set(static_cast<std::size_t>(mol));
  return headers(comm, one);
}

MASS_ENTRY entry_for(FarPtr<MOL_HDR> hdr, std::int16_t atom, std::int16_t mass, std::int16_t charge,
                     std::uint32_t check) {
  MASS_ENTRY e{};
  e.stamp = mass_stamp(*hdr);
  const ATOM_REC* a = chain_record(chain_seek(hdr->atoms, atom - 1)).get();
  e.mol = hdr->id;
  e.atom = atom;
  e.mass = mass;
  e.charge = charge;
  e.atype = a ? a->atype : 0;
  e.x = a ? a->x : 0;
  e.y = a ? a->y : 0;
  e.z = a ? a->z : 0;
  e.hdr = hdr;
  e.natoms = hdr->natoms;
  e.types_check = check;
  return e;
}

bool same_bits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The atom the entry now names in its molecule, 0 when none fits.
std::int16_t follow(const MASS_ENTRY& e, FarPtr<MOL_HDR> hdr, std::uint32_t check,
                    const std::map<std::int32_t, std::uint32_t>& prefix_checks) {
  const MOL_HDR* h = hdr.get();
  if (e.stamp == 0 || mass_stamp(*h) != e.stamp) return 0;  // another molecule took the id
  const bool same_header = e.hdr.addr == hdr.addr;
  if (same_header && e.natoms == h->natoms && e.types_check == check)
    return mass_entry_fits(e, hdr) ? e.atom : 0;
  if (same_header && e.natoms < h->natoms) {
    auto p = prefix_checks.find(e.natoms);
    if (p != prefix_checks.end() && p->second == e.types_check && mass_entry_fits(e, hdr))
      return e.atom;
  }
  std::int16_t found = 0;
  int matches = 0;
  for_each_record(h->atoms, h->natoms, [&](std::int64_t i, FarPtr<ATOM_REC> r) {
    const ATOM_REC& a = *r;
    if (a.atype == e.atype && same_bits(a.x, e.x) && same_bits(a.y, e.y) && same_bits(a.z, e.z)) {
      found = static_cast<std::int16_t>(i + 1);
      ++matches;
    }
  });
  return matches == 1 ? found : 0;
}

}  // namespace

std::vector<AtomMass> atom_marks(const HostMemory& mem, std::uint32_t comm, std::int16_t mol) {
  std::map<std::int16_t, AtomMass> by_atom;
  const auto all = header_of_id(comm, mol);
  auto h = all.find(mol);
  if (h == all.end()) return {};
  for (const MASS_ENTRY& e : read_entries(sound_table(mem, comm)))
    if (e.mol == mol && mass_entry_fits(e, h->second))
      by_atom.emplace(e.atom, AtomMass{e.atom, e.mass, e.charge});
  std::vector<AtomMass> out;
  for (const auto& [atom, m] : by_atom) out.push_back(m);
  return out;
}

bool set_formal_charge(HostMemory& mem, std::uint32_t comm, std::int16_t mol, std::int16_t atom,
                       std::int16_t charge) {
  const auto all = header_of_id(comm, mol);
  auto h = all.find(mol);
  if (h == all.end() || atom < 1 || atom > h->second->natoms || charge < -15 || charge > 15)
    return false;
  mend_mass_numbers(mem, comm);
  std::vector<AtomMass> marks = atom_marks(mem, comm, mol);
  auto it =
      std::find_if(marks.begin(), marks.end(), [&](const AtomMass& m) { return m.atom == atom; });
  if (it == marks.end()) it = marks.insert(marks.end(), AtomMass{atom, 0, 0});
  it->charge = charge;
  return set_mass_numbers(mem, comm, mol, marks);
}

std::uint32_t mass_table_block(const HostMemory& mem, std::uint32_t comm) {
  return sound_table(mem, comm).addr;
}

bool set_mass_numbers(HostMemory& mem, std::uint32_t comm, std::int16_t mol,
                      const std::vector<AtomMass>& masses) {
  const FarPtr<MASS_TABLE> t = sound_table(mem, comm);
  auto given = [](const AtomMass& m) { return m.mass > 0 || m.charge != 0; };
  const bool any = std::any_of(masses.begin(), masses.end(), given);
  if (!t && !any) return true;
  std::vector<MASS_ENTRY> entries = read_entries(t);
  std::erase_if(entries, [&](const MASS_ENTRY& e) { return e.mol == mol; });
  // Stamps rise while the table lasts; a new table starts them again, no molecule
  // then holding one that an entry names.
  std::uint32_t next_stamp = t && t->next_stamp != 0 ? t->next_stamp : 1;
  if (any) {
    const auto all = header_of_id(comm, mol);
    auto it = all.find(mol);
    if (it == all.end()) return false;
    const FarPtr<MOL_HDR> hdr = it->second;
    const std::uint32_t stamp = next_stamp;
    next_stamp = next_stamp == 0xFFFFFFFFu ? 1 : next_stamp + 1;
    std::memcpy(hdr->reserved30, &stamp, sizeof stamp);
    const std::uint32_t check = mass_types_check(hdr, hdr->natoms);
    std::set<std::int16_t> seen;
    for (const AtomMass& m : masses)
      if (given(m) && m.atom >= 1 && m.atom <= hdr->natoms && seen.insert(m.atom).second)
        entries.push_back(
            entry_for(hdr, m.atom, std::max<std::int16_t>(m.mass, 0), m.charge, check));
  }
  return write_entries(mem, comm, entries, next_stamp);
}

void mend_mass_numbers(HostMemory& mem, std::uint32_t comm) {
  const FarPtr<FarPtr<MASS_TABLE>> slot = table_slot(comm);
  if (!slot.get() || slot->null()) return;
  const FarPtr<MASS_TABLE> t = sound_table(mem, comm);
  if (!t) {
    *slot = FarPtr<MASS_TABLE>();  // not the host's table: nothing of it is read
    return;
  }
  const std::vector<MASS_ENTRY> entries = read_entries(t);
  std::bitset<32768> named;
  for (const MASS_ENTRY& e : entries)
    if (e.mol > 0) named.set(static_cast<std::size_t>(e.mol));
  const auto all = headers(comm, named);
  // Per molecule: the check over all its types, and over the counts entries name.
  struct Facts {
    std::uint32_t check = 0;
    std::map<std::int32_t, std::uint32_t> prefix;
  };
  std::map<std::int16_t, Facts> facts;
  for (const MASS_ENTRY& e : entries) {
    auto h = all.find(e.mol);
    if (h == all.end()) continue;
    Facts& f = facts[e.mol];
    f.check = mass_types_check(h->second, h->second->natoms);
    if (e.natoms >= 0 && e.natoms < h->second->natoms && !f.prefix.count(e.natoms))
      f.prefix[e.natoms] = mass_types_check(h->second, e.natoms);
  }
  std::vector<MASS_ENTRY> kept;
  std::set<std::pair<std::int16_t, std::int16_t>> taken;
  for (const MASS_ENTRY& e : entries) {
    auto h = all.find(e.mol);
    if (h == all.end() || (e.mass <= 0 && e.charge == 0)) continue;
    const Facts& f = facts[e.mol];
    const std::int16_t atom = follow(e, h->second, f.check, f.prefix);
    if (atom == 0 || !taken.insert({e.mol, atom}).second) continue;
    kept.push_back(entry_for(h->second, atom, e.mass, e.charge, f.check));
  }
  const bool same =
      kept.size() == entries.size() && std::equal(kept.begin(), kept.end(), entries.begin(),
                                                  [](const MASS_ENTRY& a, const MASS_ENTRY& b) {
                                                    return std::memcmp(&a, &b, sizeof a) == 0;
                                                  });
  if (!same) write_entries(mem, comm, kept, t->next_stamp);
}

}  // namespace molwb
