// Reading the host's table of crystal cells (lib/cell_records.h).
#include "lib/cell_records.h"

#include <cmath>
#include <cstring>

#include "lib/host_requests.h"
#include "lib/mass_numbers.h"
#include "lib/runtime.h"

FarPtr<CELL_TABLE> cell_table(FarPtr<COMM_AREA> comm) {
  if (!comm.get()) return {};
  const FarPtr<FarPtr<CELL_TABLE>> slot = comm.field<FarPtr<CELL_TABLE>>(kCommCellTable);
  const FarPtr<CELL_TABLE> t = slot.get() ? *slot.get() : FarPtr<CELL_TABLE>();
  const CELL_TABLE* h = t.get();
  if (!h || std::memcmp(h->magic, "CTAB", 4) != 0 || h->count > h->capacity) return {};
  const std::uint64_t bytes = cell_table_bytes(h->capacity);
  if (bytes > 0xFFFFFFFFull || !t.bytes(static_cast<std::uint32_t>(bytes))) return {};
  return t;
}

FarPtr<FarPtr<CELL_HEAD>> cell_table_entry(FarPtr<CELL_TABLE> table, std::uint32_t i) {
  return table.field<FarPtr<CELL_HEAD>>(static_cast<std::int64_t>(sizeof(CELL_TABLE)) +
                                        std::int64_t{i} *
                                            static_cast<std::int64_t>(sizeof(FarAddr)));
}

bool cell_record_sound(FarPtr<CELL_HEAD> rec) {
  const CELL_HEAD* h = rec.get();
  if (!h || std::memcmp(h->magic, "CELL", 4) != 0) return false;
  if (h->natoms < 0 || h->nsites < 0 || h->nsites > kCellMaxSites || h->nops < 0 ||
      h->nops > kCellMaxOps)
    return false;
  const std::uint64_t bytes = cell_record_bytes(h->nops, h->nsites, h->natoms);
  return bytes <= 0xFFFFFFFFull && rec.bytes(static_cast<std::uint32_t>(bytes)) != nullptr;
}

FarPtr<CELL_OP> cell_op(FarPtr<CELL_HEAD> rec, std::int32_t i) {
  return rec.field<CELL_OP>(static_cast<std::int64_t>(cell_record_bytes(i, 0, 0)));
}

FarPtr<CELL_SITE> cell_site(FarPtr<CELL_HEAD> rec, std::int32_t i) {
  return rec.field<CELL_SITE>(static_cast<std::int64_t>(cell_record_bytes(rec->nops, i, 0)));
}

FarPtr<CELL_ATOM> cell_atom(FarPtr<CELL_HEAD> rec, std::int32_t i) {
  return rec.field<CELL_ATOM>(
      static_cast<std::int64_t>(cell_record_bytes(rec->nops, rec->nsites, i)));
}

bool cell_record_fits(FarPtr<CELL_HEAD> rec, FarPtr<MOL_HDR> hdr) {
  const MOL_HDR* h = hdr.get();
  if (!h || !cell_record_sound(rec)) return false;
  if (rec->hdr.addr != hdr.addr || rec->mol != h->id || rec->natoms > h->natoms) return false;
  if (rec->stamp == 0 || mass_stamp(*h) != rec->stamp) return false;
  return rec->types_check == mass_types_check(hdr, rec->natoms);
}

FarPtr<CELL_HEAD> PC_MOL_CELL(std::int16_t id) {
  const FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
  if (!hdr) {
    UTL_ERROR_ADD_TRACE("PC_MOL_CELL");
    return {};
  }
  const FarPtr<CELL_TABLE> t = cell_table(g_comm);
  if (!t) return {};
  for (std::uint32_t i = 0; i < t->count; ++i) {
    const FarPtr<FarPtr<CELL_HEAD>> e = cell_table_entry(t, i);
    if (!e.get()) break;
    if (cell_record_fits(*e, hdr)) return *e;
  }
  return {};
}

