#include "lib/molstore.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "lib/block_chain.h"
#include "lib/host_requests.h"
#include "lib/runtime.h"

namespace {

void fail(std::int16_t code, const char* trace) {
  UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, code, trace);
}

// The last block of a chain, and in *before_last the one before it (null for one block).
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

// The record of id k (1-based); null when the chain is shorter.
FarPtr<ATOM_REC> atom_slot(FarPtr<ATOM_BLOCK> first, int k) {
  return chain_record(chain_seek(first, k - 1));
}

FarPtr<BOND_REC> bond_slot(FarPtr<BOND_BLOCK> first, int k) {
  return chain_record(chain_seek(first, k - 1));
}

// The record for one more atom or bond of molecule id (its header in *hdr): the
// first free record of the chain, which grows by a cleared block when every record is
// used. Null, with the error recorded under trace, when there is no such molecule,
// its 16-bit ids are used up (32767 records), or host memory is full.
template <typename Block, typename IsFree>
FarPtr<BlockRec<Block>> append_slot(std::int16_t id, FarPtr<Block> MOL_HDR::*chain,
                                    std::int16_t MOL_HDR::*count, IsFree is_free, const char* trace,
                                    FarPtr<MOL_HDR>* hdr) {
  *hdr = PC_MOL_FIND_HDR(id);
  if (!*hdr) {
    UTL_ERROR_ADD_TRACE(trace);
    return {};
  }
  FarPtr<Block>& first = hdr->get()->*chain;
  FarPtr<BlockRec<Block>> slot;
  // Records 1..count are in use (appends take the first free record, deletes close
  // the gap), so the search starts past them: an append walks the blocks, not every
  // record. A count beyond the chain (a damaged header) searches it from its start.
  std::int64_t from = hdr->get()->*count;
  if (from > 0 && chain_at_end(chain_seek(first, from - 1))) from = 0;
  if (hdr->get()->*count < 32767 && first)
    slot = chain_find_or_grow(first, from, is_free, [] {
      FarPtr<Block> block = HOST_ALLOC(sizeof(Block)).template as<Block>();
      if (block.get()) *block = Block{};
      return block;
    });
  if (!slot) fail(ERR_NO_MEMORY, trace);
  return slot;
}

// Takes record rec out of a molecule's chain of *count records: the records after it
// move down one place (move(to, from)), the last one is marked free (clear), the
// count drops by one, and a last block left empty goes back to host memory. The
// record's 1-based id, or 0 (nothing changed) when rec is not one of them.
template <typename Block, typename Move, typename Clear>
int remove_record(FarPtr<MOL_HDR> hdr, FarPtr<Block> MOL_HDR::*chain, std::int16_t MOL_HDR::*count,
                  FarPtr<BlockRec<Block>> rec, Move move, Clear clear) {
  const FarPtr<Block> first = hdr.get()->*chain;
  const std::int16_t n = hdr.get()->*count;
  int k = 0;
  FarPtr<BlockRec<Block>> before;
  ChainCursor<Block> c = chain_seek(first, 0);
  for (int i = 1; i <= n && !chain_at_end(c); ++i, chain_next(c)) {
    const FarPtr<BlockRec<Block>> r = chain_record(c);
    if (k == 0 && r == rec) k = i;
    if (k != 0 && i > k) move(*before, *r);
    before = r;
  }
  if (k == 0) return 0;
  // A count beyond the chain (a damaged header) leaves no last record to free.
  if (FarPtr<BlockRec<Block>> last = chain_record(chain_seek(first, n - 1)); last.get())
    clear(*last);
  hdr.get()->*count = static_cast<std::int16_t>(n - 1);
  if (n - 1 != 0 && (n - 1) % BlockLayout<Block>::kPerBlock == 0) {
    FarPtr<Block> prev;
    FarPtr<Block> last = last_block(first, &prev);
    if (prev) {
      HOST_FREE(last.template as<void>());
      prev->next = {};
    }
  }
  return k;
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
  FarPtr<MOL_HDR> hdr;
  FarPtr<ATOM_REC> slot = append_slot(
      id, &MOL_HDR::atoms, &MOL_HDR::natoms, [](const ATOM_REC& r) { return r.atype == 0; },
      "PC_APPEND_ATOM", &hdr);
  if (!slot) return 0;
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
  FarPtr<MOL_HDR> hdr;
  FarPtr<BOND_REC> slot = append_slot(
      id, &MOL_HDR::bonds, &MOL_HDR::nbonds, [](const BOND_REC& r) { return r.btype == 0; },
      "PC_APPEND_BOND", &hdr);
  if (!slot) return 0;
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
  const int k = remove_record(
      hdr, &MOL_HDR::atoms, &MOL_HDR::natoms, rec,
      [](ATOM_REC& to, const ATOM_REC& from) {
        to.x = from.x;
        to.y = from.y;
        to.z = from.z;
        to.atype = from.atype;
        to.color = from.color;
      },
      [](ATOM_REC& last) { last.atype = 0; });
  if (k == 0) return 0;
  for_each_record(hdr->bonds, hdr->nbonds, [k](std::int64_t, FarPtr<BOND_REC> b) {
    if (b->atom1 > k) b->atom1 = static_cast<std::int16_t>(b->atom1 - 1);
    if (b->atom2 > k) b->atom2 = static_cast<std::int16_t>(b->atom2 - 1);
  });
  return 1;
}

std::int16_t PC_DELETE_BOND_REC(FarPtr<MOL_HDR> hdr, FarPtr<BOND_REC> rec) {
  if (!hdr.get()) return 0;
  const int k = remove_record(
      hdr, &MOL_HDR::bonds, &MOL_HDR::nbonds, rec,
      [](BOND_REC& to, const BOND_REC& from) { to = from; },
      [](BOND_REC& last) { last.btype = 0; });
  return k == 0 ? 0 : 1;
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
