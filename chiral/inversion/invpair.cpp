// INVPAIR: which two substituents of a centre to exchange. With the centre's bonds
// out, the substituents fall into separate groups or ring pieces: two separate groups
// are preferred, the smallest first; a ring piece that holds two substituents is
// turned as a whole; three or four in one piece cannot be exchanged.
#include <utility>

#include "chiral/chiral.h"
#include "lib/host_requests.h"
#include "lib/runtime.h"

namespace {

constexpr std::int16_t kMaxComponents = 10;

std::int16_t refuse(FarPtr<std::int16_t> labels, const char* message) {
  HOST_FREE(labels.as<void>());
  UTL_MSG_REPORT(message);
  return -1;
}

}  // namespace

std::int16_t INVPAIR(std::int16_t atom, INV_SUBST* table, std::int16_t pair[2],
                     FarPtr<std::int16_t>* labels) {
  std::int16_t count = 0;
  FarPtr<std::int16_t> lab;
  const std::int16_t r = PARTITION(atom, table[1].neighbour, &count, &lab);
  if (r == 0) {
    UTL_ERROR_ADD_TRACE("INVPAIR");
    return 0;
  }
  if (r == -1) return -1;
  if (count > kMaxComponents) return refuse(lab, "Molecule is too unconnected to analyze");
  if (count < 3) return refuse(lab, "Cannot invert this center due to ring system");

  std::int16_t atoms_in[kMaxComponents + 1] = {}, substs_in[kMaxComponents + 1] = {};
  const std::int16_t natoms = g_chiral.mol_hdr->natoms;
  for (int i = 1; i <= natoms; ++i) {
    const std::int16_t c = *lab.at(i);
    if (c >= 1 && c <= kMaxComponents) ++atoms_in[c];
  }
  // Pieces are counted among the substituents: a fragment of the molecule record that
  // is not joined to the centre must not pass for a separate group.
  int pieces = 0;
  for (int i = 1; i <= 4; ++i) {
    table[i].component = *lab.at(table[i].neighbour);
    if (substs_in[table[i].component]++ == 0) ++pieces;
  }
  for (int c = 1; c <= kMaxComponents; ++c)
    if (substs_in[c] > 2) return refuse(lab, "Cannot invert this center due to ring system");

  auto comp = [&](int i) { return table[i].component; };
  int e1 = 0, e2 = 0;
  if (pieces == 2) {
    // Two ring pieces of two substituents each: the smaller piece turns.
    int best = 1;
    for (int i = 2; i <= 4; ++i)
      if (atoms_in[comp(i)] < atoms_in[comp(best)]) best = i;
    for (int i = 1; i <= 4; ++i)
      if (comp(i) == comp(best)) (e1 == 0 ? e1 : e2) = i;
  } else if (pieces == 3) {
    // One piece holds two substituents: the other two exchange.
    if (comp(1) == comp(2)) {
      e1 = 3, e2 = 4;
    } else {
      e1 = 1, e2 = 2;
      if (comp(1) == comp(3))
        e1 = 4;
      else if (comp(2) == comp(3))
        e2 = 4;
      else if (comp(1) == comp(4))
        e1 = 3;
      else if (comp(2) == comp(4))
        e2 = 3;
    }
  } else {
    // Four separate groups: the two smallest.
    int order[5] = {0, 1, 2, 3, 4};
    for (int i = 1; i < 4; ++i)
      for (int j = i + 1; j <= 4; ++j)
        if (atoms_in[comp(order[j])] < atoms_in[comp(order[i])]) std::swap(order[i], order[j]);
    e1 = order[1], e2 = order[2];
  }
  pair[0] = table[e1].neighbour;
  pair[1] = table[e2].neighbour;
  *labels = lab;
  return 1;
}
