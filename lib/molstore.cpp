#include "lib/molstore.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "lib/block_chain.h"
#include "lib/host_requests.h"
#include "lib/run_touched.h"
#include "lib/runtime.h"
#include "lib/transport.h"

namespace {

void fail(std::int16_t code, const char* trace) {
  UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, code, trace);
}

void touch_hdr(FarPtr<MOL_HDR> hdr);

// The last block of a chain, and in *before_last the one before it (null for one block).
template <typename Block>
FarPtr<Block> last_block(FarPtr<Block> first, FarPtr<Block>* before_last = nullptr) {
  FarPtr<Block> b = first.get() ? first : FarPtr<Block>(), prev;
  for (std::int64_t left = chain_block_bound<Block>(); left > 0 && chain_link(b); --left) {
    prev = b;
    b = chain_link(b);
  }
  if (before_last) *before_last = prev;
  return b;
}

// What walks of the molecules' atom and bond chains found, so that a lookup of atom k
// and an append do not each walk the chain from its start (a fill of every valence of
// a large molecule grew with the square of its atoms). The records are shared: the
// host, or another module through it, may change any of them while it serves a
// request, so an index is only used at the count of outside writes it was walked at
// (transport.h), for the header it was walked from, while that header still leads to
// the same first block, and while the block before the one used still links to it;
// otherwise the chain is walked again. The library's own changes to a chain (appends)
// keep the index, its frees go through a request.
template <typename Block>
struct ChainIndex {
  std::uint32_t hdr = 0;  // 0: unused
  std::uint32_t first = 0;
  std::uint64_t writes = 0;
  const std::uint8_t* base = nullptr;
  std::uint32_t size = 0;
  std::uint64_t last_use = 0;
  // Block i of the chain, as far as ids reach; ended: the chain ends after the last.
  std::vector<std::uint32_t> blocks;
  bool ended = false;
  // The same blocks as a set, for a free to find at once whether it takes one away.
  std::unordered_set<std::uint32_t> members;
};

// Record ids are 16-bit: no lookup or append reaches past this block.
template <typename Block>
constexpr std::int64_t kIdBlocks = 32767 / BlockLayout<Block>::kPerBlock + 1;

// Kept for the few molecules in use at once (a module's main molecule and fragment).
constexpr int kIndexedMolecules = 4;

template <typename Block>
struct ChainIndexes {
  ChainIndex<Block> mol[kIndexedMolecules];
  std::uint64_t uses = 0;
};
ChainIndexes<ATOM_BLOCK> g_atom_indexes;
ChainIndexes<BOND_BLOCK> g_bond_indexes;

template <typename Block>
ChainIndexes<Block>& indexes_of() {
  if constexpr (std::is_same_v<Block, ATOM_BLOCK>)
    return g_atom_indexes;
  else
    return g_bond_indexes;
}

// Walks the chain as chain_seek does: block i is there when it and every block before
// it lie inside host memory, and within the bound on a chain's blocks.
template <typename Block>
void walk_chain(ChainIndex<Block>& x, std::uint32_t first) {
  x.blocks.clear();
  x.members.clear();
  x.ended = false;
  const std::int64_t bound = chain_block_bound<Block>();
  FarPtr<Block> b(first);
  for (std::int64_t i = 0;; ++i) {
    if (!b.get()) {
      x.ended = i < bound;
      break;
    }
    if (i >= bound || i >= kIdBlocks<Block>) break;
    x.blocks.push_back(b.addr);
    x.members.insert(b.addr);
    b = b->next;
  }
}

// The index of the chain of hdr, checked as above and walked again where it fails
// (*walked then says so).
template <typename Block>
ChainIndex<Block>& chain_index(FarPtr<MOL_HDR> hdr, FarPtr<Block> MOL_HDR::*chain,
                               bool* walked = nullptr) {
  ChainIndexes<Block>& all = indexes_of<Block>();
  const molwb::ArenaView& view = molwb::arena_view();
  const std::uint32_t first = (hdr.get()->*chain).addr;
  ChainIndex<Block>* x = nullptr;
  for (ChainIndex<Block>& m : all.mol)
    if (m.hdr == hdr.addr) x = &m;
  if (!x) {
    x = &all.mol[0];
    for (ChainIndex<Block>& m : all.mol)
      if (m.last_use < x->last_use) x = &m;
    x->hdr = 0;
  }
  x->last_use = ++all.uses;
  const bool stale = x->hdr != hdr.addr || x->first != first ||
                     x->writes != molwb::outside_writes() || x->base != view.base ||
                     x->size != view.size;
  if (stale) {
    walk_chain(*x, first);
    x->hdr = hdr.addr;
    x->first = first;
    x->writes = molwb::outside_writes();
    x->base = view.base;
    x->size = view.size;
  }
  if (walked) *walked = stale;
  return *x;
}

