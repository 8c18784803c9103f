// Rule 2: higher mass number precedes lower. The host keeps no mass numbers yet, so
// mass_number gives each element its most common isotope unless the molecule's own
// table says otherwise; a duplicate has the mass of the atom it stands for.
#include "chiral/digraph/digraph.h"

namespace cip {

namespace {

// Mass number of the most abundant isotope (of the longest-lived one where there is
// no stable isotope), by atomic number.
constexpr std::int16_t kCommonMass[] = {
    0,   1,   4,   7,   9,   11,  12,  14,  16,  19,  20,  23,  24,  27,  28,  31,  32,  35,  40,
    39,  40,  45,  48,  51,  52,  55,  56,  59,  58,  63,  64,  69,  74,  75,  80,  79,  84,  85,
    88,  89,  90,  93,  98,  98,  102, 103, 106, 107, 114, 115, 120, 121, 130, 127, 132, 133, 138,
    139, 140, 141, 142, 145, 152, 153, 158, 159, 164, 165, 166, 169, 174, 175, 180, 181, 184, 187,
    192, 193, 195, 197, 202, 205, 208, 209, 209, 210, 222, 223, 226, 227, 232, 231, 238};
constexpr int kKnown = sizeof kCommonMass / sizeof kCommonMass[0];

}  // namespace

int mass_number(const Molecule& m, std::int16_t atom) {
  if (atom < 1 || atom > m.natoms) return 0;
  if (!m.mass.empty() && m.mass[static_cast<std::size_t>(atom)] > 0)
    return m.mass[static_cast<std::size_t>(atom)];
  const int z = m.z10[static_cast<std::size_t>(atom)] / 10;
  return z >= 0 && z < kKnown ? kCommonMass[z] : 2 * z + 50;
}

int prop_2(Digraph& g, std::int32_t n) {
  const Node& x = g.node(n);
  return x.atom == 0 ? 0 : mass_number(g.mol(), x.atom);
}

}  // namespace cip
