#include "lib/molstore.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "lib/host_requests.h"
#include "lib/runtime.h"

namespace {

void fail(std::int16_t code, const char* trace) {
  UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, code, trace);
}

// Atom or bond block k (0-based) of a chain, null when the chain is shorter. The
// walk reads each block's next pointer (its first field) straight from the mapping:
// appends and lookups walk long chains, and this is their inner loop. A link that
// leaves host memory ends the walk there.
template <typename Block>
FarPtr<Block> nth_block(FarPtr<Block> first, int k) {
  static_assert(offsetof(Block, next) == 0);
  const molwb::ArenaView& v = molwb::arena_view();
  std::uint32_t a = first.addr;
  for (int i = 0; i < k && a != 0; ++i) {
    if (v.base == nullptr || a > v.size || sizeof(Block) > v.size - a) return {};
    std::memcpy(&a, v.base + a, sizeof a);
  }
  return FarPtr<Block>(a);
}

template <typename Block>
FarPtr<Block> last_block(FarPtr<Block> first, FarPtr<Block>* before_last = nullptr) {
  FarPtr<Block> b = first, prev;
  while (b && b->next) {
    prev = b;
    b = b->next;
  }
  if (before_last) *before_last = prev;
  return b;
}

// Both block kinds hold their records from byte 4, after the next pointer.
constexpr std::int64_t kRecordsOffset = 4;
static_assert(offsetof(ATOM_BLOCK, atom) == kRecordsOffset &&
              offsetof(BOND_BLOCK, bond) == kRecordsOffset);

// The record of id k (1-based) in a chain of blocks of per_block records; null when
// the chain is shorter.
template <typename Rec, typename Block>
FarPtr<Rec> record_slot(FarPtr<Block> first, int k, int per_block) {
  FarPtr<Block> b = nth_block(first, (k - 1) / per_block);
  if (!b) return {};
  return b.template field<Rec>(kRecordsOffset + ((k - 1) % per_block) * std::int64_t{sizeof(Rec)});
}

FarPtr<ATOM_REC> atom_slot(FarPtr<ATOM_BLOCK> first, int k) {
  return record_slot<ATOM_REC>(first, k, kAtomsPerBlock);
}

FarPtr<BOND_REC> bond_slot(FarPtr<BOND_BLOCK> first, int k) {
  return record_slot<BOND_REC>(first, k, kBondsPerBlock);
}

// The first free record of a chain, which grows by a cleared block when every record
// is used; null when the chain has no first block or host memory is full. Records
// 1..count are in use (appends take the first free record, deletes close the gap),
// so the search starts at record count + 1: an append walks the blocks, not every
// record. A count beyond the chain searches it from its start.
template <typename Rec, typename Block, typename IsFree>
FarPtr<Rec> free_slot(FarPtr<Block> first, int count, int per_block, IsFree is_free) {
  if (!first) return {};
  FarPtr<Block> start = count > 0 ? nth_block(first, count / per_block) : FarPtr<Block>();
  int from = count % per_block;
  if (!start) {
    start = first;
    from = 0;
  }
  for (FarPtr<Block> b = start; b; b = b->next, from = 0)
    for (int i = from; i < per_block; ++i) {
      FarPtr<Rec> r = b.template field<Rec>(kRecordsOffset + i * std::int64_t{sizeof(Rec)});
      if (is_free(*r)) return r;
    }
  FarPtr<Block> block = HOST_ALLOC(sizeof(Block)).template as<Block>();
  if (!block) return {};
  *block = Block{};
  last_block(start)->next = block;
  return block.template field<Rec>(kRecordsOffset);
}

