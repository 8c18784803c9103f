// PARTITION: the connected components of the molecule without the bond a-b, by
// merging root-linked chains; components are numbered in the order of their roots'
// atom ids.
#include "chiral/chiral.h"
#include "lib/host_requests.h"
#include "lib/runtime.h"

std::int16_t PARTITION(std::int16_t a, std::int16_t b, std::int16_t* count,
                       FarPtr<std::int16_t>* labels) {
  CHIRAL_STATE& st = g_chiral;
  const std::int16_t natoms = st.mol_hdr->natoms;
  const std::int16_t size = static_cast<std::int16_t>(natoms + 1);
  FarPtr<std::int16_t> root = HOST_ALLOC_ZERO(size, 2).as<std::int16_t>();
  FarPtr<std::int16_t> chain = HOST_ALLOC_ZERO(size, 2).as<std::int16_t>();
  FarPtr<std::int16_t> label = HOST_ALLOC_ZERO(size, 2).as<std::int16_t>();
  auto free_all = [&](bool with_labels) {
    if (root) HOST_FREE(root.as<void>());
    if (chain) HOST_FREE(chain.as<void>());
    if (with_labels && label) HOST_FREE(label.as<void>());
  };
  if (!root || !chain || !label) {
    UTL_MSG_REPORT("Insufficient memory");
    free_all(true);
    return -1;
  }
  auto R = [&](std::int16_t i) -> std::int16_t& { return *root.at(i).get(); };
  auto L = [&](std::int16_t i) -> std::int16_t& { return *chain.at(i).get(); };

  for (int k = 1; k <= st.mol_hdr->nbonds; ++k) {
    FarPtr<BOND_REC> bond = PC_FIND_BOND(st.mol_id, k);
    if (!bond) {
      free_all(true);
      UTL_ERROR_ADD_TRACE("PARTITION");
      return 0;
    }
    std::int16_t g = bond->atom1, h = bond->atom2;
    if ((g == a && h == b) || (g == b && h == a)) continue;
    if (g < 1 || g > natoms || h < 1 || h > natoms) continue;
    while (R(g) != 0) g = R(g);
    while (R(h) != 0) h = R(h);
    if (g == h) continue;
    R(g) = h;
    std::int16_t t = h;
    while (L(t) != 0) t = L(t);
    L(t) = g;
  }
  std::int16_t n = 0;
  for (int j = 1; j <= natoms; ++j) {
    if (R(j) != 0) continue;
    ++n;
    for (std::int16_t t = j; t != 0; t = L(t)) *label.at(t) = n;
  }
  if (*label.at(a) == *label.at(b)) n = 1;
  free_all(false);
  *labels = label;
  *count = n;
  return 1;
}