template <typename Block>
void forget_chain_indexes() {
  for (ChainIndex<Block>& m : indexes_of<Block>().mol) m.hdr = 0;
}

template <typename Block>
void forget_chain_indexes_with(std::uint32_t addr) {
  for (ChainIndex<Block>& m : indexes_of<Block>().mol)
    if (m.hdr == addr || m.members.count(addr) != 0) m.hdr = 0;
}

// Block j of hdr's chain, null when the chain is shorter; through the index. A block
// found is used while the block before it still links to it; that the chain is
// shorter is only said after a walk of it.
// An append (at_end) takes a chain whose last block still ends it as ending there.
template <typename Block>
FarPtr<Block> indexed_block(FarPtr<MOL_HDR> hdr, FarPtr<Block> MOL_HDR::*chain, std::int64_t j,
                            bool at_end = false) {
  if (j < 0) return {};
  bool walked = false;
  ChainIndex<Block>* x = &chain_index(hdr, chain, &walked);
  const auto size = static_cast<std::int64_t>(x->blocks.size());
  if (at_end && j >= size && x->ended && !x->blocks.empty() &&
      !FarPtr<Block>(x->blocks.back())->next)
    return {};
  const bool holds =
      j < size &&
      (j == 0 ? x->blocks[0] == x->first
              : FarPtr<Block>(x->blocks[static_cast<std::size_t>(j - 1)]).get()->next.addr ==
                    x->blocks[static_cast<std::size_t>(j)]);
  if (!holds && !walked) {
    x->hdr = 0;
    x = &chain_index(hdr, chain);
  }
  if (j >= static_cast<std::int64_t>(x->blocks.size())) return {};
  return FarPtr<Block>(x->blocks[static_cast<std::size_t>(j)]);
}

// The record of id k (1-based) of hdr's chain; null when the chain is shorter.
template <typename Block>
FarPtr<BlockRec<Block>> indexed_record(FarPtr<MOL_HDR> hdr, FarPtr<Block> MOL_HDR::*chain,
                                       std::int64_t k, bool at_end = false) {
  constexpr int n = BlockLayout<Block>::kPerBlock;
  if (k < 1) return {};
  FarPtr<Block> b = indexed_block(hdr, chain, (k - 1) / n, at_end);
  if (!b) return {};
  return chain_record(ChainCursor<Block>{b, static_cast<std::int32_t>((k - 1) % n)});
}

// The record for one more atom or bond of molecule id (its header in *hdr): record
// `count` of the chain, which grows by a cleared block when every record is used. The
// count alone says which records are used, so a record written by a module cut short
// before it raised the count is taken again. Null, with the error recorded under
// trace, when there is no such molecule, its 16-bit ids are used up (32767 records),
// or host memory is full.
template <typename Block>
FarPtr<BlockRec<Block>> append_slot(std::int16_t id, FarPtr<Block> MOL_HDR::*chain,
                                    std::int16_t MOL_HDR::*count, const char* trace,
                                    FarPtr<MOL_HDR>* hdr) {
  *hdr = PC_MOL_FIND_HDR(id);
  if (!*hdr) {
    UTL_ERROR_ADD_TRACE(trace);
    return {};
  }
  touch_hdr(*hdr);
  FarPtr<Block>& first = hdr->get()->*chain;
  const std::int16_t n = hdr->get()->*count;
  FarPtr<BlockRec<Block>> slot;
  if (n >= 0 && n < 32767 && first.get()) {
    slot = indexed_record(*hdr, chain, n + 1, true);
    if (!slot) {
      // The chain ends before record n: it grows by a block at its end, whose first
      // record is the one.
      FarPtr<Block> block = HOST_ALLOC(sizeof(Block)).template as<Block>();
      if (block.get()) {
        *block = Block{};
        ChainIndex<Block>& x = chain_index(*hdr, chain);
        if (x.ended && !x.blocks.empty() && !FarPtr<Block>(x.blocks.back())->next) {
          FarPtr<Block>(x.blocks.back())->next = block;
          x.blocks.push_back(block.addr);
          x.members.insert(block.addr);
          x.ended = static_cast<std::int64_t>(x.blocks.size()) < chain_block_bound<Block>();
          if (static_cast<std::int64_t>(x.blocks.size()) > kIdBlocks<Block>) x.hdr = 0;
        } else {
          if (FarPtr<Block> last = chain_last_block(first))
            last->next = block;
          else
            first = block;
          x.hdr = 0;
        }
        slot = chain_record(ChainCursor<Block>{block, 0});
      }
    }
  }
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
  touch_hdr(hdr);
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
      // Unlinked before it is freed: a cut in between leaves a lost block, not a
      // chain into freed memory.
      prev->next = {};
      HOST_FREE(last.template as<void>());
    }
  }
  return k;
}