// Calls f(entry) for every entry of the molecule table chain in order; stops when f
// returns true and gives that entry's address.
template <typename F>
FarPtr<FarPtr<MOL_HDR>> walk_table(F f) {
  if (!g_comm) return {};
  for (FarPtr<MOL_TABLE> t = g_comm->mol_table; t; t = t->next) {
    for (int i = 0; i < kMolsPerTable; ++i) {
      auto entry = t.field<FarPtr<MOL_HDR>>(offsetof(MOL_TABLE, entry) + i * 4);
      if (f(entry)) return entry;
    }
  }
  return {};
}

}  // namespace

std::int16_t PC_MOL_CREATE() {
  if (!g_comm) {
    fail(ERR_NO_COMMPTR, "PC_MOL_CREATE");
    return 0;
  }
  FarPtr<FarPtr<MOL_HDR>> entry;
  FarPtr<MOL_TABLE> last;
  entry = walk_table([&](FarPtr<FarPtr<MOL_HDR>> e) { return e->null(); });
  if (!entry) {
    for (FarPtr<MOL_TABLE> t = g_comm->mol_table; t; t = t->next) last = t;
    FarPtr<MOL_TABLE> block = HOST_ALLOC(sizeof(MOL_TABLE)).as<MOL_TABLE>();
    if (!block) {
      fail(ERR_NO_MEMORY, "PC_MOL_CREATE");
      return 0;
    }
    *block = MOL_TABLE{};
    if (last)
      last->next = block;
    else
      g_comm->mol_table = block;
    entry = block.field<FarPtr<MOL_HDR>>(offsetof(MOL_TABLE, entry));
  }
  FarPtr<MOL_HDR> hdr = HOST_ALLOC_ZERO(sizeof(MOL_HDR), 1).as<MOL_HDR>();
  if (!hdr) {
    fail(ERR_NO_MEMORY, "PC_MOL_CREATE");
    return 0;
  }
  *entry = hdr;
  FarPtr<ATOM_BLOCK> atoms = HOST_ALLOC_ZERO(sizeof(ATOM_BLOCK), 1).as<ATOM_BLOCK>();
  FarPtr<BOND_BLOCK> bonds;
  if (atoms) bonds = HOST_ALLOC_ZERO(sizeof(BOND_BLOCK), 1).as<BOND_BLOCK>();
  if (!atoms || !bonds) {
    if (atoms) HOST_FREE(atoms.as<void>());
    HOST_FREE(hdr.as<void>());
    *entry = FarPtr<MOL_HDR>();
    fail(ERR_NO_MEMORY, "PC_MOL_CREATE");
    return 0;
  }
  atoms->next = {};
  bonds->next = {};
  hdr->atoms = atoms;
  hdr->bonds = bonds;
  std::int16_t id = HOST_NEW_SEG();
  hdr->id = id;
  g_comm->cur_mol = id;
  g_comm->nmols = static_cast<std::int16_t>(g_comm->nmols + 1);
  return id;
}

std::int16_t PC_MOL_DELETE(std::int16_t id) {
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
  if (!hdr) {
    UTL_ERROR_ADD_TRACE("PC_MOL_DELETE");
    return 0;
  }
  for (FarPtr<ATOM_BLOCK> b = hdr->atoms; b;) {
    FarPtr<ATOM_BLOCK> next = b->next;
    if (!HOST_FREE(b.as<void>())) {
      fail(ERR_CANT_FREE, "PC_MOL_DELETE");
      return 0;
    }
    b = next;
  }
  for (FarPtr<BOND_BLOCK> b = hdr->bonds; b;) {
    FarPtr<BOND_BLOCK> next = b->next;
    if (!HOST_FREE(b.as<void>())) {
      fail(ERR_CANT_FREE, "PC_MOL_DELETE");
      return 0;
    }
    b = next;
  }
  // The blocks are gone: the header must not lead to them any more.
  hdr->atoms = {};
  hdr->bonds = {};
  FarPtr<FarPtr<MOL_HDR>> entry = PC_FIND_MOLPTR(id);
  if (!entry) {
    UTL_ERROR_ADD_TRACE("PC_MOL_DELETE");
    return 0;
  }
  *entry = FarPtr<MOL_HDR>();
  if (!HOST_FREE(hdr.as<void>())) {
    fail(ERR_CANT_FREE, "PC_MOL_DELETE");
    return 0;
  }
  g_comm->nmols = static_cast<std::int16_t>(g_comm->nmols - 1);
  if (g_comm->nmols <= 0) {
    for (FarPtr<MOL_TABLE> t = g_comm->mol_table; t;) {
      FarPtr<MOL_TABLE> next = t->next;
      HOST_FREE(t.as<void>());
      t = next;
    }
    g_comm->mol_table = {};
  }
  if (g_comm->cur_mol == id) g_comm->cur_mol = 0;
  return 1;
}

