// Unfilled valences for the atoms of an imported crystal that found no bond: each
// gets a "~" dummy atom along every valence of its geometry template, so that the
// build module can attach groups there. The template is used unturned.
#include <cstdint>

#include "crystal/crystal.h"
#include "crystal/record_append.h"
#include "lib/geomtable.h"
#include "lib/sets.h"
#include "lib/types.h"

std::int16_t add_unfilled_valences(std::int16_t mol) {
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
  if (!hdr) return 0;
  const std::int16_t natoms = hdr->natoms;
  if (natoms < 0 || natoms == INT16_MAX) return 0;

  UTL_SET isolated = UTL_SET_CREATE(static_cast<std::int16_t>(natoms + 1));
  if (!isolated) return 0;
  UTL_SET_FILL(isolated);
  UTL_SET_DELETE(isolated, 0);

  const std::int16_t nbonds = hdr->nbonds;
  FarPtr<BOND_BLOCK> bb = hdr->bonds;
  for (std::int16_t k = 1; k <= nbonds && bb && bb.get(); ++k) {
    const BOND_REC b = bb->bond[(k - 1) % kBondsPerBlock];
    if (b.atom1 >= 0 && b.atom1 <= natoms) UTL_SET_DELETE(isolated, b.atom1);
    if (b.atom2 >= 0 && b.atom2 <= natoms) UTL_SET_DELETE(isolated, b.atom2);
    if (k % kBondsPerBlock == 0) bb = bb->next;
  }

  const std::int16_t r = UTL_SET_COUNT(isolated);
  // Without the "~" type there is nothing to append: type 0 marks a free record.
  const std::int16_t v = r > 0 ? PC_ATYPE_ID("~") : 0;
  AtomAppender atoms(mol, hdr);
  BondAppender bonds(mol, hdr);
  // The records of the crystal's own atoms, which the appends behind them leave where
  // they are.
  ChainCursor<ATOM_BLOCK> at = chain_seek(hdr->atoms, 0);
  std::int16_t at_id = 1;
  for (std::int16_t e = v ? UTL_SET_NEXT(isolated, 0) : -1; e != -1;
       e = UTL_SET_NEXT(isolated, e)) {
    for (; at_id < e && !chain_at_end(at); ++at_id) chain_next(at);
    FarPtr<ATOM_REC> rec = at_id == e ? chain_record(at) : FarPtr<ATOM_REC>();
    if (!rec) rec = PC_FIND_ATOM(mol, e);  // records the missing atom on the error stack
    if (!rec) continue;
    const ATOM_REC a = *rec;
    FarPtr<ATYPE_REC> t = find_atype(a.atype);
    FarPtr<GEOM_DESC> g = t ? PC_GTAB_FIND_DESCRIPTOR(t->gtype) : FarPtr<GEOM_DESC>();
    if (!g) continue;  // no template: the atom keeps no valences
    const GEOM_DESC desc = *g;
    for (std::int16_t k = static_cast<std::int16_t>(desc.nval - 1); k >= 0; --k) {
      FarPtr<GEOM_VALENCE> val = desc.valences.at(k);
      if (!val || !val.get() || hdr->natoms == INT16_MAX) break;
      const GEOM_VALENCE gv = *val;
      const VEC3 p{a.x + gv.vdir.x, a.y + gv.vdir.y, a.z + gv.vdir.z};
      const std::int16_t added = atoms.append(v, p);
      if (added > 0) bonds.append(gv.vbtype, e, added);  // never a bond to atom 0
    }
  }
  UTL_SET_FREE(isolated);
  return r;
}
