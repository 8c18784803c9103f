// The molecule store: the communication area, the molecule table, molecule headers
// and the atom and bond block chains in host memory, with the operations on them.
// The records are shared with the host and with every module, so their layouts are
// fixed to the byte; ids are 1-based positions in the block chains.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/far_ptr.h"
#include "lib/types.h"
#include "lib/vec.h"

using molwb::FarAddr;
using molwb::FarPtr;

struct MOL_HDR;

struct __attribute__((packed)) MOL_TABLE {
  FarPtr<MOL_TABLE> next;
  FarPtr<MOL_HDR> entry[10];  // null = free slot
};
static_assert(sizeof(MOL_TABLE) == 44);

struct __attribute__((packed)) COMM_AREA {
  FarPtr<MOL_TABLE> mol_table;
  FarPtr<ATYPE_REC> atom_types;
  FarAddr geom_types;  // entries of 18 bytes
  std::int16_t cur_mol;
  std::int16_t n_atom_types;
  std::int16_t nmols;
  std::int16_t force_field;  // the session's force field (0 MMFF94, see siblings/optimize)
  std::int16_t n_geom_types;
  std::uint8_t host22[4];
  FarAddr build_state;  // 44 bytes, the build module's saved state
  FarPtr<BOND_PARAM> bond_table;
  std::uint8_t host34[4];
  FarAddr label_table;
  std::int16_t n_fragments;
  FarPtr<char> fragment_names;  // 13 bytes each
  std::int16_t n_groups;
  FarPtr<char> group_names;  // 13 bytes each
};
static_assert(sizeof(COMM_AREA) == 54);
static_assert(offsetof(COMM_AREA, atom_types) == 4 && offsetof(COMM_AREA, geom_types) == 8);
static_assert(offsetof(COMM_AREA, cur_mol) == 12 && offsetof(COMM_AREA, n_atom_types) == 14);
static_assert(offsetof(COMM_AREA, nmols) == 16 && offsetof(COMM_AREA, n_geom_types) == 20);
static_assert(offsetof(COMM_AREA, force_field) == 18);
static_assert(offsetof(COMM_AREA, build_state) == 26 && offsetof(COMM_AREA, bond_table) == 30);
static_assert(offsetof(COMM_AREA, label_table) == 38 && offsetof(COMM_AREA, n_fragments) == 42);
static_assert(offsetof(COMM_AREA, fragment_names) == 44 && offsetof(COMM_AREA, n_groups) == 48);
static_assert(offsetof(COMM_AREA, group_names) == 50);

struct ATOM_BLOCK;
struct BOND_BLOCK;

struct __attribute__((packed)) MOL_HDR {
  std::int16_t id;
  FarPtr<char> name;
  std::int16_t natoms;
  std::int16_t nbonds;
  FarPtr<ATOM_BLOCK> atoms;
  FarPtr<BOND_BLOCK> bonds;
  std::int16_t dsp_mode;  // 1 main window, 2 small window, 0 not shown
  std::int16_t seg;
  std::int16_t color;  // 0 = colour atoms by type
  std::int16_t reserved24;
  FarPtr<std::uint8_t> labels;  // one label index per atom
  std::uint8_t reserved30[4];
};
static_assert(sizeof(MOL_HDR) == 34);
static_assert(offsetof(MOL_HDR, name) == 2 && offsetof(MOL_HDR, natoms) == 6);
static_assert(offsetof(MOL_HDR, nbonds) == 8 && offsetof(MOL_HDR, atoms) == 10);
static_assert(offsetof(MOL_HDR, bonds) == 14 && offsetof(MOL_HDR, dsp_mode) == 18);
static_assert(offsetof(MOL_HDR, seg) == 20 && offsetof(MOL_HDR, color) == 22);
static_assert(offsetof(MOL_HDR, labels) == 26);

struct __attribute__((packed)) ATOM_REC {
  float x, y, z;
  std::int16_t atype;  // 0 marks a free slot
  std::uint8_t color;
  std::uint8_t reserved;
};
static_assert(sizeof(ATOM_REC) == 16);
static_assert(offsetof(ATOM_REC, atype) == 12 && offsetof(ATOM_REC, color) == 14);

struct __attribute__((packed)) BOND_REC {
  std::int16_t atom1;
  std::int16_t atom2;
  std::int16_t btype;  // 0 marks a free slot
};
static_assert(sizeof(BOND_REC) == 6);

constexpr int kAtomsPerBlock = 30;
constexpr int kBondsPerBlock = 30;
constexpr int kMolsPerTable = 10;

struct __attribute__((packed)) ATOM_BLOCK {
  FarPtr<ATOM_BLOCK> next;
  ATOM_REC atom[kAtomsPerBlock];
};
static_assert(sizeof(ATOM_BLOCK) == 484 && offsetof(ATOM_BLOCK, atom) == 4);

struct __attribute__((packed)) BOND_BLOCK {
  FarPtr<BOND_BLOCK> next;
  BOND_REC bond[kBondsPerBlock];
};
static_assert(sizeof(BOND_BLOCK) == 184 && offsetof(BOND_BLOCK, bond) == 4);

// The module-wide communication area pointer that PC_GET_COMM_PTR fills.
extern FarPtr<COMM_AREA> g_comm;

std::int16_t PC_MOL_CREATE();
// Forgets what the table lookups found (PC_GET_COMM_PTR does, for a new area).
void molstore_forget_lookups();
// Forgets the indexes of the molecules' chains that hold the block at addr, or whose
// header it is (HOST_FREE does, for the block it frees).
void molstore_forget_block(std::uint32_t addr);
std::int16_t PC_MOL_DELETE(std::int16_t id);
FarPtr<FarPtr<MOL_HDR>> PC_FIND_MOLPTR(std::int16_t id);
FarPtr<MOL_HDR> PC_MOL_FIND_HDR(std::int16_t id);
FarPtr<MOL_HDR> PC_FIND_FIRST_HDR();
FarPtr<MOL_HDR> get_mol_from_seg(std::int16_t seg);
// The same, first trying the table entry the host handed with a pick (0: none): taken
// when it leads to a header shown as that segment, otherwise the table is walked.
FarPtr<MOL_HDR> get_mol_from_seg(std::int16_t seg, std::uint32_t entry);
std::int16_t PC_APPEND_ATOM(std::int16_t id, std::int16_t atype, const VEC3* position);
std::int16_t PC_APPEND_BOND(std::int16_t id, std::int16_t btype, std::int16_t a1, std::int16_t a2);
FarPtr<ATOM_REC> PC_FIND_ATOM(std::int16_t id, std::int16_t k);
FarPtr<BOND_REC> PC_FIND_BOND(std::int16_t id, std::int16_t k);
std::int16_t PC_RETRIEVE_BOND(std::int16_t id, std::int16_t a, std::int16_t b);
std::int16_t PC_DELETE_ATOM_REC(FarPtr<MOL_HDR> hdr, FarPtr<ATOM_REC> rec);
std::int16_t PC_DELETE_BOND_REC(FarPtr<MOL_HDR> hdr, FarPtr<BOND_REC> rec);
std::int16_t find_connected_atoms(std::int16_t id, std::int16_t a, std::int16_t neighbours[10],
                                  std::int16_t* count, std::int16_t btypes[10]);
// The atoms on b's side of the bond a-b as an atom set in host memory; the caller
// frees it with host request 3.
FarPtr<std::uint8_t> find_dependents(std::int16_t id, std::int16_t a, std::int16_t b);
