// The host's side of the crystal cell table: keeping records, and mending them.
#include "host/core/memory/cell_table.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>
#include <vector>

#include "lib/block_chain.h"
#include "lib/cell_records.h"
#include "lib/mass_numbers.h"

namespace molwb {

namespace {

constexpr std::uint32_t kFirstCapacity = 16;
constexpr std::uint32_t kFirstStamp = 0x80000000u;

FarPtr<FarPtr<CELL_TABLE>> table_slot(std::uint32_t comm) {
  return FarPtr<COMM_AREA>(comm).field<FarPtr<CELL_TABLE>>(kCommCellTable);
}

// The table, when it is one and lies in a live block of the host's that holds it.
FarPtr<CELL_TABLE> sound_table(const HostMemory& mem, std::uint32_t comm) {
  const FarPtr<CELL_TABLE> t = cell_table(FarPtr<COMM_AREA>(comm));
  if (!t || mem.block_size(t.addr) < cell_table_bytes(t->capacity)) return {};
  return t;
}

// The records the table lists that lie whole in live blocks of their own.
std::vector<FarPtr<CELL_HEAD>> records(const HostMemory& mem, FarPtr<CELL_TABLE> t) {
  std::vector<FarPtr<CELL_HEAD>> out;
  if (!t) return out;
  for (std::uint32_t i = 0; i < t->count; ++i) {
    const FarPtr<CELL_HEAD> r = *cell_table_entry(t, i);
    if (!cell_record_sound(r)) continue;
    if (mem.block_size(r.addr) < cell_record_bytes(r->nops, r->nsites, r->natoms)) continue;
    out.push_back(r);
  }
  return out;
}

bool write_table(HostMemory& mem, std::uint32_t comm, const std::vector<FarPtr<CELL_HEAD>>& recs) {
  const FarPtr<FarPtr<CELL_TABLE>> slot = table_slot(comm);
  if (!slot.get()) return false;
  const FarPtr<CELL_TABLE> old = sound_table(mem, comm);
  const auto n = static_cast<std::uint32_t>(recs.size());
  if (n == 0) {
    *slot = FarPtr<CELL_TABLE>();
    if (old) mem.free(old.addr);
    return true;
  }
  FarPtr<CELL_TABLE> t = old;
  if (!t || t->capacity < n) {
    const std::uint32_t capacity = std::max(kFirstCapacity, n + n / 2);
    const std::uint32_t addr =
        mem.alloc_zero(static_cast<std::int64_t>(cell_table_bytes(capacity)), 1);
    if (!addr) return false;
    t = FarPtr<CELL_TABLE>(addr);
    std::memcpy(t->magic, "CTAB", 4);
    t->capacity = capacity;
    t->next_stamp = old ? old->next_stamp : kFirstStamp;
  }
  t->count = 0;  // a table cut short while it is written reads as smaller
  for (std::uint32_t i = 0; i < n; ++i) *cell_table_entry(t, i) = recs[i];
  t->count = n;
  if (t.addr != old.addr) {
    *slot = t;
    if (old) mem.free(old.addr);
  }
  return true;
}

FarPtr<MOL_HDR> header_of(std::uint32_t comm, std::int16_t mol) {
  const COMM_AREA* c = FarPtr<COMM_AREA>(comm).get();
  if (!c) return {};
  std::int64_t left = chain_block_bound<MOL_TABLE>();
  for (FarPtr<MOL_TABLE> t = c->mol_table; t.get() && left-- > 0; t = chain_link(t))
    for (const FarPtr<MOL_HDR>& e : t->entry)
      if (const MOL_HDR* h = e.get(); h && h->id == mol) return e;
  return {};
}

// The cell's matrix M (p = M f, a along x, b in the xy plane) and its inverse;
// false for constants that span no cell.
bool cell_matrices(const double k[6], double m[9], double inv[9]) {
  constexpr double kDeg = 3.14159265358979323846 / 180.0;
  for (int i = 0; i < 6; ++i)
    if (!std::isfinite(k[i])) return false;
  if (!(k[0] > 0 && k[1] > 0 && k[2] > 0)) return false;
  const double ca = std::cos(k[3] * kDeg), cb = std::cos(k[4] * kDeg);
  const double cg = std::cos(k[5] * kDeg), sg = std::sin(k[5] * kDeg);
  if (!(std::fabs(sg) > 1e-9)) return false;
  const double cx = cb, cy = (ca - cb * cg) / sg, cz2 = 1 - cx * cx - cy * cy;
  if (!(cz2 > 1e-12)) return false;
  const double cz = std::sqrt(cz2);
  const double mm[9] = {k[0], k[1] * cg, k[2] * cx, 0, k[1] * sg, k[2] * cy, 0, 0, k[2] * cz};
  std::memcpy(m, mm, sizeof mm);
  // Upper triangular: back substitution.
  inv[0] = 1 / m[0];
  inv[1] = -m[1] / (m[0] * m[4]);
  inv[2] = (m[1] * m[5] - m[2] * m[4]) / (m[0] * m[4] * m[8]);
  inv[3] = 0;
  inv[4] = 1 / m[4];
  inv[5] = -m[5] / (m[4] * m[8]);
  inv[6] = 0;
  inv[7] = 0;
  inv[8] = 1 / m[8];
  return true;
}

// A copy of rec in a new block of the host's, stamped with the molecule it is kept for.
std::uint32_t copy_record(HostMemory& mem, const std::uint8_t* bytes, std::uint64_t n,
                          FarPtr<MOL_HDR> hdr, std::int16_t natoms) {
  const std::uint32_t addr = mem.alloc(n);
  if (!addr) return 0;
  const FarPtr<CELL_HEAD> r(addr);
  std::memcpy(r.bytes(static_cast<std::uint32_t>(n)), bytes, n);
  r->mol = hdr->id;
  r->natoms = natoms;
  r->hdr = hdr;
  r->types_check = mass_types_check(hdr, natoms);
  r->stamp = mass_stamp(*hdr);
  return addr;
}

void replace_entry(HostMemory& mem, std::uint32_t comm, std::int16_t mol, std::uint32_t addr) {
  std::vector<FarPtr<CELL_HEAD>> recs = records(mem, sound_table(mem, comm));
  std::vector<FarPtr<CELL_HEAD>> kept;
  std::vector<std::uint32_t> gone;
  for (FarPtr<CELL_HEAD> r : recs) (r->mol == mol ? gone.push_back(r.addr) : kept.push_back(r));
  if (addr) kept.push_back(FarPtr<CELL_HEAD>(addr));
  if (!write_table(mem, comm, kept)) {
    if (addr) mem.free(addr);
    return;
  }
  for (std::uint32_t g : gone) mem.free(g);
}

}  // namespace

bool keep_cell(HostMemory& mem, std::uint32_t comm, std::int16_t mol, std::uint32_t record,
               std::uint32_t length) {
  const FarPtr<MOL_HDR> hdr = header_of(comm, mol);
  const FarPtr<CELL_HEAD> r(record);
  if (!hdr || length < sizeof(CELL_HEAD) || !r.bytes(length) || !cell_record_sound(r)) return false;
  const std::uint64_t n = cell_record_bytes(r->nops, r->nsites, r->natoms);
  if (n != length || r->natoms > hdr->natoms) return false;
  double k[6], m[9], inv[9];
  std::memcpy(k, r.bytes(length) + offsetof(CELL_HEAD, constants), sizeof k);
  if (!cell_matrices(k, m, inv)) return false;
  // The molecule's stamp: the one it has, else the table's next.
  std::uint32_t given = 0;
  if (mass_stamp(*hdr) == 0) {
    const FarPtr<CELL_TABLE> t = sound_table(mem, comm);
    given = t && t->next_stamp >= kFirstStamp ? t->next_stamp : kFirstStamp;
    std::memcpy(hdr->reserved30, &given, sizeof given);
  }
  std::vector<std::uint8_t> bytes(r.bytes(length), r.bytes(length) + length);
  // Texts end within their fields, whatever the module left there.
  auto* head = reinterpret_cast<CELL_HEAD*>(bytes.data());
  head->space_group[kCellSpaceGroupChars - 1] = '\0';
  head->title[kCellTitleChars - 1] = '\0';
  std::memcpy(head->magic, "CELL", 4);
  const std::uint32_t addr = copy_record(mem, bytes.data(), n, hdr, r->natoms);
  if (!addr) return false;
  replace_entry(mem, comm, mol, addr);
  if (const FarPtr<CELL_TABLE> t = sound_table(mem, comm); t && given)
    t->next_stamp = given == 0xFFFFFFFFu ? kFirstStamp : given + 1;
  return true;
}

void drop_cell(HostMemory& mem, std::uint32_t comm, std::int16_t mol) {
  if (sound_table(mem, comm)) replace_entry(mem, comm, mol, 0);
}

void mend_cells(HostMemory& mem, std::uint32_t comm) {
  const FarPtr<FarPtr<CELL_TABLE>> slot = table_slot(comm);
  if (!slot.get() || slot->null()) return;
  const FarPtr<CELL_TABLE> t = sound_table(mem, comm);
  if (!t) {
    *slot = FarPtr<CELL_TABLE>();  // not the host's table: nothing of it is read
    return;
  }
  const std::vector<FarPtr<CELL_HEAD>> recs = records(mem, t);
  // The headers the records name, first in table order, found in one walk of the table
  // (one walk a record would grow with the records times the molecules).
  std::bitset<32768> named;
  for (FarPtr<CELL_HEAD> r : recs)
    if (r->mol > 0) named.set(static_cast<std::size_t>(r->mol));
  std::map<std::int16_t, FarPtr<MOL_HDR>> hdr_of;
  if (const COMM_AREA* c = FarPtr<COMM_AREA>(comm).get(); c && named.any()) {
    std::int64_t left = chain_block_bound<MOL_TABLE>();
    for (FarPtr<MOL_TABLE> tb = c->mol_table; tb.get() && left-- > 0; tb = chain_link(tb))
      for (const FarPtr<MOL_HDR>& e : tb->entry)
        if (const MOL_HDR* h = e.get();
            h && h->id > 0 && named.test(static_cast<std::size_t>(h->id)))
          hdr_of.emplace(h->id, e);
  }
  std::vector<FarPtr<CELL_HEAD>> kept;
  std::vector<std::uint32_t> gone;
  bool changed = recs.size() != t->count;
  for (FarPtr<CELL_HEAD> r : recs) {
    const auto found = hdr_of.find(r->mol);
    const FarPtr<MOL_HDR> hdr = found == hdr_of.end() ? FarPtr<MOL_HDR>() : found->second;
    if (hdr && cell_record_fits(r, hdr)) {
      kept.push_back(r);
      continue;
    }
    changed = true;
    gone.push_back(r.addr);
    if (!hdr || r->hdr.addr != hdr.addr || r->stamp == 0 || r->stamp != mass_stamp(*hdr)) continue;
    // The same molecule, edited: its atoms' fractions from where they are now.
    double k[6], m[9], inv[9];
    std::memcpy(k, r.bytes(sizeof(CELL_HEAD)) + offsetof(CELL_HEAD, constants), sizeof k);
    if (!cell_matrices(k, m, inv) || hdr->natoms < 0) continue;
    const std::int16_t natoms = hdr->natoms;
    const std::uint64_t n = cell_record_bytes(r->nops, r->nsites, natoms);
    std::vector<std::uint8_t> bytes(n, 0);
    const std::uint64_t keep = cell_record_bytes(r->nops, r->nsites, 0);
    std::memcpy(bytes.data(), r.bytes(static_cast<std::uint32_t>(keep)), keep);
    auto* atoms = reinterpret_cast<CELL_ATOM*>(bytes.data() + keep);
    std::int16_t seen = 0;
    for_each_record(hdr->atoms, natoms, [&](std::int64_t i, FarPtr<ATOM_REC> a) {
      CELL_ATOM& c = atoms[i];
      const double x = a->x, y = a->y, z = a->z;
      c.fx = static_cast<float>(inv[0] * x + inv[1] * y + inv[2] * z);
      c.fy = static_cast<float>(inv[4] * y + inv[5] * z);
      c.fz = static_cast<float>(inv[8] * z);
      c.site = -1;
      c.op = -1;
      seen = static_cast<std::int16_t>(i + 1);
    });
    if (seen != natoms) continue;
    if (const std::uint32_t addr = copy_record(mem, bytes.data(), n, hdr, natoms))
      kept.push_back(FarPtr<CELL_HEAD>(addr));
  }
  if (!changed) return;
  if (!write_table(mem, comm, kept)) return;
  for (std::uint32_t g : gone) mem.free(g);
}

bool is_cell_block(const HostMemory& mem, std::uint32_t comm, std::uint32_t addr) {
  if (addr == 0) return false;
  const FarPtr<CELL_TABLE> t = sound_table(mem, comm);
  if (!t) return false;
  if (t.addr == addr) return true;
  for (std::uint32_t i = 0; i < t->count; ++i)
    if (cell_table_entry(t, i)->addr == addr) return true;
  return false;
}

}  // namespace molwb
