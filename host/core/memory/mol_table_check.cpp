// The check of the molecule table that the host makes when a module run ends and when
// it reopens a session: a module or host cut short, or a module that wrote where it
// should not, may leave links to freed or foreign blocks, a loop, or a count that
// trails the table. What does not check out is cut off, so later LOADs and lookups
// work on a sound table; the molecules that check out are kept whole.
#include <algorithm>
#include <bitset>
#include <unordered_set>

#include "host/core/memory/mol_table.h"
#include "lib/block_chain.h"
#include "lib/molstore.h"
#include "lib/run_touched.h"

namespace molwb {

namespace {

// Cuts a molecule's chain at its first link to a block that is not a live block of its
// kind, or one already seen; the number of records the chain holds then.
template <typename Block>
std::int64_t mend_chain(const HostMemory& mem, FarPtr<Block>& head,
                        std::unordered_set<std::uint32_t>& seen) {
  auto good = [&](FarPtr<Block> b) {
    return b.get() && mem.block_size(b.addr) >= sizeof(Block) && !seen.count(b.addr);
  };
  if (!good(head)) {
    head = {};
    return 0;
  }
  std::int64_t blocks = 1;
  seen.insert(head.addr);
  for (FarPtr<Block> b = head; b->next; ++blocks) {
    if (!good(b->next)) {
      b->next = {};
      break;
    }
    b = b->next;
    seen.insert(b.addr);
  }
  return blocks * BlockLayout<Block>::kPerBlock;
}

// True when the chain from head holds only live blocks of its kind, none met before;
// its record room in *room.
template <typename Block>
bool chain_sound(const HostMemory& mem, FarPtr<Block> head, std::unordered_set<std::uint32_t>& seen,
                 std::int64_t* room) {
  std::int64_t blocks = 0;
  for (FarPtr<Block> b = head; !b.null(); b = b->next, ++blocks) {
    if (!b.get() || mem.block_size(b.addr) < sizeof(Block) || !seen.insert(b.addr).second)
      return false;
  }
  *room = blocks * BlockLayout<Block>::kPerBlock;
  return blocks > 0;
}

}  // namespace

bool touched_entries_sound(const HostMemory& mem, const COMM_AREA* comm, const RUN_TOUCHED& touched,
                           std::int16_t cur_mol_before) {
  if (!comm || touched.count > RUN_TOUCHED::kRoom || touched.table_changed != 0) return false;
  std::unordered_set<std::uint32_t> seen;
  std::bitset<32768> ids;
  for (std::uint32_t i = 0; i < touched.count; ++i) {
    const FarPtr<FarPtr<MOL_HDR>> e(touched.entry[i]);
    if (!e.get()) return false;
    if (e->null()) continue;  // a molecule the run deleted
    const FarPtr<MOL_HDR> h = *e;
    if (!h.get() || mem.block_size(h.addr) < sizeof(MOL_HDR) || !seen.insert(h.addr).second ||
        h->id <= 0 || ids.test(static_cast<std::size_t>(h->id)))
      return false;
    ids.set(static_cast<std::size_t>(h->id));
    std::int64_t atom_room = 0, bond_room = 0;
    if (!chain_sound(mem, h->atoms, seen, &atom_room) ||
        !chain_sound(mem, h->bonds, seen, &bond_room) || h->natoms < 0 || h->natoms > atom_room ||
        h->nbonds < 0 || h->nbonds > bond_room)
      return false;
  }
  const std::int16_t cur = comm->cur_mol;
  return cur == 0 || cur == cur_mol_before || (cur > 0 && ids.test(static_cast<std::size_t>(cur)));
}

int mend_mol_table(const HostMemory& mem, COMM_AREA* comm) {
  COMM_AREA* c = comm;
  if (!c) return 0;
  int mended = 0;
  // Every block reached so far (a second visit is a loop), and the ids met.
  std::unordered_set<std::uint32_t> seen;
  seen.reserve(static_cast<std::size_t>(std::max<int>(c->nmols, 0)) * 4 + 64);
  std::bitset<32768> ids;
  std::int16_t count = 0;
  FarPtr<MOL_TABLE>* link = &c->mol_table;
  while (!link->null()) {
    FarPtr<MOL_TABLE> t = *link;
    if (!t.get() || mem.block_size(t.addr) < sizeof(MOL_TABLE) || seen.count(t.addr)) {
      *link = {};
      ++mended;
      break;
    }
    seen.insert(t.addr);
    for (FarPtr<MOL_HDR>& e : t->entry) {
      if (e.null()) continue;
      MOL_HDR* h = e.get();
      const bool whole = h && mem.block_size(e.addr) >= sizeof(MOL_HDR) && !seen.count(e.addr) &&
                         h->id > 0 && !ids.test(static_cast<std::size_t>(h->id)) && h->atoms &&
                         h->bonds;
      if (!whole) {
        // A header a cut left half made, or a foreign block: the entry is freed for a
        // new molecule (the blocks stay, since the module may still hold them).
        e = {};
        ++mended;
        continue;
      }
      seen.insert(e.addr);
      ids.set(static_cast<std::size_t>(h->id));
      FarPtr<ATOM_BLOCK> atoms = h->atoms;
      FarPtr<BOND_BLOCK> bonds = h->bonds;
      const std::int64_t atom_room = mend_chain(mem, atoms, seen);
      const std::int64_t bond_room = mend_chain(mem, bonds, seen);
      if (atoms.addr != h->atoms.addr || bonds.addr != h->bonds.addr || atom_room == 0 ||
          bond_room == 0) {
        e = {};
        ++mended;
        continue;
      }
      if (h->natoms < 0 || h->natoms > atom_room) {
        h->natoms =
            static_cast<std::int16_t>(h->natoms < 0 ? 0 : std::min<std::int64_t>(atom_room, 32767));
        ++mended;
      }
      if (h->nbonds < 0 || h->nbonds > bond_room) {
        h->nbonds =
            static_cast<std::int16_t>(h->nbonds < 0 ? 0 : std::min<std::int64_t>(bond_room, 32767));
        ++mended;
      }
      ++count;
    }
    link = &t->next;
  }
  if (c->nmols != count) {
    c->nmols = count;
    ++mended;
  }
  if (c->cur_mol != 0 && (c->cur_mol < 0 || !ids.test(static_cast<std::size_t>(c->cur_mol))))
    c->cur_mol = 0;
  return mended;
}

}  // namespace molwb