FarPtr<FarPtr<MOL_HDR>> PC_FIND_MOLPTR(std::int16_t id) {
  int k = 0;
  std::int16_t nmols = g_comm ? g_comm->nmols : 0;
  if (id == 0)
    k = 1;
  else if (nmols == 0)
    k = 2;
  else if (!g_comm || g_comm->mol_table.null())
    k = 3;
  else {
    int seen = 0;
    FarPtr<FarPtr<MOL_HDR>> found = walk_table([&](FarPtr<FarPtr<MOL_HDR>> e) {
      if (e->null()) return false;
      if ((*e)->id == id) return true;
      if (++seen == nmols) k = 4;
      return k == 4;
    });
    if (found && k == 0) return found;
  }
  char text[64];
  std::snprintf(text, sizeof text, "PC_FIND_MOLPTR> NMOLS = %d   K = %d", id == 0 ? 0 : nmols, k);
  fail(ERR_NO_MOLTABLE, text);
  return {};
}

FarPtr<MOL_HDR> PC_MOL_FIND_HDR(std::int16_t id) {
  FarPtr<FarPtr<MOL_HDR>> entry = PC_FIND_MOLPTR(id);
  if (!entry) {
    UTL_ERROR_ADD_TRACE("PC_MOL_FIND_HDR");
    return {};
  }
  if (entry->null()) {
    fail(ERR_NULL_PTR, "PC_MOL_FIND_HDR");
    return {};
  }
  return *entry;
}

FarPtr<MOL_HDR> PC_FIND_FIRST_HDR() {
  int k = 0;
  FarPtr<FarPtr<MOL_HDR>> found;
  if (!g_comm || g_comm->nmols == 0)
    k = 2;
  else if (g_comm->mol_table.null())
    k = 3;
  else
    found = walk_table([](FarPtr<FarPtr<MOL_HDR>> e) { return !e->null(); });
  if (found) return *found;
  char text[40];
  std::snprintf(text, sizeof text, "PC_FIND_FIRST_HDR> %d", k);
  fail(ERR_NO_MOLTABLE, text);
  return {};
}

FarPtr<MOL_HDR> get_mol_from_seg(std::int16_t seg) {
  if (!g_comm || g_comm->mol_table.null()) {
    fail(ERR_NO_MOLTABLE, "get_mol_from_seg");
    return {};
  }
  int seen = 0;
  const int nmols = g_comm->nmols;
  FarPtr<MOL_HDR> hit;
  walk_table([&](FarPtr<FarPtr<MOL_HDR>> e) {
    if (seen >= nmols) return true;
    if (e->null()) return false;
    ++seen;
    if ((*e)->seg == seg) {
      hit = *e;
      return true;
    }
    return false;
  });
  if (!hit) fail(ERR_NULL_PTR, "get_mol_from_seg");
  return hit;
}

