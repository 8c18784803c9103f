// One cursor over the block chains of host memory: a molecule's atom and bond blocks,
// a segment's point, vector, label and marker blocks. Every block starts with its
// next pointer and holds a fixed number of records; a chain ends at a null next, at
// a block that would run past host memory, or after as many blocks as host memory can
// hold (a chain a module linked into a loop), so a damaged chain is read as far as it
// goes and every walk ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/display_records.h"
#include "lib/far_ptr.h"
#include "lib/molstore.h"

// What a block of each kind holds: its record type and how many. The records follow
// the next pointer (the records' static_asserts fix them at byte 4).
template <typename Rec_, int N>
struct BlockHolding {
  using Rec = Rec_;
  static constexpr int kPerBlock = N;
  static constexpr std::int64_t kFirst = sizeof(FarAddr);
};

template <typename Block>
struct BlockLayout;
template <>
struct BlockLayout<ATOM_BLOCK> : BlockHolding<ATOM_REC, kAtomsPerBlock> {};
template <>
struct BlockLayout<BOND_BLOCK> : BlockHolding<BOND_REC, kBondsPerBlock> {};
template <>
struct BlockLayout<DSP_BLOCK> : BlockHolding<DSP_REC, kPointsPerBlock> {};
template <>
struct BlockLayout<VEC_BLOCK> : BlockHolding<VEC_ENTRY, kVectorsPerBlock> {};
template <>
struct BlockLayout<LABEL_BLOCK> : BlockHolding<LABEL_REC, kLabelsPerBlock> {};
template <>
struct BlockLayout<MARKER_BLOCK> : BlockHolding<MARKER_REC, kMarkersPerBlock> {};

template <typename Block>
using BlockRec = typename BlockLayout<Block>::Rec;

// A layout that does not fill its block to the byte names the wrong record or count.
template <typename Block>
constexpr bool kLayoutFits = sizeof(Block) == BlockLayout<Block>::kFirst
                                                  + BlockLayout<Block>::kPerBlock *
                                                        sizeof(BlockRec<Block>);

// The most blocks of a kind that host memory holds: no sound chain is longer.
template <typename Block>
std::int64_t chain_block_bound() {
  return static_cast<std::int64_t>(molwb::arena_view().size / sizeof(Block)) + 1;
}

// The block after b, null at the end of the chain or when it lies outside host memory.
template <typename Block>
FarPtr<Block> chain_link(FarPtr<Block> b) {
  if (!b.get()) return {};
  FarPtr<Block> next = b->next;
  return next.get() ? next : FarPtr<Block>();
}

// A place in a chain: a block and a record of it. Past the end, block is null.
// blocks_left counts down the blocks a walk may still enter.
template <typename Block>
struct ChainCursor {
  FarPtr<Block> block;
  std::int32_t slot = 0;
  std::int64_t blocks_left = chain_block_bound<Block>();
};

template <typename Block>
bool chain_at_end(const ChainCursor<Block>& c) {
  return c.block.get() == nullptr;
}

// The record under the cursor; null past the end.
template <typename Block>
FarPtr<BlockRec<Block>> chain_record(const ChainCursor<Block>& c) {
  static_assert(kLayoutFits<Block>);
  if (chain_at_end(c)) return {};
  return c.block.template field<BlockRec<Block>>(
      BlockLayout<Block>::kFirst +
      std::int64_t{c.slot} * static_cast<std::int64_t>(sizeof(BlockRec<Block>)));
}

template <typename Block>
void chain_next(ChainCursor<Block>& c) {
  if (chain_at_end(c)) return;
  if (++c.slot < BlockLayout<Block>::kPerBlock) return;
  c.slot = 0;
  c.block = --c.blocks_left > 0 ? chain_link(c.block) : FarPtr<Block>();
}

