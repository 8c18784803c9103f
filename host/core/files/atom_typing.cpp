#include "host/core/files/atom_typing.h"

#include "lib/types.h"

namespace molwb {

namespace {

struct Neighbour {
  int atom;
  int order;
  bool aromatic;
};

class Graph {
 public:
  Graph(const std::vector<TypingAtom>& atoms, const std::vector<TypingBond>& bonds)
      : atoms_(atoms), nbrs_(atoms.size()) {
    const int n = static_cast<int>(atoms.size());
    for (const TypingBond& b : bonds) {
      if (b.a < 0 || b.b < 0 || b.a >= n || b.b >= n || b.a == b.b) continue;
      nbrs_[b.a].push_back({b.b, b.order, b.aromatic});
      nbrs_[b.b].push_back({b.a, b.order, b.aromatic});
    }
  }

  const TypingAtom& atom(int i) const { return atoms_[i]; }
  const std::vector<Neighbour>& nbrs(int i) const { return nbrs_[i]; }
  int z(int i) const { return atoms_[i].z; }
  // Neighbours including the implicit hydrogens.
  int connections(int i) const { return static_cast<int>(nbrs_[i].size()) + atoms_[i].implicit_h; }
  bool terminal(int i) const { return connections(i) == 1; }
  int count_multiple(int i, int order) const {
    int n = 0;
    for (const Neighbour& nb : nbrs_[i])
      if (!nb.aromatic && nb.order == order) ++n;
    return n;
  }
  int terminal_oxygens(int i) const {
    int n = 0;
    for (const Neighbour& nb : nbrs_[i])
      if (z(nb.atom) == 8 && terminal(nb.atom)) ++n;
    return n;
  }

  // A nitro or nitrate N: at least two oxygens that hang on it alone.
  bool nitro_nitrogen(int i) const {
    return z(i) == 7 && !atom(i).aromatic && terminal_oxygens(i) >= 2;
  }

  // A carboxylate (or carbonate) C: two terminal O, one of them held by a single bond,
  // so the charge is shared between them.
  bool carboxylate_carbon(int i) const {
    if (z(i) != 6 || atom(i).aromatic || terminal_oxygens(i) < 2) return false;
    for (const Neighbour& nb : nbrs_[i])
      if (z(nb.atom) == 8 && terminal(nb.atom) && nb.order == 1 && !nb.aromatic) return true;
    return false;
  }

  // An amide N may be an amine N bound to the carbonyl C: three connections at most,
  // no multiple bond, not aromatic, not a nitro N.
  bool amine_like_nitrogen(int i) const {
    return z(i) == 7 && !atom(i).aromatic && connections(i) <= 3 && count_multiple(i, 2) == 0 &&
           count_multiple(i, 3) == 0 && !nitro_nitrogen(i);
  }

  // C(=O)-N: a non-aromatic carbon with a C=O and a single bond to an amine-like N.
  bool amide_carbon(int i) const {
    if (z(i) != 6 || atom(i).aromatic) return false;
    bool carbonyl = false, nitrogen = false;
    for (const Neighbour& nb : nbrs_[i]) {
      if (nb.aromatic) continue;
      if (z(nb.atom) == 8 && nb.order == 2) carbonyl = true;
      if (nb.order == 1 && amine_like_nitrogen(nb.atom)) nitrogen = true;
    }
    return carbonyl && nitrogen && !carboxylate_carbon(i);
  }

  bool amide_bond(int c, int n, const Neighbour& nb) const {
    return !nb.aromatic && nb.order == 1 && amide_carbon(c) && amine_like_nitrogen(n);
  }

