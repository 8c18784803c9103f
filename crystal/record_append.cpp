// The appenders of crystal/record_append.h: the in-place writes are those of the
// library's appends once their slot is found.
#include "crystal/record_append.h"

#include "lib/types.h"

std::int16_t AtomAppender::append(std::int16_t atype, const VEC3& position) {
  MOL_HDR* h = hdr_.get();
  const std::int16_t n = h ? h->natoms : -1;
  FarPtr<ATOM_REC> slot = h ? tail_.slot(n) : FarPtr<ATOM_REC>();
  if (!slot) {
    const std::int16_t id = PC_APPEND_ATOM(mol_, atype, &position);
    if (id > 0) tail_.seek(hdr_->atoms, id);
    return id;
  }
  slot->atype = atype;
  slot->x = position.x;
  slot->y = position.y;
  slot->z = position.z;
  auto color = static_cast<std::uint8_t>(h->color & 0xFF);
  if (color == 0) {
    FarPtr<ATYPE_REC> t = find_atype(atype);
    if (t) color = static_cast<std::uint8_t>(t->color & 0xFF);
  }
  slot->color = color;
  h->natoms = static_cast<std::int16_t>(n + 1);
  tail_.wrote(h->natoms);
  return h->natoms;
}

std::int16_t BondAppender::append(std::int16_t btype, std::int16_t a1, std::int16_t a2) {
  MOL_HDR* h = hdr_.get();
  const std::int16_t n = h ? h->nbonds : -1;
  FarPtr<BOND_REC> slot = h ? tail_.slot(n) : FarPtr<BOND_REC>();
  if (!slot) {
    const std::int16_t id = PC_APPEND_BOND(mol_, btype, a1, a2);
    if (id > 0) tail_.seek(hdr_->bonds, id);
    return id;
  }
  slot->btype = btype;
  slot->atom1 = a1;
  slot->atom2 = a2;
  h->nbonds = static_cast<std::int16_t>(n + 1);
  tail_.wrote(h->nbonds);
  return h->nbonds;
}
