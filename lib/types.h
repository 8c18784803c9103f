// Atom and bond types: the host's atom type table and bond parameter table, both
// published through the communication area, and the lookups every module uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/far_ptr.h"

struct __attribute__((packed)) ATYPE_REC {
  std::uint8_t reserved0[4];
  std::int16_t color;      // default colour; atoms take its low byte
  char name[6];            // NUL-terminated when shorter; lookups read 4 characters
  std::int16_t atomic_no;  // 0 for the special types
  std::int16_t gtype;      // geometry type number
  std::uint8_t reserved16[2];
};
static_assert(sizeof(ATYPE_REC) == 18);
static_assert(offsetof(ATYPE_REC, color) == 4 && offsetof(ATYPE_REC, name) == 6);
static_assert(offsetof(ATYPE_REC, atomic_no) == 12 && offsetof(ATYPE_REC, gtype) == 14);

// One entry per unordered pair of atom types, as a packed lower triangle.
struct __attribute__((packed)) BOND_PARAM {
  float length;  // angstrom
  std::int16_t btype;
};
static_assert(sizeof(BOND_PARAM) == 6 && offsetof(BOND_PARAM, btype) == 4);

enum BondTypeCode : std::int16_t {
  BT_SINGLE = 1,
  BT_DOUBLE = 2,
  BT_TRIPLE = 3,
  BT_AMIDE = 4,
  BT_AROMATIC = 5,
};

// Index of the pair (t1, t2) in the bond parameter table.
inline std::int32_t bond_param_index(std::int16_t t1, std::int16_t t2) {
  std::int32_t hi = t1 > t2 ? t1 : t2, lo = t1 > t2 ? t2 : t1;
  return hi * (hi - 1) / 2 + lo - 1;
}

// The record of atom type id, or null (BAD_ATYPE signalled).
molwb::FarPtr<ATYPE_REC> find_atype(std::int16_t atype);

// The standard length and bond type of a bond between atom types t1 and t2 (either
// order). With no bond parameter table the outputs are left as they were.
void find_bond_params(std::int16_t t1, std::int16_t t2, float* length, std::int16_t* btype);