// Calls f(entry) for every entry of the molecule table chain in order; stops when f
// returns true and gives that entry's address. A table block outside host memory ends
// the chain, and so does a chain longer than host memory holds (a loop).
template <typename F>
FarPtr<FarPtr<MOL_HDR>> walk_table(F f) {
  if (!g_comm) return {};
  std::int64_t left = chain_block_bound<MOL_TABLE>();
  for (FarPtr<MOL_TABLE> t = g_comm->mol_table; t.get() && left-- > 0; t = chain_link(t)) {
    for (int i = 0; i < kMolsPerTable; ++i) {
      auto entry = t.field<FarPtr<MOL_HDR>>(offsetof(MOL_TABLE, entry) + i * 4);
      if (f(entry)) return entry;
    }
  }
  return {};
}

// What the last lookups found, so that a LOAD's thousands of appends and a library's
// thousands of new molecules do not each walk a table of thousands of molecules. Both
// hold for one communication area in one mapping, and are forgotten when the area is
// taken again (PC_GET_COMM_PTR) or a molecule is deleted here; a module of another
// process changes the table only while this one makes no lookup.
struct Lookups {
  std::uint8_t* base = nullptr;
  std::uint32_t comm = 0;
  // The entry of each molecule id a walk passed or a create filled (0: not known),
  // checked before use: it must still lead to a header of that id.
  std::vector<std::uint32_t> entry_of;
  // Every entry before slot `slot` of table block `table` is in use.
  std::uint32_t table = 0;
  int slot = 0;
};
Lookups g_lookups;

bool lookups_hold() {
  return g_comm && g_lookups.base == molwb::arena_view().base && g_lookups.comm == g_comm.addr;
}

void take_lookups() {
  if (lookups_hold()) return;
  g_lookups.base = molwb::arena_view().base;
  g_lookups.comm = g_comm ? g_comm.addr : 0;
  g_lookups.entry_of.assign(32768, 0);
  g_lookups.table = 0;
  g_lookups.slot = 0;
}

void note_entry(std::int16_t id, std::uint32_t entry) {
  if (id > 0 && g_lookups.entry_of.size() == 32768 &&
      !g_lookups.entry_of[static_cast<std::size_t>(id)])
    g_lookups.entry_of[static_cast<std::size_t>(id)] = entry;
}

// The header an entry leads to, null for a free entry or one outside host memory.
FarPtr<MOL_HDR> entry_hdr(FarPtr<FarPtr<MOL_HDR>> e) {
  FarPtr<MOL_HDR> h = *e;
  return h.get() ? h : FarPtr<MOL_HDR>();
}

// Frees every block of a chain the molecule no longer leads to; false when one would
// not go.
template <typename Block>
bool free_chain(FarPtr<Block> first) {
  bool ok = true;
  std::int64_t left = chain_block_bound<Block>();
  for (FarPtr<Block> b = first.get() ? first : FarPtr<Block>(); b && --left >= 0;) {
    FarPtr<Block> next = chain_link(b);
    if (!HOST_FREE(b.template as<void>())) ok = false;
    b = next;
  }
  return ok;
}