std::int16_t PC_APPEND_ATOM(std::int16_t id, std::int16_t atype, const VEC3* position) {
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
  if (!hdr) {
    UTL_ERROR_ADD_TRACE("PC_APPEND_ATOM");
    return 0;
  }
  // Ids are 16-bit: a molecule holds at most 32767 atoms.
  FarPtr<ATOM_REC> slot = hdr->natoms >= 32767
                              ? FarPtr<ATOM_REC>()
                              : free_slot<ATOM_REC>(hdr->atoms, hdr->natoms, kAtomsPerBlock,
                                                    [](const ATOM_REC& r) { return r.atype == 0; });
  if (!slot) {
    fail(ERR_NO_MEMORY, "PC_APPEND_ATOM");
    return 0;
  }
  slot->atype = atype;
  slot->x = position ? position->x : 0.0f;
  slot->y = position ? position->y : 0.0f;
  slot->z = position ? position->z : 0.0f;
  std::uint8_t color = static_cast<std::uint8_t>(hdr->color & 0xFF);
  if (color == 0) {
    FarPtr<ATYPE_REC> t = find_atype(atype);
    if (t) color = static_cast<std::uint8_t>(t->color & 0xFF);
  }
  slot->color = color;
  hdr->natoms = static_cast<std::int16_t>(hdr->natoms + 1);
  return hdr->natoms;
}

std::int16_t PC_APPEND_BOND(std::int16_t id, std::int16_t btype, std::int16_t a1, std::int16_t a2) {
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
  if (!hdr) {
    UTL_ERROR_ADD_TRACE("PC_APPEND_BOND");
    return 0;
  }
  FarPtr<BOND_REC> slot = hdr->nbonds >= 32767
                              ? FarPtr<BOND_REC>()
                              : free_slot<BOND_REC>(hdr->bonds, hdr->nbonds, kBondsPerBlock,
                                                    [](const BOND_REC& r) { return r.btype == 0; });
  if (!slot) {
    fail(ERR_NO_MEMORY, "PC_APPEND_BOND");
    return 0;
  }
  slot->btype = btype;
  slot->atom1 = a1;
  slot->atom2 = a2;
  hdr->nbonds = static_cast<std::int16_t>(hdr->nbonds + 1);
  return hdr->nbonds;
}

FarPtr<ATOM_REC> PC_FIND_ATOM(std::int16_t id, std::int16_t k) {
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
  if (!hdr) {
    UTL_ERROR_ADD_TRACE("PC_FIND_ATOM");
    return {};
  }
  FarPtr<ATOM_REC> rec = k >= 1 ? atom_slot(hdr->atoms, k) : FarPtr<ATOM_REC>();
  if (!rec) {
    char text[40];
    std::snprintf(text, sizeof text, "PC_FIND_ATOM> ATOMID = %d", k);
    fail(ERR_NULL_PTR, text);
  }
  return rec;
}

FarPtr<BOND_REC> PC_FIND_BOND(std::int16_t id, std::int16_t k) {
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
  if (!hdr) {
    UTL_ERROR_ADD_TRACE("PC_FIND_BOND");
    return {};
  }
  FarPtr<BOND_REC> rec =
      (k >= 1 && k <= hdr->nbonds) ? bond_slot(hdr->bonds, k) : FarPtr<BOND_REC>();
  if (!rec) {
    char text[40];
    std::snprintf(text, sizeof text, "PC_FIND_BOND> BONDID = %d", k);
    fail(ERR_NULL_PTR, text);
  }
  return rec;
}

std::int16_t PC_RETRIEVE_BOND(std::int16_t id, std::int16_t a, std::int16_t b) {
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
  if (!hdr) {
    UTL_ERROR_ADD_TRACE("PC_RETRIEVE_BOND");
    return 0;
  }
  int k = 900;
  if (hdr->bonds.null())
    k = 2;
  else if (a < 1 || a > hdr->natoms || b < 1 || b > hdr->natoms)
    k = 3;
  else
    for (int i = 1; i <= hdr->nbonds; ++i) {  // int: 32767 bonds must not wrap the count
      FarPtr<BOND_REC> r = bond_slot(hdr->bonds, i);
      if (!r) break;
      if ((r->atom1 == a && r->atom2 == b) || (r->atom1 == b && r->atom2 == a))
        return static_cast<std::int16_t>(i);
    }
  char text[40];
  std::snprintf(text, sizeof text, "PC_RETRIEVE_BOND> ERR = %d", k);
  fail(ERR_NULL_PTR, text);
  return 0;
}

