// The geometry definition table: one valence template per geometry type (the valence
// directions of an atom in a local frame, each with a bond type), read from
// "GEOMDEF.TAB" into host memory and published through the communication area, so
// that every module sees the table the host loaded at start. Atom types name their
// template by number (ATYPE_REC gtype), the 1-based position in the table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/far_ptr.h"
#include "lib/vec.h"

struct __attribute__((packed)) GEOM_VALENCE {
  std::int16_t reserved;  // not set by the reader: left 0
  VEC3 vdir;              // direction in the template's frame
  std::int16_t vbtype;    // bond type of a bond along it
};
static_assert(sizeof(GEOM_VALENCE) == 16);
static_assert(offsetof(GEOM_VALENCE, vdir) == 2 && offsetof(GEOM_VALENCE, vbtype) == 14);

struct __attribute__((packed)) GEOM_DESC {
  std::int16_t gid;   // geometry type number: 1-based position in the table
  std::int16_t nval;  // number of valences
  std::uint8_t unused4[2];
  molwb::FarPtr<GEOM_VALENCE> valences;  // nval records
  char gname[4];                         // at most 3 characters, NUL-terminated
  molwb::FarPtr<char> gtext;             // description, or null
};
static_assert(sizeof(GEOM_DESC) == 18);
static_assert(offsetof(GEOM_DESC, nval) == 2 && offsetof(GEOM_DESC, valences) == 6);
static_assert(offsetof(GEOM_DESC, gname) == 10 && offsetof(GEOM_DESC, gtext) == 14);

// The descriptor of geometry type k, or null (INVALID_GTYPE) when there is no table
// or k lies outside 1..n_geom_types.
molwb::FarPtr<GEOM_DESC> PC_GTAB_FIND_DESCRIPTOR(std::int16_t k);
// The descriptor of the atom type of atom `atom` of molecule `mol`, or null.
molwb::FarPtr<GEOM_DESC> PC_GTAB_GET_HDR(std::int16_t mol, std::int16_t atom);
// Id of the first atom type whose geometry type is the one named `name` (exact,
// case-sensitive), or 0 (INVALID_GTYPE).
std::int16_t PC_GTAB_ATYPE(const char* name);
// Reads "GEOMDEF.TAB" from the current directory into the communication area; any
// table it held before is freed. 1 when loaded; 0 on failure, with the table freed
// and the communication area holding none.
std::int16_t PC_GTAB_READ();
// Frees a table of n descriptors with their texts and valence arrays; 1 on success
// (also for a null table), 0 when a free failed.
std::int16_t PC_GTAB_DELETE(molwb::FarPtr<GEOM_DESC> table, std::int16_t n);

// The number of the line of "GEOMDEF.TAB" that the last PC_GTAB_READ read last
// (1-based; 0 when it read none): where a malformed file went wrong.
std::int32_t gtab_line_number();