// Calls f(entry) for the entries from slot `slot` of table block `from` on, as
// walk_table does; *last is the last table block reached.
template <typename F>
FarPtr<FarPtr<MOL_HDR>> walk_table_from(FarPtr<MOL_TABLE> from, int slot, FarPtr<MOL_TABLE>* last,
                                        F f) {
  std::int64_t left = chain_block_bound<MOL_TABLE>();
  for (FarPtr<MOL_TABLE> t = from; t.get() && left-- > 0; t = chain_link(t), slot = 0) {
    *last = t;
    for (int i = slot; i < kMolsPerTable; ++i) {
      auto entry = t.field<FarPtr<MOL_HDR>>(offsetof(MOL_TABLE, entry) + i * 4);
      if (f(entry)) return entry;
    }
  }
  return {};
}

// Lists hdr's table entry as changed by this run (run_touched.h), found through the
// lookups, which then know it for the next change: a module that takes out many records
// of a molecule it reached by its segment walks the table once.
void touch_hdr(FarPtr<MOL_HDR> hdr) {
  if (!hdr.get() || !g_comm || !molwb::module_link().touched) return;
  take_lookups();
  const std::int16_t id = hdr->id;
  std::uint32_t* known = id > 0 && g_lookups.entry_of.size() == 32768
                             ? &g_lookups.entry_of[static_cast<std::size_t>(id)]
                             : nullptr;
  if (known && *known) {
    const FarPtr<FarPtr<MOL_HDR>> e(*known);
    if (e.get() && e->addr == hdr.addr) {
      molwb::note_touched_entry(e.addr);
      return;
    }
  }
  const FarPtr<FarPtr<MOL_HDR>> e =
      walk_table([&](FarPtr<FarPtr<MOL_HDR>> x) { return x->addr == hdr.addr; });
  if (!e) return;
  // Kept unless the id's entry known holds a molecule of that id (the first in table
  // order, which lookups by id must find).
  if (known) {
    const FarPtr<FarPtr<MOL_HDR>> k(*known);
    const FarPtr<MOL_HDR> h = k.get() ? entry_hdr(k) : FarPtr<MOL_HDR>();
    if (!h || h->id != id) *known = e.addr;
  }
  molwb::note_touched_entry(e.addr);
}

}  // namespace

void molstore_forget_block(std::uint32_t addr) {
  forget_chain_indexes_with<ATOM_BLOCK>(addr);
  forget_chain_indexes_with<BOND_BLOCK>(addr);
}

void molstore_forget_lookups() {
  forget_chain_indexes<ATOM_BLOCK>();
  forget_chain_indexes<BOND_BLOCK>();
  g_lookups.base = nullptr;
  g_lookups.comm = 0;
}

