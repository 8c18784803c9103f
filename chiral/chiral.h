// The chirality module: finds the chiral centres of the picked molecule, labels each
// R or S on the display, and inverts the whole molecule or single centres. One state
// record lives for the module's run; every step of the ranking, the assignment and
// the inversions is one routine in a file of its own, in chiral/ranking, chiral/assignment and
// chiral/inversion.
#pragma once

#include <cstdint>

#include "lib/display_records.h"
#include "lib/host_requests.h"
#include "lib/molstore.h"
#include "lib/vec.h"

// One node of the priority tree: six 16-bit fields, indexed from 1.
struct __attribute__((packed)) CH_NODE {
  std::int16_t unused;
  std::int16_t ATOMID;  // -1 for a phantom
  std::int16_t ACTIVE;  // 1 when the node is to be expanded
  std::int16_t SIB;     // next node of the same circular sibling ring
  std::int16_t PARENT;  // 0 for the root
  std::int16_t PTRY;    // 10 x atomic number; negative for a duplicate, 0 for a phantom
};
static_assert(sizeof(CH_NODE) == 12);
static_assert(offsetof(CH_NODE, ATOMID) == 2 && offsetof(CH_NODE, PTRY) == 10);

using CH_TREE = FarPtr<CH_NODE>;

// One substituent of the centre being ranked.
struct CH_BRANCH {
  std::int32_t TREENODE;  // the branch's own node, a child of the root
  std::int32_t GRP;       // 0 settled; 1 or 2 while tied with slots of that group
  std::int32_t BRPTY;     // accumulated branch priority
  std::int32_t INDX;      // first node of the ring of the branch's current sphere
};

struct CHIRAL_STATE {
  std::int16_t mol_id = 0;
  FarPtr<MOL_HDR> mol_hdr;
  std::int16_t atype_dummy = 0;
  std::int16_t atype_h = 0;
  std::int16_t n_centres = 0;
  FarPtr<std::int16_t> centre_ids;
  FarPtr<char> centre_labels;
  std::int16_t centre_capacity = 0;  // entries the two arrays have room for
  std::int16_t centre_z = 0;
  std::int16_t max_nodes = 0;
  std::int16_t next_node = 0;
  std::int16_t stop = 0;
  CH_BRANCH branch[5] = {};  // slots 1..4
};

extern CHIRAL_STATE g_chiral;

// The group keys and group extents that one ring expansion yields (entries 1..10).
constexpr int kMaxGroups = 10;
struct CH_GROUPS {
  std::int16_t count = 0;
  std::int32_t key[kMaxGroups + 1] = {};
  std::int16_t first[kMaxGroups + 1] = {};
  std::int16_t last[kMaxGroups + 1] = {};
};

// Nodes are made only below max_nodes, so an index from the tree is always inside
// the workspace; the accessor keeps the arena arithmetic in one place.
inline CH_NODE* ch_node(CH_TREE ws, std::int32_t i) {
  return ws.at(i).get();
}

// The module: asks for a molecule, labels its centres and runs the inversion menu.
// Exit status 0 on every path.
int chiral_main();

// Module entry steps and labelling.
std::int16_t CHIRALRS();
std::int16_t chiral_relabel();
void chiral_free_centres();

// Priority tree search.
std::int16_t CHSRCHTR(CH_TREE ws, std::int16_t centre, std::int16_t* chiral);
std::int16_t TREEINIT(CH_TREE ws, std::int16_t centre, std::int16_t* usable);
std::int16_t CHAGGY(CH_TREE ws, std::int16_t a, std::int16_t mode);
std::int16_t ACTATOMS(CH_TREE ws, std::int16_t start, CH_GROUPS* groups);
std::int16_t CHSORT(CH_TREE ws, std::int16_t first, std::int16_t last, std::int32_t* key);
std::int16_t CHACTV(CH_TREE ws, std::int16_t v, std::int16_t start, std::int16_t* count);
std::int16_t CHNEXT(CH_TREE ws, std::int16_t* n, std::int16_t* v);
std::int16_t CHRANK(std::int32_t g);
std::int16_t CHTIES();
std::int16_t CHPATH(CH_TREE ws, std::int16_t atom, std::int16_t start, std::int16_t* flag);

// R/S assignment and its matrix routines.
std::int16_t CHASSIGN(CH_TREE ws, char* label);
std::int16_t ALIGNVEC(const VEC3* u, const VEC3* v, MAT3* M);
std::int16_t CHROTAX(MAT3* M, double c, double s, const VEC3* w);
std::int16_t CHXFORM(std::int16_t n, const VEC3* c, VEC3* p, const MAT3* M);

// Inversions.
std::int16_t INVERT_ALL();
std::int16_t INVERT();
std::int16_t INVERT_ATOM(std::int16_t atom);
std::int16_t INV_ALLOWED(std::int16_t atom);
std::int16_t PYR_CHECK(std::int16_t atom, std::int16_t* dummy, std::int16_t* added);

// One substituent of a centre being inverted (entries 1..4).
struct INV_SUBST {
  std::int16_t neighbour;
  std::int16_t bond;
  std::int16_t btype;
  std::int16_t component;
};

// Entries from `first_removed` to 4 had their bonds taken out (1: all four).
std::int16_t RESTORE_MOL(std::int16_t atom, const INV_SUBST* table, std::int16_t first_removed,
                         std::int16_t added, std::int16_t dummy, std::int16_t own_atype);
std::int16_t INVPAIR(std::int16_t atom, INV_SUBST* table, std::int16_t pair[2],
                     FarPtr<std::int16_t>* labels);
std::int16_t PARTITION(std::int16_t a, std::int16_t b, std::int16_t* count,
                       FarPtr<std::int16_t>* labels);
