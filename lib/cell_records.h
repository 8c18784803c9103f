// A crystal's cell, kept by the host beside the molecule rather than in its records:
// the six constants, the space group, the symmetry operations and sites of the
// asymmetric unit the crystal file gave, and for each atom its fractional coordinates
// and the site and operation it is an image of. A table in host memory, pointed to by
// bytes 22-25 of the communication area, lists one record per molecule with a cell.
//
// The host writes the table (request 110 hands it a record a module built) and brings
// it in line after every module run; modules read it (PC_MOL_CELL). A record names the
// molecule's header and a check over its atom types, so that one a module's changes
// left behind (the molecule deleted, its id given to a new one) reads as no cell. The
// molecule's stamp is the one in its header that the mass-number table keeps
// (lib/mass_numbers.h); a molecule without one is given one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/far_ptr.h"
#include "lib/molstore.h"

// One symmetry operation x' = R x + t: R's entries are -1, 0 or 1 for every space
// group setting in use, t in twenty-fourths of a cell edge.
struct __attribute__((packed)) CELL_OP {
  std::int8_t rot[9];  // row-major
  std::int8_t tran[3];
};
static_assert(sizeof(CELL_OP) == 12 && offsetof(CELL_OP, tran) == 9);

// A site of the asymmetric unit as the crystal file lists it.
struct __attribute__((packed)) CELL_SITE {
  char label[8];  // NUL-padded, cut to 7 characters
  char type[4];   // element symbol, upper case
  float fx, fy, fz;
  float occupancy;  // 1 when not given
  float uiso;       // isotropic displacement (U, square angstrom); 0 when not given
};
static_assert(sizeof(CELL_SITE) == 32 && offsetof(CELL_SITE, fx) == 12);
static_assert(offsetof(CELL_SITE, occupancy) == 24 && offsetof(CELL_SITE, uiso) == 28);

// Atom k of the molecule (k = 1 .. natoms of the record).
struct __attribute__((packed)) CELL_ATOM {
  float fx, fy, fz;     // fractional coordinates
  std::int16_t site;    // 0-based site it is an image of, -1 when not known
  std::int16_t op;      // 0-based operation that made it, -1 when not known
  std::int8_t cell[3];  // the lattice translation added after the operation
  std::int8_t reserved;
};
static_assert(sizeof(CELL_ATOM) == 20 && offsetof(CELL_ATOM, site) == 12);
static_assert(offsetof(CELL_ATOM, op) == 14 && offsetof(CELL_ATOM, cell) == 16);

inline constexpr std::size_t kCellSpaceGroupChars = 32;
inline constexpr std::size_t kCellTitleChars = 80;

// The record's head; nops operations, nsites sites and natoms atoms follow it.
struct __attribute__((packed)) CELL_HEAD {
  char magic[4];  // "CELL"
  std::int16_t mol;
  std::int16_t natoms;  // the molecule's first natoms atoms are the crystal's
  std::int16_t nsites;
  std::int16_t nops;
  std::int16_t sg_number;  // International Tables number, 0 when not known
  std::int16_t reserved;
  FarPtr<MOL_HDR> hdr;                     // written by the host
  std::uint32_t types_check;               // written by the host: mass_types_check over natoms
  std::uint32_t stamp;                     // written by the host: the molecule's stamp (mass_stamp)
  float tolerance;                         // bond length tolerance the crystal was bonded with
  double constants[6];                     // a, b, c (angstrom), alpha, beta, gamma (degrees)
  char space_group[kCellSpaceGroupChars];  // Hermann-Mauguin symbol, "" when not known
  char title[kCellTitleChars];             // the crystal's full name
};
static_assert(sizeof(CELL_HEAD) == 192 && offsetof(CELL_HEAD, hdr) == 16);
static_assert(offsetof(CELL_HEAD, stamp) == 24 && offsetof(CELL_HEAD, tolerance) == 28);
static_assert(offsetof(CELL_HEAD, constants) == 32 && offsetof(CELL_HEAD, space_group) == 80);
static_assert(offsetof(CELL_HEAD, title) == 112);

// The table's head; capacity record addresses follow it, the first count in use.
struct __attribute__((packed)) CELL_TABLE {
  char magic[4];  // "CTAB"
  std::uint32_t count;
  std::uint32_t capacity;
  // The stamp the next molecule given a cell gets when it has none: from 2^31 up, apart
  // from those of the mass-number table, which share the header's bytes.
  std::uint32_t next_stamp;
};
static_assert(sizeof(CELL_TABLE) == 16);

// Where the communication area holds the table's address.
inline constexpr std::int64_t kCommCellTable = 22;
static_assert(offsetof(COMM_AREA, host22) == kCommCellTable);

// The most atoms, sites and operations a record describes.
inline constexpr std::int32_t kCellMaxOps = 192;
inline constexpr std::int32_t kCellMaxSites = 32766;

inline constexpr std::uint64_t cell_record_bytes(std::int64_t nops, std::int64_t nsites,
                                                 std::int64_t natoms) {
  return sizeof(CELL_HEAD) + static_cast<std::uint64_t>(nops) * sizeof(CELL_OP) +
         static_cast<std::uint64_t>(nsites) * sizeof(CELL_SITE) +
         static_cast<std::uint64_t>(natoms) * sizeof(CELL_ATOM);
}
inline constexpr std::uint64_t cell_table_bytes(std::uint32_t capacity) {
  return sizeof(CELL_TABLE) + std::uint64_t{capacity} * sizeof(FarAddr);
}

// The table the communication area points to; null when there is none or what it
// points to is no table.
FarPtr<CELL_TABLE> cell_table(FarPtr<COMM_AREA> comm);
// Entry i (0-based) of the table: a record's address.
FarPtr<FarPtr<CELL_HEAD>> cell_table_entry(FarPtr<CELL_TABLE> table, std::uint32_t i);
// Whether rec is a whole record in host memory: its mark, counts within the limits,
// all its parts in memory.
bool cell_record_sound(FarPtr<CELL_HEAD> rec);
// The parts of a sound record (0-based).
FarPtr<CELL_OP> cell_op(FarPtr<CELL_HEAD> rec, std::int32_t i);
FarPtr<CELL_SITE> cell_site(FarPtr<CELL_HEAD> rec, std::int32_t i);
FarPtr<CELL_ATOM> cell_atom(FarPtr<CELL_HEAD> rec, std::int32_t i);
// Whether the record still describes the molecule whose header is hdr.
bool cell_record_fits(FarPtr<CELL_HEAD> rec, FarPtr<MOL_HDR> hdr);

// The cell of molecule id, null when it has none (no error then); null with the error
// signalled when there is no such molecule.
FarPtr<CELL_HEAD> PC_MOL_CELL(std::int16_t id);

// Hands the host molecule mol's cell: head (its counts say how many of each part
// follow) and its parts, copied into a block of host memory for request 110 and freed
// after. 1 when the host kept it, 0 when it refused it or memory was full.
std::int16_t PC_MOL_SET_CELL(std::int16_t mol, const CELL_HEAD& head, const CELL_OP* ops,
                             const CELL_SITE* sites, const CELL_ATOM* atoms);

// Parses an operation as crystallographers write it ("-y,x-y,z+1/3", "1/2+x,-y,z");
// false for anything else.
bool parse_cell_op(const char* text, CELL_OP* op);