// A molecule is made and taken away so that a module or host cut short at any request
// leaves the table as it was or as it is after: the header is whole before one store
// links it, and it is unlinked before its blocks go. The count of molecules follows
// the table and is put right by the host after a cut (host/core/mol_table_check.cpp).
std::int16_t PC_MOL_CREATE() {
  if (!g_comm) {
    fail(ERR_NO_COMMPTR, "PC_MOL_CREATE");
    return 0;
  }
  // The first free entry in table order: the entries before the one taken last are
  // still in use unless a molecule was deleted since.
  take_lookups();
  FarPtr<MOL_TABLE> from = g_comm->mol_table, last_table;
  int from_slot = 0;
  if (g_lookups.table && FarPtr<MOL_TABLE>(g_lookups.table).get()) {
    from = FarPtr<MOL_TABLE>(g_lookups.table);
    from_slot = g_lookups.slot;
  }
  FarPtr<FarPtr<MOL_HDR>> entry = walk_table_from(
      from, from_slot, &last_table, [&](FarPtr<FarPtr<MOL_HDR>> e) { return e->null(); });
  FarPtr<MOL_HDR> hdr = HOST_ALLOC_ZERO(sizeof(MOL_HDR), 1).as<MOL_HDR>();
  FarPtr<ATOM_BLOCK> atoms;
  FarPtr<BOND_BLOCK> bonds;
  FarPtr<MOL_TABLE> block;
  if (hdr) atoms = HOST_ALLOC_ZERO(sizeof(ATOM_BLOCK), 1).as<ATOM_BLOCK>();
  if (atoms) bonds = HOST_ALLOC_ZERO(sizeof(BOND_BLOCK), 1).as<BOND_BLOCK>();
  if (bonds && !entry) block = HOST_ALLOC_ZERO(sizeof(MOL_TABLE), 1).as<MOL_TABLE>();
  if (!bonds || (!entry && !block)) {
    for (FarAddr a : {bonds.as<void>(), atoms.as<void>(), hdr.as<void>()})
      if (a) HOST_FREE(a);
    fail(ERR_NO_MEMORY, "PC_MOL_CREATE");
    return 0;
  }
  hdr->atoms = atoms;
  hdr->bonds = bonds;
  const std::int16_t id = HOST_NEW_SEG();
  hdr->id = id;
  std::uint32_t taken_table = 0;
  std::uint32_t taken_entry = 0;
  if (entry) {
    molwb::note_touched_entry(entry.addr);
    *entry = hdr;
    taken_entry = entry.addr;
    taken_table = last_table.addr;
  } else {
    block->entry[0] = hdr;
    molwb::note_table_changed();
    molwb::note_touched_entry(block.addr + offsetof(MOL_TABLE, entry));
    if (FarPtr<MOL_TABLE> last = last_table ? last_table : last_block(g_comm->mol_table))
      last->next = block;
    else
      g_comm->mol_table = block;
    taken_entry = block.addr + offsetof(MOL_TABLE, entry);
    taken_table = block.addr;
  }
  g_lookups.table = taken_table;
  g_lookups.slot =
      static_cast<int>((taken_entry - taken_table - offsetof(MOL_TABLE, entry)) / 4) + 1;
  note_entry(id, taken_entry);
  g_comm->cur_mol = id;
  g_comm->nmols = static_cast<std::int16_t>(g_comm->nmols + 1);
  return id;
}

