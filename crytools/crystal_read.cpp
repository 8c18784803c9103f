// Reading the crystal a tool works on: its atoms' types and its cell record.
#include <cmath>
#include <cstring>

#include "crytools/crytools.h"
#include "lib/block_chain.h"
#include "lib/molstore.h"

namespace crytools {

namespace {

// p = M f with a along x and b in the xy plane (Giacovazzo, Fundamentals of
// Crystallography, ch. 2).
bool cell_matrix(const double k[6], double m[9]) {
  constexpr double kDeg = 3.14159265358979323846 / 180.0;
  const double ca = std::cos(k[3] * kDeg), cb = std::cos(k[4] * kDeg);
  const double cg = std::cos(k[5] * kDeg), sg = std::sin(k[5] * kDeg);
  if (!(k[0] > 0 && k[1] > 0 && k[2] > 0 && std::fabs(sg) > 1e-9)) return false;
  const double cy = (ca - cb * cg) / sg, cz2 = 1 - cb * cb - cy * cy;
  if (!(cz2 > 1e-12)) return false;
  const double mm[9] = {
      k[0], k[1] * cg, k[2] * cb, 0, k[1] * sg, k[2] * cy, 0, 0, k[2] * std::sqrt(cz2)};
  std::memcpy(m, mm, sizeof mm);
  return true;
}

}  // namespace

double wrapped(double f, int* cell) {
  const double fl = std::floor(f);
  double w = f - fl;
  int c = static_cast<int>(fl);
  if (w >= 1.0) w -= 1.0, ++c;  // a value just below an integer rounds up to it
  *cell = c;
  return w + 0.0;
}

bool read_crystal(std::int16_t mol, Crystal* out) {
  const FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
  const FarPtr<CELL_HEAD> rec = hdr ? PC_MOL_CELL(mol) : FarPtr<CELL_HEAD>();
  if (!rec) return false;
  Crystal c;
  c.mol = mol;
  c.head = *rec;
  if (c.head.natoms <= 0) return false;
  double k[6];
  std::memcpy(k, &c.head.constants, sizeof k);
  if (!cell_matrix(k, c.m)) return false;
  for (std::int32_t i = 0; i < c.head.nops; ++i) c.ops.push_back(*cell_op(rec, i));
  for (std::int32_t i = 0; i < c.head.nsites; ++i) c.sites.push_back(*cell_site(rec, i));
  for (std::int32_t i = 0; i < c.head.natoms; ++i) c.atoms.push_back(*cell_atom(rec, i));
  for_each_record(hdr->atoms, c.head.natoms,
                  [&](std::int64_t, FarPtr<ATOM_REC> a) { c.types.push_back(a->atype); });
  if (c.types.size() != c.atoms.size()) return false;
  if (const char* n = hdr->name.get()) {
    const std::uint8_t* s = hdr->name.bytes(1);
    for (std::uint32_t len = 0; s && len < 80; ++len) {
      s = hdr->name.field<std::uint8_t>(len).bytes(1);
      if (!s || *s == 0) break;
      c.name += static_cast<char>(*s);
    }
    (void)n;
  }
  *out = std::move(c);
  return true;
}

}  // namespace crytools

namespace crytools {

namespace {

// Two atoms closer than this (angstrom) are one.
constexpr double kSamePlace = 0.02;

}  // namespace

void drop_lattice_images(Crystal* c) {
  std::vector<bool> drop(c->atoms.size(), false);
  for_each_periodic_pair(*c, kSamePlace, [&](int i, int j, const Cell3&, double) {
    if (i != j && c->types[static_cast<std::size_t>(i)] == c->types[static_cast<std::size_t>(j)])
      drop[static_cast<std::size_t>(std::max(i, j))] = true;
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < c->atoms.size(); ++i) {
    if (drop[i]) continue;
    c->atoms[kept] = c->atoms[i];
    c->types[kept] = c->types[i];
    ++kept;
  }
  c->atoms.resize(kept);
  c->types.resize(kept);
}

}  // namespace crytools
