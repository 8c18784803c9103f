// The hierarchical digraph of one centre and the molecule facts its rules read: each
// node is an atom reached by a simple path from the root, a duplicate (of a multiple
// bond's partner or of a ring closure) with phantom children, or a phantom. Nodes are
// grown lazily, breadth-first in practice, and never beyond the budget.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "chiral/adjacency.h"

namespace cip {

// The rules in the order they are applied; kLevels of them. Rule 6 is read only
// at a centre whose branches the others leave tied, once one of them is chosen.
enum Rule : int { k1a, k1b, k2, k3, k4a, k4b, k4c, k5, k6, kLevels };

// Molecule facts shared by every centre of one scan.
struct Molecule {
  const CH_ADJACENCY* adj = nullptr;
  std::int16_t natoms = 0;
  std::vector<std::int16_t> z10;       // 10 x atomic number
  std::vector<std::int16_t> mancude;   // 10 x mean atomic number of a mancude atom's partners, or 0
  std::vector<std::uint8_t> aromatic;  // bonded by a bond of aromatic type
  std::vector<std::int16_t> mass;      // mass number where known, 0: the most common isotope
  bool isotopes = false;               // some atom's mass number was given
  // Cis/trans of stereogenic double bonds: (atom, neighbour) -> 'Z' or 'E'.
  std::vector<std::vector<std::pair<std::int16_t, char>>> double_bond;
  bool any_double_bond_stereo = false;
  // Double bonds whose ends the molecule leaves tied: inside a digraph, where the way
  // back differs from the other substituent, they have a cis/trans descriptor of
  // their own. (atom, neighbour) pairs.
  std::vector<std::vector<std::int16_t>> tied_double_bond;
  bool any_tied_double_bond = false;
  bool several_centres = false;  // rules 4 and 5 need a second centre to look at

  int order(const CH_NEIGHBOUR& b) const;  // bond order the rules see
  char bond_stereo(std::int16_t a, std::int16_t b) const;
  bool tied_cis_trans(std::int16_t a, std::int16_t b) const;
};

void prepare_molecule(const CH_ADJACENCY& adj, Molecule* m);

// Most common isotope of an element: where the rules would read a mass number.
int mass_number(const Molecule& m, std::int16_t atom);

struct Node {
  std::int32_t parent = -1;
  std::int16_t atom = 0;  // 0: a phantom
  std::int16_t depth = 0;
  std::int16_t z10 = 0;         // atomic number as rule 1a reads it
  std::int16_t ref_depth = 0;   // depth of the node a duplicate stands for; own depth otherwise
  std::int16_t bond_order = 0;  // of the edge from the parent
  bool duplicate = false;
  bool expanded = false;
  std::int32_t first_child = 0;
  std::int32_t n_children = 0;
};

class Digraph {
 public:
  Digraph(const Molecule& m, std::int32_t budget) : mol_(m), budget_(budget) {}
  // The root and one branch per real neighbour, plus phantoms up to `branches`.
  void reset(std::int16_t root, int branches);
  const Molecule& mol() const { return mol_; }
  const Node& node(std::int32_t i) const { return nodes_[static_cast<std::size_t>(i)]; }
  bool over_budget() const { return over_; }
  // The children of node i in the order of every rule up to `level`, appended to out.
  // `reference` is the rule-4b reference descriptor of the branch the node lies in
  // ('R', 'S', or 0 for each pair's own), which orders tied children like first.
  void ordered(std::int32_t i, int level, std::vector<std::int32_t>* out, char reference = 0);
  // The auxiliary descriptor of node n inside this digraph ('R','S','r','s' or 0).
  char aux(std::int32_t n);
  // The cis/trans descriptor inside this digraph of the double bond from node n's
  // parent to n, where the molecule leaves its ends tied: 'Z', 'E'; 'z', 'e' when
  // rule 4 or 5 ranked n's substituents; 0 for none. At the central atom of an
  // allene, its axis: 'M', 'P' (or 'm', 'p').
  char aux_cis_trans(std::int32_t n);
  // Whether the atom lies on the path from node i up to the root.
  bool on_path(std::int32_t i, std::int16_t atom) const;
  // Rule 6's reference: the atom of the tied branch chosen to rank first (0: none).
  std::int16_t reference6() const { return reference6_; }
  void set_reference6(std::int16_t atom);
  // Seen from a node below it, the children of node `node` reached from its child
  // `from`: its other children and its parent, in order by atomic numbers (made by
  // the auxiliary descriptors, kept for the digraph's life).
  std::unordered_map<std::int64_t, std::vector<std::int32_t>>& seen_up() { return seen_up_; }

 private:
  void expand(std::int32_t i);
  std::int32_t add(std::int32_t parent, std::int16_t atom, std::int16_t z10, bool duplicate,
                   std::int16_t ref_depth, std::int16_t bond_order);