// The cursor at record k (0-based) of the chain that starts at first; at the end when
// the chain is shorter.
template <typename Block>
ChainCursor<Block> chain_seek(FarPtr<Block> first, std::int64_t k) {
  constexpr int n = BlockLayout<Block>::kPerBlock;
  if (k < 0) return {};
  static_assert(offsetof(Block, next) == 0);
  ChainCursor<Block> c;
  const std::int64_t hops = k / n;
  if (hops >= c.blocks_left) return {};
  c.block = FarPtr<Block>(molwb::follow_links(first.addr, sizeof(Block), hops));
  c.slot = static_cast<std::int32_t>(k % n);
  c.blocks_left -= hops;
  return chain_at_end(c) ? ChainCursor<Block>{} : c;
}

// Calls fn(index, record) for records 0 .. count - 1 of the chain, as far as it goes.
template <typename Block, typename Fn>
void for_each_record(FarPtr<Block> first, std::int64_t count, Fn fn) {
  ChainCursor<Block> c = chain_seek(first, 0);
  for (std::int64_t i = 0; i < count && !chain_at_end(c); ++i, chain_next(c))
    fn(i, chain_record(c));
}

// The last block the chain reaches; null for an empty chain.
template <typename Block>
FarPtr<Block> chain_last_block(FarPtr<Block> first) {
  if (!first.get()) return {};
  FarPtr<Block> b = first;
  for (std::int64_t left = chain_block_bound<Block>(); left > 0 && chain_link(b); --left)
    b = chain_link(b);
  return b;
}

// Calls fn(block) for every block of the chain in order, as far as it goes; the next
// link is read before fn runs, so fn may free the block.
template <typename Block, typename Fn>
void for_each_block(FarPtr<Block> first, Fn fn) {
  std::int64_t left = chain_block_bound<Block>();
  for (FarPtr<Block> b = first.get() ? first : FarPtr<Block>(); b && left-- > 0;) {
    const FarPtr<Block> next = chain_link(b);
    fn(b);
    b = next;
  }
}

// The first record from record `from` on that is_free(record) accepts. When there is
// none, the chain grows by the block grow() gives (cleared; null when host memory is
// full), linked at its end, or as head for an empty chain, and its first record is
// the one. Null when the chain could not grow.
template <typename Block, typename IsFree, typename Grow>
FarPtr<BlockRec<Block>> chain_find_or_grow(FarPtr<Block>& head, std::int64_t from, IsFree is_free,
                                           Grow grow) {
  for (ChainCursor<Block> c = chain_seek(head, from); !chain_at_end(c); chain_next(c))
    if (FarPtr<BlockRec<Block>> r = chain_record(c); is_free(*r)) return r;
  FarPtr<Block> block = grow();
  if (!block.get()) return {};
  if (FarPtr<Block> last = chain_last_block(head))
    last->next = block;
  else
    head = block;
  return chain_record(ChainCursor<Block>{block, 0});
}

// Calls fn(k, atom, point) for atoms k = 1 .. natoms of the molecule, point being the
// atom's display record (point k - 1 of the segment), null where the segment is null
// or has fewer points than the molecule has atoms.
template <typename Fn>
void for_each_atom_point(FarPtr<MOL_HDR> hdr, FarPtr<SEG_RECORD> seg, Fn fn) {
  const std::int16_t natoms = hdr->natoms;
  const std::int32_t npoints = seg.get() ? seg->npoints : 0;
  ChainCursor<ATOM_BLOCK> a = chain_seek(hdr->atoms, 0);
  ChainCursor<DSP_BLOCK> p = chain_seek(seg.get() ? seg->points : FarPtr<DSP_BLOCK>(), 0);
  // int: the count of 32767 atoms must not wrap the counter.
  for (int k = 1; k <= natoms && !chain_at_end(a); ++k) {
    fn(static_cast<std::int16_t>(k), chain_record(a),
       k <= npoints ? chain_record(p) : FarPtr<DSP_REC>());
    chain_next(a);
    chain_next(p);
  }
}
