// CHAGGY: the children of one tree node, one per bond of its atom (read from the
// scan's adjacency index). Multiple bonds
// give duplicate nodes (negative priority), an aromatic atom one duplicate carrying
// the mean of its aromatic neighbours, and missing substituents phantom nodes.
#include "chiral/adjacency.h"
#include "chiral/chiral.h"
#include "lib/runtime.h"

namespace {

// Makes the next node; false with the "too complex" message when the tree is full.
bool make_node(CH_TREE ws, std::int16_t parent, std::int16_t atom, std::int16_t ptry,
               const char* full_message) {
  CHIRAL_STATE& st = g_chiral;
  if (st.next_node > st.max_nodes) {
    UTL_MSG_REPORT(full_message);
    g_centre_refused = true;
    return false;
  }
  const std::int16_t k = st.next_node++;
  CH_NODE* n = ch_node(ws, k);
  n->unused = 0;
  n->ATOMID = atom;
  n->ACTIVE = 0;
  n->SIB = k;
  n->PARENT = parent;
  n->PTRY = ptry;
  return true;
}

std::int16_t fail() {
  UTL_ERROR_ADD_TRACE("CHAGGY");
  return 0;
}

}  // namespace

std::int16_t CHAGGY(CH_TREE ws, std::int16_t a, std::int16_t mode) {
  CHIRAL_STATE& st = g_chiral;
  const std::int16_t A = ch_node(ws, a)->ATOMID;
  const std::int16_t P = ch_node(ws, a)->PARENT;
  const std::int16_t parent_atom = P > 0 ? ch_node(ws, P)->ATOMID : 0;
  std::int16_t dup = 0;
  CHPATH(ws, A, P, &dup);

  const std::int16_t first_made = st.next_node;
  std::int16_t aro_node = 0, aro_count = 0;
  std::int32_t aro_sum = 0;
  const CH_ADJACENCY& adj = g_adjacency;
  if (A < 1 || A > adj.natoms) return fail();
  for (const CH_NEIGHBOUR* b = adj.begin(A); b != adj.end(A); ++b) {
    const std::int16_t X = b->atom;
    const std::int16_t W = static_cast<std::int16_t>(10 * b->z);
    std::int16_t t = b->btype;
    const bool aromatic = t == BT_AROMATIC;
    const std::int16_t node_of_bond = st.next_node;

    if (X == parent_atom) {
      t = aromatic ? 1 : static_cast<std::int16_t>(t - 1);
      for (std::int16_t i = 0; i < t; ++i)
        if (!make_node(ws, a, X, static_cast<std::int16_t>(-W), "** Molecule too complex"))
          return 0;
    } else {
      if (t == BT_AMIDE) t = 1;
      if (aromatic) t = aro_count == 0 ? 2 : 1;
      for (std::int16_t i = 0; i < t; ++i) {
        const bool last = i == t - 1;
        const std::int16_t p = last && !dup ? W : static_cast<std::int16_t>(-W);
        if (!make_node(ws, a, X, p, "* Molecule too complex")) return 0;
      }
    }
    if (aromatic) {
      if (aro_count == 0) aro_node = node_of_bond;
      aro_sum += W;
      ++aro_count;
    }
  }
  if (aro_count > 0 && aro_node < st.next_node)
    ch_node(ws, aro_node)->PTRY = static_cast<std::int16_t>(-(aro_sum / aro_count));

  const std::int16_t wanted = mode == 1 ? 4 : 3;
  while (st.next_node - first_made < wanted)
    if (!make_node(ws, a, -1, 0, "*** Molecule too complex")) return 0;
  return 1;
}