std::int16_t PC_MOL_SET_CELL(std::int16_t mol, const CELL_HEAD& head, const CELL_OP* ops,
                             const CELL_SITE* sites, const CELL_ATOM* atoms) {
  if (head.nops < 0 || head.nsites < 0 || head.natoms < 0 || (head.nops && !ops) ||
      (head.nsites && !sites) || (head.natoms && !atoms))
    return 0;
  const std::uint64_t bytes = cell_record_bytes(head.nops, head.nsites, head.natoms);
  // Request 2 takes a count and a size of 16 bits each.
  constexpr std::uint64_t kUnit = 64;
  const std::uint64_t units = (bytes + kUnit - 1) / kUnit;
  if (units > 32767) return 0;
  const FarAddr block =
      HOST_ALLOC_ZERO(static_cast<std::int16_t>(units), static_cast<std::int16_t>(kUnit));
  std::uint8_t* p = block.bytes(static_cast<std::uint32_t>(bytes));
  if (!p) return 0;
  std::memcpy(p, &head, sizeof head);
  std::memcpy(p, "CELL", 4);
  std::size_t at = sizeof head;
  auto put = [&](const void* from, std::size_t n) {
    if (n) std::memcpy(p + at, from, n);
    at += n;
  };
  put(ops, sizeof(CELL_OP) * static_cast<std::size_t>(head.nops));
  put(sites, sizeof(CELL_SITE) * static_cast<std::size_t>(head.nsites));
  put(atoms, sizeof(CELL_ATOM) * static_cast<std::size_t>(head.natoms));
  const std::int16_t kept = HOST_SET_CELL(mol, block, static_cast<std::uint32_t>(bytes));
  HOST_FREE(block);
  return kept == 0 ? 1 : 0;
}

bool parse_cell_op(const char* text, CELL_OP* op) {
  if (!text || !op) return false;
  // Numbers of more digits than these are no operation's.
  constexpr std::int64_t kMostDigits = 100000;
  CELL_OP out{};
  const char* c = text;
  auto digits = [&c](std::int64_t* v, std::int64_t* scale) {
    *v = 0;
    *scale = 1;
    bool any = false;
    while (*c >= '0' && *c <= '9') {
      if (*scale >= kMostDigits) return false;
      *v = *v * 10 + (*c++ - '0');
      *scale *= 10;
      any = true;
    }
    return any;
  };
  for (int row = 0; row < 3; ++row) {
    std::int64_t tran = 0;  // in twenty-fourths
    bool any = false;
    while (*c == ' ') ++c;
    while (*c && *c != ',') {
      int sign = 1;
      if (*c == '+' || *c == '-') sign = *c++ == '-' ? -1 : 1;
      while (*c == ' ') ++c;
      if (*c >= '0' && *c <= '9') {
        std::int64_t num = 0, den = 1, scale = 1;
        if (!digits(&num, &scale)) return false;
        if (*c == '/') {
          ++c;
          if (!digits(&den, &scale)) return false;
        } else if (*c == '.') {
          ++c;
          std::int64_t frac = 0;
          if (!digits(&frac, &scale)) return false;
          num = num * scale + frac;
          den = scale;
        }
        if (den <= 0 || (num * 24) % den != 0) return false;
        tran += sign * (num * 24 / den);
        any = true;
      } else if (*c == 'x' || *c == 'y' || *c == 'z' || *c == 'X' || *c == 'Y' || *c == 'Z') {
        const int col = (*c | 0x20) - 'x';
        const int v = out.rot[3 * row + col] + sign;
        if (v < -1 || v > 1) return false;  // no setting in use has other entries
        out.rot[3 * row + col] = static_cast<std::int8_t>(v);
        ++c;
        any = true;
      } else {
        return false;
      }
      while (*c == ' ') ++c;
    }
    if (!any) return false;
    out.tran[row] = static_cast<std::int8_t>(((tran % 24) + 24) % 24);
    if (row < 2) {
      if (*c != ',') return false;
      ++c;
    }
  }
  while (*c == ' ' || *c == '\r' || *c == '\n') ++c;
  if (*c) return false;
  *op = out;
  return true;
}