std::int16_t PC_DELETE_ATOM_REC(FarPtr<MOL_HDR> hdr, FarPtr<ATOM_REC> rec) {
  if (!hdr.get()) return 0;
  const std::int16_t n = hdr->natoms;
  int k = 0;
  for (int i = 1; i <= n; ++i) {
    FarPtr<ATOM_REC> r = atom_slot(hdr->atoms, i);
    if (!r) break;
    if (k == 0 && r == rec) k = i;
    if (k != 0 && i > k) {
      FarPtr<ATOM_REC> to = atom_slot(hdr->atoms, i - 1);
      to->x = r->x;
      to->y = r->y;
      to->z = r->z;
      to->atype = r->atype;
      to->color = r->color;
    }
  }
  if (k == 0) return 0;
  // A count beyond the chain (a damaged header) leaves no last slot to free.
  if (FarPtr<ATOM_REC> last = atom_slot(hdr->atoms, n); last.get()) last->atype = 0;
  hdr->natoms = static_cast<std::int16_t>(n - 1);
  if (hdr->natoms != 0 && hdr->natoms % kAtomsPerBlock == 0) {
    FarPtr<ATOM_BLOCK> prev;
    FarPtr<ATOM_BLOCK> last = last_block(hdr->atoms, &prev);
    if (prev) {
      HOST_FREE(last.as<void>());
      prev->next = {};
    }
  }
  for (int i = 1; i <= hdr->nbonds; ++i) {
    FarPtr<BOND_REC> b = bond_slot(hdr->bonds, i);
    if (!b) break;
    if (b->atom1 > k) b->atom1 = static_cast<std::int16_t>(b->atom1 - 1);
    if (b->atom2 > k) b->atom2 = static_cast<std::int16_t>(b->atom2 - 1);
  }
  return 1;
}

std::int16_t PC_DELETE_BOND_REC(FarPtr<MOL_HDR> hdr, FarPtr<BOND_REC> rec) {
  if (!hdr.get()) return 0;
  const std::int16_t n = hdr->nbonds;
  int k = 0;
  for (int i = 1; i <= n; ++i) {
    FarPtr<BOND_REC> r = bond_slot(hdr->bonds, i);
    if (!r) break;
    if (k == 0 && r == rec) k = i;
    if (k != 0 && i > k) *bond_slot(hdr->bonds, i - 1) = *r;
  }
  if (k == 0) return 0;
  if (FarPtr<BOND_REC> last = bond_slot(hdr->bonds, n); last.get()) last->btype = 0;
  hdr->nbonds = static_cast<std::int16_t>(n - 1);
  if (hdr->nbonds != 0 && hdr->nbonds % kBondsPerBlock == 0) {
    FarPtr<BOND_BLOCK> prev;
    FarPtr<BOND_BLOCK> last = last_block(hdr->bonds, &prev);
    if (prev) {
      HOST_FREE(last.as<void>());
      prev->next = {};
    }
  }
  return 1;
}