std::int16_t PC_MOL_DELETE(std::int16_t id) {
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
  FarPtr<FarPtr<MOL_HDR>> entry = hdr ? PC_FIND_MOLPTR(id) : FarPtr<FarPtr<MOL_HDR>>();
  if (!entry) {
    UTL_ERROR_ADD_TRACE("PC_MOL_DELETE");
    return 0;
  }
  molwb::note_touched_entry(entry.addr);
  *entry = FarPtr<MOL_HDR>();
  molstore_forget_lookups();
  g_comm->nmols = static_cast<std::int16_t>(std::max(0, g_comm->nmols - 1));
  if (g_comm->cur_mol == id) g_comm->cur_mol = 0;
  const FarPtr<ATOM_BLOCK> atoms = hdr->atoms;
  const FarPtr<BOND_BLOCK> bonds = hdr->bonds;
  hdr->atoms = {};
  hdr->bonds = {};
  bool freed = free_chain(atoms);
  freed = free_chain(bonds) && freed;
  freed = HOST_FREE(hdr.as<void>()) && freed;
  // A table with no molecule left goes, unlinked before it is freed.
  if (!walk_table([](FarPtr<FarPtr<MOL_HDR>> e) { return !e->null(); })) {
    FarPtr<MOL_TABLE> first = g_comm->mol_table;
    molwb::note_table_changed();
    g_comm->mol_table = {};
    g_comm->nmols = 0;
    free_chain(first);
  }
  if (!freed) {
    fail(ERR_CANT_FREE, "PC_MOL_DELETE");
    return 0;
  }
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
    take_lookups();
    if (id > 0) {
      if (const std::uint32_t known = g_lookups.entry_of[static_cast<std::size_t>(id)]) {
        const FarPtr<FarPtr<MOL_HDR>> e(known);
        const FarPtr<MOL_HDR> h = e.get() ? entry_hdr(e) : FarPtr<MOL_HDR>();
        if (h && h->id == id) return e;
        g_lookups.entry_of[static_cast<std::size_t>(id)] = 0;
      }
    }
    // Every entry is looked at: the count may trail the table after a cut. The walk
    // notes each molecule it passes, the first of an id in table order.
    FarPtr<FarPtr<MOL_HDR>> found = walk_table([&](FarPtr<FarPtr<MOL_HDR>> e) {
      FarPtr<MOL_HDR> h = entry_hdr(e);
      if (h) note_entry(h->id, e.addr);
      return h && h->id == id;
    });
    if (found) return found;
    k = 4;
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
  if (!entry_hdr(entry)) {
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
    found = walk_table([](FarPtr<FarPtr<MOL_HDR>> e) { return entry_hdr(e).get() != nullptr; });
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
  FarPtr<MOL_HDR> hit;
  walk_table([&](FarPtr<FarPtr<MOL_HDR>> e) {
    FarPtr<MOL_HDR> h = entry_hdr(e);
    if (h && h->seg == seg) hit = h;
    return hit.get() != nullptr;
  });
  if (!hit) fail(ERR_NULL_PTR, "get_mol_from_seg");
  return hit;
}

FarPtr<MOL_HDR> get_mol_from_seg(std::int16_t seg, std::uint32_t entry) {
  if (entry != 0 && seg != 0 && g_comm && !g_comm->mol_table.null()) {
    const FarPtr<FarPtr<MOL_HDR>> e(entry);
    const FarPtr<MOL_HDR> h = e.get() ? entry_hdr(e) : FarPtr<MOL_HDR>();
    if (h && h->seg == seg && h->id > 0) {
      // Known from here on for lookups by id, unless a walk has noted the id already.
      take_lookups();
      note_entry(h->id, e.addr);
      return h;
    }
  }
  return get_mol_from_seg(seg);
}

std::int16_t PC_APPEND_ATOM(std::int16_t id, std::int16_t atype, const VEC3* position) {
  FarPtr<MOL_HDR> hdr;
  FarPtr<ATOM_REC> slot =
      append_slot(id, &MOL_HDR::atoms, &MOL_HDR::natoms, "PC_APPEND_ATOM", &hdr);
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
  FarPtr<BOND_REC> slot =
      append_slot(id, &MOL_HDR::bonds, &MOL_HDR::nbonds, "PC_APPEND_BOND", &hdr);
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
  FarPtr<ATOM_REC> rec = indexed_record(hdr, &MOL_HDR::atoms, k);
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
      k <= hdr->nbonds ? indexed_record(hdr, &MOL_HDR::bonds, k) : FarPtr<BOND_REC>();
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
  else {
    // One cursor: looking each bond up by its id would walk the chain every time.
    ChainCursor<BOND_BLOCK> c = chain_seek(hdr->bonds, 0);
    for (int i = 1; i <= hdr->nbonds; ++i, chain_next(c)) {  // int: 32767 bonds must not wrap
      FarPtr<BOND_REC> r = chain_record(c);
      if (!r) break;
      if ((r->atom1 == a && r->atom2 == b) || (r->atom1 == b && r->atom2 == a))
        return static_cast<std::int16_t>(i);
    }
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

// The bond chain is walked once, with one cursor: looking each bond up by its id would
// walk the chain from its start every time.
std::int16_t find_connected_atoms(std::int16_t id, std::int16_t a, std::int16_t neighbours[10],
                                  std::int16_t* count, std::int16_t btypes[10]) {
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
  if (!hdr) {
    UTL_ERROR_ADD_TRACE("find_connected_atoms");
    return 0;
  }
  std::fill(neighbours, neighbours + 10, 0);
  std::fill(btypes, btypes + 10, 0);
  struct End {
    std::int16_t other, btype;
  } ends[10];
  int n = 0;
  const std::int16_t nbonds = hdr->nbonds;
  ChainCursor<BOND_BLOCK> c = chain_seek(hdr->bonds, 0);
  for (int i = 1; i <= nbonds; ++i, chain_next(c)) {  // int: 32767 bonds must not wrap the count
    // A chain shorter than the count fails the lookup of the first bond it lacks.
    FarPtr<BOND_REC> b =
        chain_at_end(c) ? PC_FIND_BOND(id, static_cast<std::int16_t>(i)) : chain_record(c);
    if (!b) {
      UTL_ERROR_ADD_TRACE("find_connected_atoms");
      return 0;
    }
    if (b->atom1 != a && b->atom2 != a) continue;
    if (n == 10) {
      fail(ERR_NULL_PTR, "find_connected_atoms > ERR = (1)");
      return 0;
    }
    ends[n++] = {b->atom1 == a ? b->atom2 : b->atom1, b->btype};
  }
  if (count) *count = static_cast<std::int16_t>(n);
  for (int k = 0; k < n; ++k) neighbours[k] = ends[k].other;
  std::sort(neighbours, neighbours + n);
  // Each bond's type goes to the first place of its atom: of two bonds to one atom the
  // later one's type is kept and the second place keeps 0.
  for (int k = 0; k < n; ++k)
    btypes[std::find(neighbours, neighbours + n, ends[k].other) - neighbours] = ends[k].btype;
  return 1;
}

namespace {

// The bonds of each atom 1 .. natoms of a molecule, built with two walks of the bond
// chain: the other ends of atom k's bonds are ends[first[k] .. first[k + 1]), ids
// outside the atoms included (they count towards the atom's bonds, and lead nowhere).
struct Adjacency {
  std::vector<std::int32_t> first;
  std::vector<std::int16_t> ends;

  std::int32_t degree(int atom) const { return first[atom + 1] - first[atom]; }
};

// Throws std::bad_alloc when the process has no room for it.
Adjacency adjacency_of(FarPtr<MOL_HDR> hdr) {
  const int n = std::max<int>(hdr->natoms, 0);
  const std::int16_t nbonds = hdr->nbonds;
  auto in_range = [n](std::int16_t atom) { return atom >= 1 && atom <= n; };
  Adjacency adj;
  adj.first.assign(static_cast<std::size_t>(n) + 2, 0);
  // A bond from an atom to itself is one bond of it, as find_connected_atoms counts.
  for_each_record(hdr->bonds, nbonds, [&](std::int64_t, FarPtr<BOND_REC> b) {
    const std::int16_t p = b->atom1, q = b->atom2;
    if (in_range(p)) ++adj.first[p + 1];
    if (q != p && in_range(q)) ++adj.first[q + 1];
  });
  for (int k = 1; k <= n; ++k) adj.first[k + 1] += adj.first[k];
  adj.ends.resize(static_cast<std::size_t>(adj.first[n + 1]));
  std::vector<std::int32_t> next(adj.first.begin(), adj.first.end() - 1);
  for_each_record(hdr->bonds, nbonds, [&](std::int64_t, FarPtr<BOND_REC> b) {
    const std::int16_t p = b->atom1, q = b->atom2;
    if (in_range(p)) adj.ends[next[p]++] = q;
    if (q != p && in_range(q)) adj.ends[next[q]++] = p;
  });
  return adj;
}

}  // namespace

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
  // That walk met every bond of the count: the chain holds them all. Each atom goes on
  // the stack at most once, when it is first reached.
  Adjacency adj;
  std::vector<std::int16_t> stack;
  try {
    adj = adjacency_of(hdr);
    stack.reserve(static_cast<std::size_t>(std::max<int>(n, 0)));
  } catch (const std::bad_alloc&) {
    HOST_FREE(reached.as<void>());
    HOST_FREE(done.as<void>());
    fail(ERR_NO_MEMORY, "find_dependents (3)");
    return {};
  }
  auto reach = [&](std::int16_t atom) {
    if (!bit_ok(atom) || UTL_BIT_TEST(r, static_cast<std::int16_t>(atom - 1))) return;
    UTL_BIT_SET(r, static_cast<std::int16_t>(atom - 1));
    stack.push_back(atom);
  };
  // Every atom reached is taken from the stack once and its bonds followed; b's were
  // followed above, past a.
  for (int i = 0; i < count; ++i)
    if (nb[i] != a) reach(nb[i]);
  while (!stack.empty()) {
    const std::int16_t atom = stack.back();
    stack.pop_back();
    const std::int16_t bit = static_cast<std::int16_t>(atom - 1);
    if (UTL_BIT_TEST(d, bit)) continue;
    UTL_BIT_SET(d, bit);
    if (adj.degree(atom) > 10) {
      fail(ERR_NULL_PTR, "find_connected_atoms > ERR = (1)");
      return give_up();
    }
    for (std::int32_t k = adj.first[atom]; k < adj.first[atom + 1]; ++k) reach(adj.ends[k]);
  }
  HOST_FREE(reached.as<void>());
  return done;
}
