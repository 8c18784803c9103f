// Making a tool's result: the images as a new molecule, bonded along the crystal's
// periodic bonds, with its unfilled valences and its own cell record, shown in the
// window of the crystal it came from, in its place.
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "crystal/crystal.h"
#include "crystal/record_append.h"
#include "crytools/crytools.h"
#include "lib/display.h"
#include "lib/host_requests.h"
#include "lib/runtime.h"

namespace crytools {

namespace {

// Images keyed by atom and cell: the cells of a result lie within a few hundred of 0.
std::uint64_t key(int atom, const Cell3& t) {
  auto part = [](int v) { return static_cast<std::uint64_t>(static_cast<std::uint16_t>(v)); };
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(atom)) << 48 | part(t[0]) << 32 |
         part(t[1]) << 16 | part(t[2]);
}

void set_name(FarPtr<MOL_HDR> hdr, const std::string& name) {
  const std::size_t len = std::min<std::size_t>(name.size(), kCellTitleChars - 1);
  FarPtr<char> label = HOST_ALLOC(static_cast<std::int16_t>(len + 1)).as<char>();
  if (std::uint8_t* text = label ? label.bytes(static_cast<std::uint32_t>(len + 1)) : nullptr) {
    std::memcpy(text, name.data(), len);
    text[len] = '\0';
    hdr->name = label;
  }
}

}  // namespace

std::int16_t make_molecule(const Crystal& c, const std::vector<Image>& images,
                           const std::vector<PeriodicBond>& bonds, const ResultCell& cell) {
  if (images.empty() || images.size() > 32000) return 0;
  const std::int16_t mol = PC_MOL_CREATE();
  if (mol == 0) return 0;
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
  if (!hdr) return 0;
  std::unordered_map<std::uint64_t, int> index;
  index.reserve(images.size() * 2);
  AtomAppender atoms(mol, hdr);
  const double* m = c.m;
  const bool super = cell.multiple != Cell3{1, 1, 1};
  std::vector<CELL_ATOM> made;
  made.reserve(images.size());
  for (std::size_t k = 0; k < images.size(); ++k) {
    const Image& im = images[k];
    const CELL_ATOM& a = c.atoms[static_cast<std::size_t>(im.atom)];
    const double f[3] = {a.fx + im.t[0], a.fy + im.t[1], a.fz + im.t[2]};
    const VEC3 p{static_cast<float>(m[0] * f[0] + m[1] * f[1] + m[2] * f[2]),
                 static_cast<float>(m[4] * f[1] + m[5] * f[2]), static_cast<float>(m[8] * f[2])};
    if (atoms.append(c.types[static_cast<std::size_t>(im.atom)], p) == 0) return 0;
    index.emplace(key(im.atom, im.t), static_cast<int>(k));
    CELL_ATOM r{};
    r.fx = static_cast<float>(f[0] / cell.multiple[0]);
    r.fy = static_cast<float>(f[1] / cell.multiple[1]);
    r.fz = static_cast<float>(f[2] / cell.multiple[2]);
    r.site = super ? -1 : a.site;
    r.op = super ? -1 : a.op;
    for (int x = 0; x < 3; ++x)
      r.cell[x] = static_cast<std::int8_t>(super ? 0 : a.cell[x] + im.t[x]);
    made.push_back(r);
  }
  // Each periodic bond, from each image of its first atom.
  std::vector<std::vector<const PeriodicBond*>> from(c.atoms.size());
  for (const PeriodicBond& b : bonds) from[static_cast<std::size_t>(b.a)].push_back(&b);
  BondAppender out(mol, hdr);
  for (std::size_t k = 0; k < images.size(); ++k) {
    const Image& im = images[k];
    for (const PeriodicBond* b : from[static_cast<std::size_t>(im.atom)]) {
      const Cell3 t{im.t[0] + b->t[0], im.t[1] + b->t[1], im.t[2] + b->t[2]};
      auto it = index.find(key(b->b, t));
      if (it == index.end() || hdr->nbonds == INT16_MAX) continue;
      const int lo = std::min(static_cast<int>(k), it->second);
      const int hi = std::max(static_cast<int>(k), it->second);
      if (lo == hi) continue;
      out.append(b->btype, static_cast<std::int16_t>(lo + 1), static_cast<std::int16_t>(hi + 1));
    }
  }
  set_name(hdr, cell.title);
  add_unfilled_valences(mol);

  CELL_HEAD head = c.head;
  head.natoms = static_cast<std::int16_t>(made.size());
  for (int x = 0; x < 3; ++x) head.constants[x] = c.head.constants[x] * cell.multiple[x];
  std::snprintf(head.title, sizeof head.title, "%s", cell.title.c_str());
  const CELL_OP identity{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}};
  if (super) {
    // A supercell is kept as a cell of its own atoms: no sites, the identity alone.
    head.sg_number = 1;
    std::snprintf(head.space_group, sizeof head.space_group, "P 1");
    head.nops = 1;
    head.nsites = 0;
    PC_MOL_SET_CELL(mol, head, &identity, nullptr, made.data());
  } else {
    PC_MOL_SET_CELL(mol, head, c.ops.data(), c.sites.data(), made.data());
  }

  // The result takes the crystal's place in its window; the crystal stays, not shown.
  FarPtr<MOL_HDR> src = PC_MOL_FIND_HDR(c.mol);
  if (src && src->seg != 0) {
    HOST_SEG_REMOVE(src->seg);
    src->seg = 0;
    src->dsp_mode = 0;
  }
  if (!PC_MOL_DSP(mol, 1)) UTL_ERROR_REPORT();
  return mol;
}

}  // namespace crytools