std::int16_t find_connected_atoms(std::int16_t id, std::int16_t a, std::int16_t neighbours[10],
                                  std::int16_t* count, std::int16_t btypes[10]) {
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
  if (!hdr) {
    UTL_ERROR_ADD_TRACE("find_connected_atoms");
    return 0;
  }
  std::fill(neighbours, neighbours + 10, 0);
  std::fill(btypes, btypes + 10, 0);
  int n = 0;
  const std::int16_t nbonds = hdr->nbonds;
  for (int i = 1; i <= nbonds; ++i) {  // int: 32767 bonds must not wrap the count
    FarPtr<BOND_REC> b = PC_FIND_BOND(id, static_cast<std::int16_t>(i));
    if (!b) {
      UTL_ERROR_ADD_TRACE("find_connected_atoms");
      return 0;
    }
    std::int16_t other = b->atom1 == a ? b->atom2 : b->atom2 == a ? b->atom1 : 0;
    if (b->atom1 != a && b->atom2 != a) continue;
    if (n == 10) {
      fail(ERR_NULL_PTR, "find_connected_atoms > ERR = (1)");
      return 0;
    }
    neighbours[n++] = other;
  }
  if (count) *count = static_cast<std::int16_t>(n);
  std::sort(neighbours, neighbours + n);
  for (int i = 1; i <= nbonds; ++i) {
    FarPtr<BOND_REC> b = PC_FIND_BOND(id, static_cast<std::int16_t>(i));
    if (!b || (b->atom1 != a && b->atom2 != a)) continue;
    std::int16_t other = b->atom1 == a ? b->atom2 : b->atom1;
    auto pos = std::find(neighbours, neighbours + n, other);
    if (pos != neighbours + n) btypes[pos - neighbours] = b->btype;
  }
  return 1;
}

FarPtr<std::uint8_t> find_dependents(std::int16_t id, std::int16_t a, std::int16_t b) {
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
  if (!hdr) {
    UTL_ERROR_ADD_TRACE("find_dependents");
    return {};
  }
  const std::int16_t n = hdr->natoms;
  const std::int16_t bytes = static_cast<std::int16_t>(n / 8 + 1);
  FarPtr<std::uint8_t> reached = HOST_ALLOC_ZERO(1, bytes).as<std::uint8_t>();
  if (!reached) {
    fail(ERR_NULL_PTR, "find_dependents (1)");
    return {};
  }
  FarPtr<std::uint8_t> done = HOST_ALLOC_ZERO(1, bytes).as<std::uint8_t>();
  if (!done) {
    HOST_FREE(reached.as<void>());
    fail(ERR_NULL_PTR, "find_dependents (2)");
    return {};
  }
  std::uint8_t* r = reached.bytes(bytes);
  std::uint8_t* d = done.bytes(bytes);
  auto bit_ok = [&](std::int16_t atom) { return atom >= 1 && atom <= n; };
  auto give_up = [&] {
    HOST_FREE(reached.as<void>());
    HOST_FREE(done.as<void>());
    UTL_ERROR_ADD_TRACE("find_dependents");
    return FarPtr<std::uint8_t>();
  };
  std::int16_t nb[10], bt[10], count = 0;
  if (bit_ok(b)) {
    UTL_BIT_SET(r, static_cast<std::int16_t>(b - 1));
    UTL_BIT_SET(d, static_cast<std::int16_t>(b - 1));
  }
  if (!find_connected_atoms(id, b, nb, &count, bt)) return give_up();
  for (int i = 0; i < count; ++i)
    if (nb[i] != a && bit_ok(nb[i])) UTL_BIT_SET(r, static_cast<std::int16_t>(nb[i] - 1));
  for (bool changed = true; changed;) {
    changed = false;
    for (int atom = 1; atom <= n; ++atom) {
      const std::int16_t bit = static_cast<std::int16_t>(atom - 1);
      if (!UTL_BIT_TEST(r, bit) || UTL_BIT_TEST(d, bit)) continue;
      UTL_BIT_SET(d, bit);
      changed = true;
      if (!find_connected_atoms(id, static_cast<std::int16_t>(atom), nb, &count, bt))
        return give_up();
      for (int i = 0; i < count; ++i)
        if (bit_ok(nb[i])) UTL_BIT_SET(r, static_cast<std::int16_t>(nb[i] - 1));
    }
  }
  HOST_FREE(reached.as<void>());
  return done;
}
