// cip_review: the digraph ranker over every centre it looks at; its verdict replaces
// the tree search's wherever it has one, and a tie it finds takes the label away.
#include <algorithm>

#include "chiral/digraph/cip.h"
#include "chiral/digraph/digraph.h"

namespace {

constexpr std::int32_t kNodeBudget = 20000;

// Per atom: the verdict (see label_centre), or 1 for an atom that is no centre here.
std::vector<char> verdicts(const CH_ADJACENCY& adj) {
  cip::Molecule m;
  cip::prepare_molecule(adj, &m);
  std::vector<char> v(static_cast<std::size_t>(adj.natoms) + 1, 1);
  for (std::int16_t a = 1; a <= adj.natoms; ++a)
    if (cip::centre_branches(m, a) != 0) v[a] = cip::label_centre(m, a, cip::k6, kNodeBudget);
  return v;
}

}  // namespace

void cip_review(const CH_ADJACENCY& adj, std::vector<CipLabel>* labels) {
  const std::vector<char> v = verdicts(adj);
  std::vector<CipLabel> out;
  std::vector<char> first(static_cast<std::size_t>(adj.natoms) + 1, 0);
  for (const CipLabel& l : *labels)
    if (l.atom >= 1 && l.atom <= adj.natoms) first[l.atom] = l.label;
  for (std::int16_t a = 1; a <= adj.natoms; ++a) {
    char label = first[a];
    if (v[a] == 0)
      label = 0;  // the branches rank equal: no stereocentre
    else if (v[a] != 1 && v[a] != '?')
      label = v[a];
    if (label) out.push_back({a, label});
  }
  labels->swap(out);
}

std::vector<CipLabel> cip_label_all(const CH_ADJACENCY& adj) {
  const std::vector<char> v = verdicts(adj);
  std::vector<CipLabel> out;
  for (std::int16_t a = 1; a <= adj.natoms; ++a)
    if (v[a] != 0 && v[a] != 1 && v[a] != '?') out.push_back({a, v[a]});
  return out;
}