 private:
  const std::vector<TypingAtom>& atoms_;
  std::vector<std::vector<Neighbour>> nbrs_;
};

std::string carbon_type(const Graph& g, int i) {
  if (g.atom(i).aromatic) return "CAR";
  const int doubles = g.count_multiple(i, 2), triples = g.count_multiple(i, 3);
  if (triples > 0 || doubles >= 2) return "C1";  // nitrile, alkyne, allene and CO2 centre
  if (doubles == 1) return g.amide_carbon(i) ? "CAM" : "C2";
  // A carbocation is planar; anything else with single bonds only is tetrahedral.
  if (g.atom(i).charge > 0 && g.connections(i) == 3) return "C2";
  return "C3";
}

std::string nitrogen_type(const Graph& g, int i) {
  if (g.nitro_nitrogen(i)) return "NTR";
  const int conn = g.connections(i);
  if (g.atom(i).aromatic) return conn >= 3 ? "NPL" : "NAR";
  const int doubles = g.count_multiple(i, 2), triples = g.count_multiple(i, 3);
  if (triples > 0 || doubles >= 2) return "N1";
  if (doubles == 1) return "N2";
  if (conn >= 4) return "N4";
  for (const Neighbour& nb : g.nbrs(i))
    if (g.amide_bond(nb.atom, i, nb)) return "NAM";
  return "N3";
}

std::string oxygen_type(const Graph& g, int i) {
  if (g.atom(i).aromatic) return "OAR";
  if (!g.terminal(i) || g.nbrs(i).empty()) return "O3";
  const Neighbour& nb = g.nbrs(i).front();
  if (g.nitro_nitrogen(nb.atom) || g.carboxylate_carbon(nb.atom)) return "OM";
  if (nb.order >= 2) return "O2";
  return "OM";  // alkoxide, phenolate, phosphate and sulfonate O-
}

std::string sulfur_type(const Graph& g, int i) {
  if (g.atom(i).aromatic) return "SAR";
  const int conn = g.connections(i), oxygens = g.terminal_oxygens(i);
  if (conn == 4 && oxygens >= 2) return "SO2";
  if (conn == 3 && oxygens == 1) return "SO";
  const int doubles = g.count_multiple(i, 2), triples = g.count_multiple(i, 3);
  if (conn <= 2 && triples == 0 && doubles == 1) return "S2";
  if (conn <= 2 && triples == 0 && doubles == 0) return "S3";
  return "S";
}

std::string phosphorus_type(const Graph& g, int i) {
  const int conn = g.connections(i);
  if (conn == 4) return "P4";
  if (conn == 3 && g.count_multiple(i, 2) == 0 && g.count_multiple(i, 3) == 0) return "P3";
  return "P";
}

std::string atom_type(const Graph& g, int i) {
  switch (g.z(i)) {
    case 0:
      return "DU";
    case 6:
      return carbon_type(g, i);
    case 7:
      return nitrogen_type(g, i);
    case 8:
      return oxygen_type(g, i);
    case 15:
      return phosphorus_type(g, i);
    case 16:
      return sulfur_type(g, i);
    default:
      return g.atom(i).symbol;  // H, F, CL, BR, I, SI, B and the generic types
  }
}

}  // namespace

Typing assign_types(const std::vector<TypingAtom>& atoms, const std::vector<TypingBond>& bonds) {
  Graph g(atoms, bonds);
  Typing t;
  t.atom_types.reserve(atoms.size());
  for (int i = 0; i < static_cast<int>(atoms.size()); ++i) t.atom_types.push_back(atom_type(g, i));
  t.bond_types.reserve(bonds.size());
  for (const TypingBond& b : bonds) {
    std::int16_t code = BT_SINGLE;
    const bool valid = b.a >= 0 && b.b >= 0 && b.a < static_cast<int>(atoms.size()) &&
                       b.b < static_cast<int>(atoms.size());
    if (b.aromatic && valid && atoms[b.a].aromatic && atoms[b.b].aromatic) {
      code = BT_AROMATIC;
    } else if (valid &&
               ((t.atom_types[b.a] == "CAM" && t.atom_types[b.b] == "NAM") ||
                (t.atom_types[b.a] == "NAM" && t.atom_types[b.b] == "CAM")) &&
               b.order == 1) {
      code = BT_AMIDE;
    } else if (b.order == 2) {
      code = BT_DOUBLE;
    } else if (b.order == 3) {
      code = BT_TRIPLE;
    }
    t.bond_types.push_back(code);
  }
  return t;
}

}  // namespace molwb
