// Rules 4a-4c, on the auxiliary descriptors of the stereocentres inside the branches:
// 4a chiral centres precede pseudo-asymmetric ones, which precede none; 4b a centre of
// the same descriptor as its branch's reference (the first one met in hierarchical
// order) precedes one of the other (like before unlike); 4c r precedes s.
#include "chiral/digraph/digraph.h"

namespace cip {

namespace {

char aux_of(Digraph& g, std::int32_t n) {
  const char c = g.aux(n);
  return c == '?' ? 0 : c;
}

bool chiral_descriptor(char c) {
  return c == 'R' || c == 'S';
}

}  // namespace

int prop_4a(Digraph& g, std::int32_t n) {
  const char c = aux_of(g, n);
  return chiral_descriptor(c) ? 2 : (c == 'r' || c == 's') ? 1 : 0;
}

char reference_4b(Digraph& g, std::int32_t branch) {
  std::vector<std::int32_t> level{branch}, next;
  while (!level.empty() && !g.over_budget()) {
    for (std::int32_t n : level)
      if (chiral_descriptor(aux_of(g, n))) return aux_of(g, n);
    next.clear();
    for (std::int32_t n : level) g.ordered(n, k4a, &next);
    level.swap(next);
  }
  return 0;
}

int prop_4b(Digraph& g, std::int32_t n, char reference) {
  const char c = aux_of(g, n);
  if (!chiral_descriptor(c) || reference == 0) return 0;
  return c == reference ? 2 : 1;
}

int prop_4c(Digraph& g, std::int32_t n) {
  const char c = aux_of(g, n);
  return c == 'r' ? 2 : c == 's' ? 1 : 0;
}

}  // namespace cip