  const Molecule& mol_;
  std::int32_t budget_;
  bool over_ = false;
  std::int16_t reference6_ = 0;
  std::vector<Node> nodes_;
  std::unordered_map<std::int64_t, std::vector<std::int32_t>> seen_up_;
  std::vector<signed char> aux_;  // -1 before it is worked out
  std::vector<signed char> aux_cis_trans_;
  // Per level and reference (none, R, S): offset of a node's sorted children in
  // pool_, -1 before they are sorted.
  static constexpr int kReferences = 3;
  std::vector<std::int32_t> sorted_at_[kLevels][kReferences];
  std::vector<std::int32_t> pool_[kLevels][kReferences];
  // Beside each sorted child in pool_: whether the level's rules leave it tied with
  // the one before.
  std::vector<std::uint8_t> ties_[kLevels][kReferences];
  // The level whose order stands for `level`'s: the level itself, or the first one
  // below whose rule tells something apart here (with the reference of `slot`).
  int effective_level(int level, int slot) const;
};

// Rule properties of one node (greater ranks higher); `side` picks the branch's
// reference descriptor for rule 4b. Every rule has a file of its own.
int prop_1a(Digraph& g, std::int32_t n);
int prop_1b(Digraph& g, std::int32_t n);
int prop_2(Digraph& g, std::int32_t n);
int prop_3(Digraph& g, std::int32_t n);
int prop_4a(Digraph& g, std::int32_t n);
int prop_4b(Digraph& g, std::int32_t n, char reference);
char reference_4b(Digraph& g, std::int32_t branch);
int prop_4c(Digraph& g, std::int32_t n);
int prop_5(Digraph& g, std::int32_t n, char reference);
int prop_6(Digraph& g, std::int32_t n);
// Whether a rule can tell anything apart in this molecule at all.
bool rule_in_play(const Molecule& m, int rule);

// A reference that stands for none: rule 4b tells nothing apart against it.
constexpr char kNoReference = '-';

// Rule `rule` alone on two branches, sphere by sphere, sets in hierarchical order:
// > 0 when a ranks higher.
// Rule 4b reads a and b against the reference descriptors ra and rb ('R' or 'S'; 0:
// each branch's own best one). Rule 5 reads both against ra ('R' or 'S'); with 0 it
// reads them against R and against S and gives +-2 when the two readings disagree
// (mirror-image branches), +-1 when they agree.
int compare_rule(Digraph& g, std::int32_t a, std::int32_t b, int rule, char ra = 0, char rb = 0);
// The rules up to `level` in turn; the deciding rule in *decided (kLevels on a tie).
int compare_upto(Digraph& g, std::int32_t a, std::int32_t b, int level, int* decided, char ra = 0,
                 char rb = 0);

// compare_upto on the branches of one centre, each pair read once up to `level` (at
// most rule 5): rule 6's references, tried in turn, change only what rule 6 says.
class BranchComparer {
 public:
  BranchComparer(Digraph& g, int level) : g_(g), level_(level) {}
  // `level` is the comparer's own or k6.
  int compare(std::int32_t a, std::int32_t b, int level, int* decided);
  // Orders a centre's branches highest first by the rules up to `level`.
  void rank(std::span<std::int32_t> branches, int level);
  // What ranked branches leave. Each pair of mirror-image branches turns the centre's
  // mirror image into itself once: two such pairs make a chiral centre again, and so
  // does a pair that only the choice of rule 6 tells apart. Rule 6 tells a pair apart
  // in earnest only when neither is the reference branch itself, the choice reaching
  // another pair.
  struct Ties {
    int first = -1;       // the first pair the rules leave tied; -1 when all are told apart
    bool pseudo = false;  // when none is tied: the centre is pseudo-asymmetric
    bool rule6_reaches = false;
  };
  Ties ties(std::span<const std::int32_t> branches, int level);

 private:
  struct Entry {
    std::int32_t a, b;
    int c, decided;
  };
  Digraph& g_;
  int level_;
  std::vector<Entry> memo_;
};

// R or S (r, s when pseudo) of four points ranked highest first; '?' when flat.
char chirality(const double p[4][3], bool pseudo);
// 'Z' when substituent ta of end a and tx of end x lie on one side of the a=x axis,
// 'E' on opposite sides, 0 when flat.
char cis_trans(const CH_ADJACENCY& adj, int a, int x, int ta, int tx);

// The verdict on one centre: 'R', 'S', 'r', 's'; 0 for no stereocentre; '?' when the
// budget ran out. `top_level` is the last rule applied (k6: all of them).
char label_centre(const Molecule& m, std::int16_t centre, int top_level, std::int32_t budget);

// Whether neighbour `a` of `centre` is joined to another of its neighbours by a path
// that avoids the centre: only then can rule 6's choice of `a` tell its branches
// apart (two methyls, two hydrogens stay tied).
bool ring_through(const Molecule& m, std::int16_t centre, std::int16_t a);

// Whether the atom is a centre the digraph ranker looks at, and how many branches
// (with the lone pair or missing valences as phantoms) it has.
int centre_branches(const Molecule& m, std::int16_t atom);

}  // namespace cip
