// The digraph ranker: a hierarchical digraph per centre, grown breadth-first within a
// node budget, on which the priority rules are applied in turn (1a atomic number,
// 1b duplicate distance, 2 mass number, 3 cis/trans, 4a-4c like/unlike and r/s,
// 5 R/S). It reviews the tree search's labels and decides the centres it left open.
#pragma once

#include <cstdint>
#include <vector>

#include "chiral/adjacency.h"

struct CipLabel {
  std::int16_t atom;
  char label;  // 'R', 'S', or 'r', 's' for a pseudo-asymmetric centre
};

// What the full rules say of one centre.
enum class CipVerdict {
  kLabel,      // a label
  kNotCentre,  // two substituents rank equal: no stereocentre
  kUndecided,  // the budget ran out before the rules decided
};

// Replaces a label of `labels` that the full rules contradict, drops one whose centre
// the rules find no stereocentre, adds the centres the tree search did not label.
// Three-coordinate nitrogens keep the tree search's verdict. Sorted by atom on return.
void cip_review(const CH_ADJACENCY& adj, std::vector<CipLabel>* labels);

// The labels of every centre the digraph ranker decides on its own (tests, benchmark).
std::vector<CipLabel> cip_label_all(const CH_ADJACENCY& adj);
