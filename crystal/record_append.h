// Appending many atoms or bonds to one molecule: the records PC_APPEND_ATOM and
// PC_APPEND_BOND would write, in the same places and blocks, but with the chain's
// tail kept between appends, so that n appends cost n steps instead of a walk of the
// chain from its head each time. The first append, and one that finds no room
// (host memory full, the ids used up), is left to the library's append, which then
// also records the failure.
#pragma once

#include <cstdint>

#include "lib/block_chain.h"
#include "lib/host_requests.h"
#include "lib/molstore.h"
#include "lib/vec.h"

// The tail of one chain: its last block and how many of that block's records are
// used, valid while the chain's count is the one seen last (nothing else appended or
// removed in between).
template <typename Block>
class TailCursor {
 public:
  // The record for one more, when the tail is known: the next record of the last
  // block, else the first of the block linked behind it, else of a cleared block
  // that host memory gives and that is linked at the end (as the library's append
  // grows the chain). Null when the tail is unknown or host memory gave no block.
  FarPtr<BlockRec<Block>> slot(std::int16_t count) {
    if (count != count_ || count >= INT16_MAX || !last_.get()) return {};
    if (used_ == BlockLayout<Block>::kPerBlock) {
      FarPtr<Block> next = chain_link(last_);
      if (!next) {
        next = HOST_ALLOC(sizeof(Block)).template as<Block>();
        if (!next.get()) return {};
        *next = Block{};
        last_->next = next;
      }
      last_ = next;
      used_ = 0;
    }
    return chain_record(ChainCursor<Block>{last_, used_});
  }
  // The record slot() gave is written: the chain has `count` records.
  void wrote(std::int16_t count) {
    count_ = count;
    ++used_;
  }
  // The chain has `count` records, placed by another's append: the tail is found again.
  void seek(FarPtr<Block> first, std::int16_t count) {
    count_ = count;
    if (count == 0) {
      last_ = first.get() ? first : FarPtr<Block>();
      used_ = 0;
      return;
    }
    const ChainCursor<Block> c = chain_seek(first, count - 1);
    last_ = c.block;
    used_ = c.slot + 1;
  }

 private:
  std::int16_t count_ = -1;
  FarPtr<Block> last_;
  std::int32_t used_ = 0;
};

// Appends to the atoms of molecule mol (header hdr), as PC_APPEND_ATOM(mol, ...).
class AtomAppender {
 public:
  AtomAppender(std::int16_t mol, FarPtr<MOL_HDR> hdr) : mol_(mol), hdr_(hdr) {}
  // The new atom's id, 0 on failure (the error recorded as by PC_APPEND_ATOM).
  std::int16_t append(std::int16_t atype, const VEC3& position);

 private:
  std::int16_t mol_;
  FarPtr<MOL_HDR> hdr_;
  TailCursor<ATOM_BLOCK> tail_;
};

// Appends to the bonds of molecule mol (header hdr), as PC_APPEND_BOND(mol, ...).
class BondAppender {
 public:
  BondAppender(std::int16_t mol, FarPtr<MOL_HDR> hdr) : mol_(mol), hdr_(hdr) {}
  // The new bond's id, 0 on failure (the error recorded as by PC_APPEND_BOND).
  std::int16_t append(std::int16_t btype, std::int16_t a1, std::int16_t a2);

 private:
  std::int16_t mol_;
  FarPtr<MOL_HDR> hdr_;
  TailCursor<BOND_BLOCK> tail_;
};
