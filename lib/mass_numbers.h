// Mass numbers and formal charges of atoms, kept beside the molecule records rather
// than in them: a table in host memory, pointed to by bytes 34-37 of the communication
// area (bytes the host owns), with one entry per atom whose mass number or formal
// charge was given. An atom without an entry has its element's natural composition
// (mass number 0) and the charge its atom type implies, none when it implies none.
//
// The host writes the table (on LOAD) and brings it in line after every module run;
// modules only read it. A molecule with mass numbers carries a stamp of the host's in
// the last 4 bytes of its header (reserved, not used by the modules; a new header is
// zero-filled), and each entry names that stamp, the header, the atom's type and
// position, the atom count and a check over the atom types as they were when the host
// last looked: an entry a module's changes left behind (the molecule deleted, its id
// given to a new one) fits no atom and reads as natural.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/far_ptr.h"
#include "lib/molstore.h"

struct __attribute__((packed)) MASS_ENTRY {
  std::int16_t mol;   // molecule id
  std::int16_t atom;  // atom id
  std::int16_t mass;  // mass number; 0 natural
  std::int16_t atype;
  float x, y, z;
  FarPtr<MOL_HDR> hdr;        // the molecule's header
  std::int16_t natoms;        // the molecule's atom count
  std::int16_t charge;        // formal charge; 0 none (older tables hold 0 here)
  std::uint32_t types_check;  // mass_types_check over atoms 1..natoms
  std::uint32_t stamp;        // the molecule's stamp, nonzero
};
static_assert(sizeof(MASS_ENTRY) == 36 && offsetof(MASS_ENTRY, stamp) == 32);
static_assert(offsetof(MASS_ENTRY, atype) == 6 && offsetof(MASS_ENTRY, x) == 8);
static_assert(offsetof(MASS_ENTRY, hdr) == 20 && offsetof(MASS_ENTRY, natoms) == 24);
static_assert(offsetof(MASS_ENTRY, types_check) == 28);

// The table's head; `capacity` entries follow it, the first `count` in use.
struct __attribute__((packed)) MASS_TABLE {
  char magic[4];  // "MASS"
  std::uint32_t count;
  std::uint32_t capacity;
  std::uint32_t next_stamp;  // the stamp the next molecule given mass numbers gets
};
static_assert(sizeof(MASS_TABLE) == 16 && offsetof(MASS_TABLE, count) == 4);
static_assert(offsetof(MASS_TABLE, capacity) == 8);

// Where the communication area holds the table's address.
inline constexpr std::int64_t kCommMassTable = 34;
static_assert(offsetof(COMM_AREA, host34) == kCommMassTable);
// Where a molecule's header holds its stamp.
static_assert(offsetof(MOL_HDR, reserved30) == 30 && sizeof(MOL_HDR::reserved30) == 4);

// The stamp in a molecule's header; 0 for none.
std::uint32_t mass_stamp(const MOL_HDR& h);

// The table the communication area points to; null when there is none or what it
// points to is no table (a wrong mark, a count beyond its room, room beyond memory).
FarPtr<MASS_TABLE> mass_table(FarPtr<COMM_AREA> comm);
// Entry i (0-based) of a table mass_table returned.
FarPtr<MASS_ENTRY> mass_entry(FarPtr<MASS_TABLE> table, std::uint32_t i);
// Bytes a table of this many entries takes.
inline constexpr std::uint64_t mass_table_bytes(std::uint32_t capacity) {
  return sizeof(MASS_TABLE) + std::uint64_t{capacity} * sizeof(MASS_ENTRY);
}

// FNV-1a over the atom types of the first n atoms (ids 1..n) of a molecule; the
// chain may be shorter, which the check then says.
std::uint32_t mass_types_check(FarPtr<MOL_HDR> hdr, std::int32_t n);

// Whether the entry still names an atom of the molecule whose header is hdr: the same
// header and stamp, an atom id within the molecule and the same atom type there, and
// gives a mass number or a charge.
bool mass_entry_fits(const MASS_ENTRY& e, FarPtr<MOL_HDR> hdr);

// Fills masses[k - 1] with the mass number of atom k of molecule id (0: natural) for
// k = 1 .. size (at most the molecule's atom count; the rest left as they are). The
// number of atoms with a mass number, or -1 with the error signalled when there is no
// such molecule or masses is null.
std::int32_t PC_MOL_MASS_NUMBERS(std::int16_t id, std::int16_t* masses, std::int32_t size);

// Fills charges[k - 1] with the formal charge the table gives atom k of molecule id
// (0: none given; the atom type may still imply one) for k = 1 .. size (at most the
// molecule's atom count). The number of atoms with a charge given, or -1 with the
// error signalled when there is no such molecule or charges is null.
std::int32_t PC_MOL_FORMAL_CHARGES(std::int16_t id, std::int16_t* charges, std::int32_t size);
