// Small bond queries of the build commands: the first bond of an atom, the number of
// the bond between two atoms, and whether that bond lies in a ring.
#include "lib/block_chain.h"
#include "lib/host_requests.h"
#include "lib/runtime.h"
#include "molkit/molkit.h"

namespace molkit {

namespace {

// The number (1-based) of the header's first bond that fits, 0 when none does. One
// walk of the chain, with a counter wider than the 16-bit count.
template <typename Fits>
int first_bond_that(const MOL_HDR& hdr, Fits fits) {
  ChainCursor<BOND_BLOCK> c = chain_seek(hdr.bonds, 0);
  for (int k = 1; k <= hdr.nbonds && !chain_at_end(c); ++k, chain_next(c)) {
    const BOND_REC* r = chain_record(c).get();
    if (!r) break;
    if (fits(*r)) return k;
  }
  return 0;
}

}  // namespace

FarPtr<BOND_REC> atom_first_bond(std::int16_t mol, std::int16_t atom) {
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
  if (!hdr) return {};
  const MOL_HDR h = *hdr.get();
  const int k =
      first_bond_that(h, [&](const BOND_REC& b) { return b.atom1 == atom || b.atom2 == atom; });
  return k ? chain_record(chain_seek(h.bonds, k - 1)) : FarPtr<BOND_REC>();
}

std::int16_t bond_number(std::int16_t mol, std::int16_t a, std::int16_t b) {
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
  if (!hdr) return 0;
  return static_cast<std::int16_t>(first_bond_that(*hdr.get(), [&](const BOND_REC& r) {
    return (r.atom1 == a && r.atom2 == b) || (r.atom1 == b && r.atom2 == a);
  }));
}

std::int16_t is_ring_bond(FarPtr<MOL_HDR> hdr, std::int16_t a, std::int16_t b) {
  if (!hdr || a == b) return 0;
  const std::int16_t id = hdr->id;
  if (bond_number(id, a, b) == 0) return 0;
  FarPtr<std::uint8_t> set = find_dependents(id, a, b);
  if (!set) return 0;
  const std::int16_t natoms = hdr->natoms;
  std::int16_t ring = 0;
  const std::uint8_t* bits = set.bytes(static_cast<std::uint32_t>(natoms / 8 + 1));
  for (int i = 1; bits && i <= natoms; ++i) {
    if (!UTL_BIT_TEST(bits, static_cast<std::int16_t>(i - 1))) continue;
    if (!PC_FIND_ATOM(id, static_cast<std::int16_t>(i))) break;
    if (i == a) {
      ring = 1;
      break;
    }
  }
  HOST_FREE(set.as<void>());
  return ring;
}

}  // namespace molkit
