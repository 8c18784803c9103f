// Open Babel's force fields on molecule records of the molecule store.
#include "siblings/optimize/forcefield.h"

#include <dlfcn.h>
#include <lbfgs.h>
#include <omp.h>
#include <openbabel/atom.h>
#include <openbabel/bond.h>
#include <openbabel/forcefield.h>
#include <openbabel/kekulize.h>
#include <openbabel/mol.h>
#include <openbabel/oberror.h>
#include <openbabel/obiter.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "lib/mass_numbers.h"
#include "lib/molstore.h"
#include "lib/runtime.h"
#include "lib/types.h"
#include "siblings/common/sibling.h"

namespace optimize {

namespace {
// One out-of-plane term: the Wilson angle of the bond centre-out to the plane of the
// centre and its other two neighbours (atoms 0-based, in the force field's order).
struct OopTerm {
  int centre, out, side1, side2;
  double weight;
  bool analytic;  // its angle is the one oop_square_gradient computes
};
}  // namespace

struct ForceField::Impl {
  std::int16_t mol = 0;
  OpenBabel::OBMol ob;
  OpenBabel::OBForceField* ff = nullptr;
  const char* name = "";
  std::string error;
  std::vector<int> ob_of;         // store atom id - 1 -> OB index (1-based), 0 = left out
  std::vector<int> store_of;      // OB index - 1 -> store atom id
  std::vector<bool> unfilled;     // store atom id - 1
  std::vector<int> anchor;        // store atom id - 1 -> its one neighbour (unfilled)
  std::vector<double> stand_off;  // store atom id - 1 -> distance to it (unfilled)
  int steps = 0;
  double energy = 0.0;
  // Whether the out-of-plane term's gradient is taken by differences, and the atoms
  // (0-based, in the force field's order) that term can involve: the atoms with three
  // neighbours and those neighbours.
  bool numeric_oop = false;
  std::vector<int> oop_atoms;
  // The out-of-plane energy as a sum of weighted squared Wilson angles, one for each
  // neighbour of an atom with three, where that sum is what the force field computes
  // (MMFF94, MMFF94s): each term's gradient is then that of its own angle (or its
  // differences, which move its four atoms alone), instead of the whole term being
  // computed again for every coordinate.
  std::vector<OopTerm> oop_terms;
  bool oop_by_terms = false;
};

namespace {

std::string type_name(std::int16_t type) {
  FarPtr<ATYPE_REC> t = find_atype(type);
  return t ? std::string(t->name, strnlen(t->name, sizeof t->name)) : std::string();
}

int element_of(std::int16_t type, bool* dummy_h) {
  *dummy_h = false;
  const std::string n = type_name(type);
  if (n == "~" || n == "*") {
    *dummy_h = true;
    return 1;
  }
  FarPtr<ATYPE_REC> t = find_atype(type);
  return t ? t->atomic_no : 0;
}

// Open Babel finds a force field by name only after loading every one of its plugins
// (127 libraries, most of optimize's start-up); the force fields are all in one of
// them, opened alone. Open Babel's own search stays the fallback.
OpenBabel::OBForceField* find_field(const char* name) {
  struct Fields : OpenBabel::OBForceField {
    static PluginMapType& map() { return Map(); }
  };
  static const bool opened = [] {
    const char* dir = std::getenv("BABEL_LIBDIR");
    const std::string path =
        std::string(dir && *dir ? dir : MOLWB_OPENBABEL_PLUGIN_DIR) + "/plugin_forcefields.so";
    return dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL) != nullptr;
  }();
  if (opened) {
    const auto it = Fields::map().find(name);
    if (it != Fields::map().end()) return static_cast<OpenBabel::OBForceField*>(it->second);
  }
  return OpenBabel::OBForceField::FindForceField(name);
}

// The coordinates the force field computes on: its own copy of the molecule, whose
// coordinate array its terms point into.
struct FieldAccess : OpenBabel::OBForceField {
  static OpenBabel::OBMol& molecule_of(OpenBabel::OBForceField& f) {
    return f.*(&FieldAccess::_mol);
  }
};
double* field_coordinates(OpenBabel::OBForceField& f) {
  return FieldAccess::molecule_of(f).GetCoordinates();
}

// Step of the central differences: their error (h^2 times the third derivative, and
// rounding over h) is near 1e-9 kcal/mol/A on the out-of-plane term here.
constexpr double kDifferenceStep = 1e-5;
// Closer than this, two atoms are at one point rather than crowded (the build module
// can leave hydrogens 0.4 A apart, which a minimisation resolves): their energy is
// astronomic (1e21 kcal/mol at 0.01 A) and its gradient no guide.
constexpr double kClosestAtoms = 0.25;

// Beyond this (kcal/mol) an energy is not one: Open Babel's UFF reads unset torsion
// parameters about linear atoms (2-butyne, C-Xe-C), which gives NaN, 1e191, 1e224 or
// whatever the memory held; crowded hydrogens as built stay far below it.
constexpr double kMeaningless = 1e15;

bool has_wrong_oop_gradient(const char* field) {
  return std::strcmp(field, "MMFF94") == 0 || std::strcmp(field, "MMFF94s") == 0 ||
         std::strcmp(field, "UFF") == 0;
}

double oop_square(const OopTerm& t, double* x) {
  const double chi = OpenBabel::OBForceField::VectorOOP(x + 3 * t.side1, x + 3 * t.centre,
                                                        x + 3 * t.side2, x + 3 * t.out);
  return chi * chi;
}

// A term's squared Wilson angle (degrees squared, as above) and its gradient on the
// centre, out, side1 and side2 atoms (3 each), from the angle's own derivative: the
// angle is asin of the unit normal of the plane (side1 - centre) x (side2 - centre)
// dotted with the unit bond centre-out. False where that has no bounded derivative
// (the bond along the normal, a degenerate plane): the differences do such a term.
bool oop_square_gradient(const OopTerm& t, const double* x, double* chi2, double g[4][3]) {
  const double* c = x + 3 * t.centre;
  double u[3], v[3], b[3], n[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = x[3 * t.side1 + k] - c[k];
    v[k] = x[3 * t.side2 + k] - c[k];
    b[k] = x[3 * t.out + k] - c[k];
  }
  n[0] = u[1] * v[2] - u[2] * v[1];
  n[1] = u[2] * v[0] - u[0] * v[2];
  n[2] = u[0] * v[1] - u[1] * v[0];
  const double nn = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  const double bb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
  if (nn < 1e-8 || bb < 1e-8) return false;
  const double s = (n[0] * b[0] + n[1] * b[1] + n[2] * b[2]) / (nn * bb);
  if (!(1.0 - s * s > 1e-8)) return false;
  constexpr double kDegrees = 180.0 / M_PI;
  const double chi = std::asin(s) * kDegrees;
  *chi2 = chi * chi;
  const double k = 2.0 * chi * kDegrees / std::sqrt(1.0 - s * s);  // d(chi^2)/ds
  double ds_db[3], ds_dn[3];
  for (int i = 0; i < 3; ++i) {
    ds_db[i] = n[i] / (nn * bb) - s * b[i] / (bb * bb);
    ds_dn[i] = b[i] / (nn * bb) - s * n[i] / (nn * nn);
  }
  // n = u x v: d(w.n)/du = v x w, d(w.n)/dv = w x u.
  const double ds_du[3] = {v[1] * ds_dn[2] - v[2] * ds_dn[1], v[2] * ds_dn[0] - v[0] * ds_dn[2],
                           v[0] * ds_dn[1] - v[1] * ds_dn[0]};
  const double ds_dv[3] = {ds_dn[1] * u[2] - ds_dn[2] * u[1], ds_dn[2] * u[0] - ds_dn[0] * u[2],
                           ds_dn[0] * u[1] - ds_dn[1] * u[0]};
  for (int i = 0; i < 3; ++i) {
    g[1][i] = k * ds_db[i];
    g[2][i] = k * ds_du[i];
    g[3][i] = k * ds_dv[i];
    g[0][i] = -(g[1][i] + g[2][i] + g[3][i]);
  }
  return true;
}

// The most terms whose weights are solved for (a dense system of that size); a
// molecule with more keeps the differences of the whole term.
constexpr std::size_t kMostOopTerms = 240;

// Finds each term's weight from the force field's own out-of-plane energies at
// geometries about the present one (least squares), and keeps them only where the sum
// gives the force field's energy to rounding at other such geometries. Leaves the
// coordinates as they were.
bool fit_oop_terms(OpenBabel::OBMol& ob, OpenBabel::OBForceField& ff,
                   std::vector<OopTerm>& fitted_terms) {
  std::vector<OopTerm> terms;
  FOR_ATOMS_OF_MOL(a, ob) {
    if (a->GetExplicitDegree() != 3) continue;
    int n[3], k = 0;
    FOR_NBORS_OF_ATOM(nb, &*a) n[k++] = static_cast<int>(nb->GetIdx()) - 1;
    const int c = static_cast<int>(a->GetIdx()) - 1;
    for (int i = 0; i < 3; ++i)
      terms.push_back({c, n[i], n[(i + 1) % 3], n[(i + 2) % 3], 0.0, false});
  }
  const std::size_t count = terms.size();
  if (count == 0 || count > kMostOopTerms) return false;
  double* x = field_coordinates(ff);
  const std::size_t coords = 3 * ob.NumAtoms();
  const std::vector<double> start(x, x + coords);
  std::mt19937 gen(4711);
  std::normal_distribution<double> shift(0.0, 0.15);
  const std::size_t fitted = 2 * count + 8, checked = 4;
  std::vector<std::vector<double>> rows;
  std::vector<double> energies;
  for (std::size_t p = 0; p < fitted + checked; ++p) {
    for (std::size_t i = 0; i < coords; ++i) x[i] = start[i] + shift(gen);
    std::vector<double> row(count);
    for (std::size_t t = 0; t < count; ++t) row[t] = oop_square(terms[t], x);
    rows.push_back(std::move(row));
    energies.push_back(ff.E_OOP(false));
  }
  std::copy(start.begin(), start.end(), x);
  // Normal equations, solved by elimination with partial pivoting.
  std::vector<std::vector<double>> a(count, std::vector<double>(count + 1, 0.0));
  for (std::size_t p = 0; p < fitted; ++p)
    for (std::size_t i = 0; i < count; ++i) {
      for (std::size_t j = 0; j < count; ++j) a[i][j] += rows[p][i] * rows[p][j];
      a[i][count] += rows[p][i] * energies[p];
    }
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t pivot = i;
    for (std::size_t r = i + 1; r < count; ++r)
      if (std::fabs(a[r][i]) > std::fabs(a[pivot][i])) pivot = r;
    std::swap(a[i], a[pivot]);
    const double d = a[i][i];
    if (!(std::fabs(d) > 1e-300)) return false;
    for (std::size_t j = i; j <= count; ++j) a[i][j] /= d;
    for (std::size_t r = 0; r < count; ++r) {
      if (r == i || a[r][i] == 0.0) continue;
      const double f = a[r][i];
      for (std::size_t j = i; j <= count; ++j) a[r][j] -= f * a[i][j];
    }
  }
  for (std::size_t t = 0; t < count; ++t) terms[t].weight = a[t][count];
  for (std::size_t p = fitted; p < fitted + checked; ++p) {
    double sum = 0.0;
    for (std::size_t t = 0; t < count; ++t) sum += terms[t].weight * rows[p][t];
    if (!(std::fabs(sum - energies[p]) <= 1e-9 * (1.0 + std::fabs(energies[p])))) return false;
  }
  // The angle's own form is used where it is the one the force field takes.
  for (OopTerm& t : terms) {
    double chi2 = 0.0, g[4][3];
    t.analytic = oop_square_gradient(t, x, &chi2, g) &&
                 std::fabs(chi2 - oop_square(t, x)) <= 1e-9 * (1.0 + chi2);
  }
  fitted_terms = std::move(terms);
  return true;
}

int order_of(std::int16_t btype) {
  return btype == BT_DOUBLE ? 2 : btype == BT_TRIPLE ? 3 : 1;
}

}  // namespace

int session_field() {
  if (!g_comm || !g_comm.get()) return 0;
  const int f = g_comm->force_field;
  return f >= 0 && f < kFieldCount ? f : 0;
}

void set_session_field(int field) {
  if (g_comm && g_comm.get() && field >= 0 && field < kFieldCount)
    g_comm->force_field = static_cast<std::int16_t>(field);
}

bool too_large(std::int16_t mol) {
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
  if (!hdr) UTL_ERROR_CLEAR();
  return hdr && hdr->natoms > kMaxAtoms;
}

ForceField::ForceField(std::int16_t mol, int field) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.mol = mol;
  OpenBabel::obErrorLog.StopLogging();
  // The force field's loops are parallel; for a molecule of a few dozen atoms the
  // threads cost forty times what they save.
  omp_set_num_threads(1);
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
  if (!hdr) {
    m.error = "no such molecule";
    UTL_ERROR_CLEAR();
    return;
  }
  const int natoms = hdr->natoms, nbonds = hdr->nbonds;
  if (natoms > kMaxAtoms) {
    m.error = "too many atoms";
    return;
  }
  m.ob_of.assign(static_cast<std::size_t>(natoms), 0);
  m.unfilled.assign(static_cast<std::size_t>(natoms), false);
  m.anchor.assign(static_cast<std::size_t>(natoms), 0);
  m.stand_off.assign(static_cast<std::size_t>(natoms), 0.0);
  std::vector<std::string> types(static_cast<std::size_t>(natoms));
  m.ob.BeginModify();
  for (int k = 1; k <= natoms; ++k) {
    FarPtr<ATOM_REC> a = PC_FIND_ATOM(mol, static_cast<std::int16_t>(k));
    if (!a) break;
    bool dummy = false;
    const int z = element_of(a->atype, &dummy);
    types[static_cast<std::size_t>(k - 1)] = type_name(a->atype);
    if (z <= 0) continue;
    OpenBabel::OBAtom* o = m.ob.NewAtom();
    o->SetAtomicNum(z);
    o->SetVector(a->x, a->y, a->z);
    o->SetImplicitHCount(0);
    m.ob_of[static_cast<std::size_t>(k - 1)] = static_cast<int>(o->GetIdx());
    m.store_of.push_back(k);
    m.unfilled[static_cast<std::size_t>(k - 1)] = dummy;
  }
  bool aromatic = false;
  std::vector<int> aromatic_bonds;
  for (int k = 1; k <= nbonds; ++k) {
    FarPtr<BOND_REC> b = PC_FIND_BOND(mol, static_cast<std::int16_t>(k));
    if (!b) break;
    const BOND_REC r = *b.get();
    if (r.atom1 < 1 || r.atom2 < 1 || r.atom1 > natoms || r.atom2 > natoms) continue;
    const int i = m.ob_of[static_cast<std::size_t>(r.atom1 - 1)];
    const int j = m.ob_of[static_cast<std::size_t>(r.atom2 - 1)];
    for (auto [u, v] : {std::pair{r.atom1, r.atom2}, std::pair{r.atom2, r.atom1}})
      if (m.unfilled[static_cast<std::size_t>(u - 1)])
        m.anchor[static_cast<std::size_t>(u - 1)] = v;
    if (i == 0 || j == 0 || m.ob.GetBond(i, j)) continue;
    m.ob.AddBond(i, j, order_of(r.btype));
    if (r.btype == BT_AROMATIC) {
      aromatic = true;
      aromatic_bonds.push_back(static_cast<int>(m.ob.NumBonds()) - 1);
    }
  }
  m.ob.EndModify();
  // The charges the types imply, and where they imply none the molecule's table's,
  // before the Kekule structure that they decide.
  std::vector<std::int16_t> charges(static_cast<std::size_t>(natoms), 0);
  if (PC_MOL_FORMAL_CHARGES(mol, charges.data(), natoms) < 0) UTL_ERROR_CLEAR();
  FOR_ATOMS_OF_MOL(a, m.ob) {
    unsigned valence = 0;
    FOR_BONDS_OF_ATOM(b, &*a) valence += b->GetBondOrder();
    const auto k = static_cast<std::size_t>(m.store_of[a->GetIdx() - 1] - 1);
    const std::string& t = types[k];
    if (t == "OM" && valence == 1) a->SetFormalCharge(-1);
    if (a->GetAtomicNum() == 7 && valence == 4) a->SetFormalCharge(1);
    if (a->GetFormalCharge() == 0 && charges[k] != 0) a->SetFormalCharge(charges[k]);
  }
  if (aromatic) {
    for (int k : aromatic_bonds) {
      OpenBabel::OBBond* b = m.ob.GetBond(k);
      b->SetAromatic();
      b->GetBeginAtom()->SetAromatic();
      b->GetEndAtom()->SetAromatic();
    }
    m.ob.SetAromaticPerceived();
    OpenBabel::OBKekulize(&m.ob);
    m.ob.SetAromaticPerceived(false);
  }
  for (int k = 1; k <= natoms; ++k) {
    const auto s = static_cast<std::size_t>(k - 1);
    if (!m.unfilled[s] || m.anchor[s] == 0) continue;
    FarPtr<ATOM_REC> a = PC_FIND_ATOM(mol, static_cast<std::int16_t>(k));
    FarPtr<ATOM_REC> q = PC_FIND_ATOM(mol, static_cast<std::int16_t>(m.anchor[s]));
    if (a && q)
      m.stand_off[s] =
          std::sqrt(double(a->x - q->x) * (a->x - q->x) + double(a->y - q->y) * (a->y - q->y) +
                    double(a->z - q->z) * (a->z - q->z));
  }
  if (UTL_ERROR_PENDING()) UTL_ERROR_CLEAR();
  if (m.ob.NumAtoms() == 0) {
    m.error = "no atoms with an element";
    return;
  }
  const char* chosen = kFields[field >= 0 && field < kFieldCount ? field : 0];
  for (const char* name : {chosen, "UFF"}) {
    OpenBabel::OBForceField* ff = find_field(name);
    if (ff && ff->Setup(m.ob)) {
      m.ff = ff;
      m.name = name;
      break;
    }
  }
  if (!m.ff) {
    m.error = "no force field has parameters for this molecule";
    return;
  }
  m.numeric_oop = has_wrong_oop_gradient(m.name);
  if (m.numeric_oop) {
    std::vector<bool> in(m.ob.NumAtoms(), false);
    FOR_ATOMS_OF_MOL(a, m.ob) {
      if (a->GetExplicitDegree() != 3) continue;
      in[a->GetIdx() - 1] = true;
      FOR_NBORS_OF_ATOM(n, &*a) in[n->GetIdx() - 1] = true;
    }
    for (std::size_t i = 0; i < in.size(); ++i)
      if (in[i]) m.oop_atoms.push_back(static_cast<int>(i));
    m.oop_by_terms = fit_oop_terms(m.ob, *m.ff, m.oop_terms);
  }
}

ForceField::~ForceField() = default;

bool ForceField::ok() const {
  return impl_->ff != nullptr;
}
const std::string& ForceField::error() const {
  return impl_->error;
}
const char* ForceField::name() const {
  return impl_->name;
}

double ForceField::energy_of_store() {
  Impl& m = *impl_;
  if (!m.ff) return 0.0;
  for (std::size_t i = 0; i < m.store_of.size(); ++i) {
    FarPtr<ATOM_REC> a = PC_FIND_ATOM(m.mol, static_cast<std::int16_t>(m.store_of[i]));
    if (a) m.ob.GetAtom(static_cast<int>(i + 1))->SetVector(a->x, a->y, a->z);
  }
  m.ff->SetCoordinates(m.ob);
  return m.ff->Energy(false);
}

void ForceField::nudge(double amount) {
  Impl& m = *impl_;
  if (!m.ff) return;
  std::mt19937 gen(12345);
  std::uniform_real_distribution<double> u(-amount, amount);
  FOR_ATOMS_OF_MOL(a, m.ob) {
    const OpenBabel::vector3 v = a->GetVector();
    a->SetVector(v.x() + u(gen), v.y() + u(gen), v.z() + u(gen));
  }
  m.ff->SetCoordinates(m.ob);
}

double ForceField::energy_and_gradient(std::vector<double>* gradient) {
  Impl& m = *impl_;
  const std::size_t n = 3 * m.ob.NumAtoms();
  gradient->assign(n, 0.0);
  if (!m.ff) return 0.0;
  // The force field keeps the force, minus the gradient, per atom.
  double* force = m.ff->GetGradientPtr();
  double e = 0.0;
  if (!m.numeric_oop) {
    e = m.ff->Energy(true);
    for (std::size_t i = 0; i < n; ++i) (*gradient)[i] = -force[i];
    return e;
  }
  std::fill(force, force + n, 0.0);
  e = m.ff->E_Bond(true) + m.ff->E_Angle(true) + m.ff->E_StrBnd(true) + m.ff->E_Torsion(true) +
      m.ff->E_VDW(true) + m.ff->E_Electrostatic(true);
  for (std::size_t i = 0; i < n; ++i) (*gradient)[i] = -force[i];
  e += m.ff->E_OOP(false);
  double* x = field_coordinates(*m.ff);
  if (m.oop_by_terms) {
    for (const OopTerm& t : m.oop_terms) {
      double chi2 = 0.0, g[4][3];
      if (t.analytic && oop_square_gradient(t, x, &chi2, g)) {
        int a = 0;
        for (int atom : {t.centre, t.out, t.side1, t.side2}) {
          for (int k = 0; k < 3; ++k)
            (*gradient)[3 * static_cast<std::size_t>(atom) + static_cast<std::size_t>(k)] +=
                t.weight * g[a][k];
          ++a;
        }
        continue;
      }
      for (int atom : {t.centre, t.out, t.side1, t.side2})
        for (int k = 0; k < 3; ++k) {
          const std::size_t i = 3 * static_cast<std::size_t>(atom) + static_cast<std::size_t>(k);
          const double at = x[i];
          x[i] = at + kDifferenceStep;
          const double up = oop_square(t, x);
          x[i] = at - kDifferenceStep;
          const double down = oop_square(t, x);
          x[i] = at;
          (*gradient)[i] += t.weight * (up - down) / (2.0 * kDifferenceStep);
        }
    }
    return e;
  }
  for (int atom : m.oop_atoms)
    for (int k = 0; k < 3; ++k) {
      const std::size_t i = 3 * static_cast<std::size_t>(atom) + static_cast<std::size_t>(k);
      const double at = x[i];
      x[i] = at + kDifferenceStep;
      const double up = m.ff->E_OOP(false);
      x[i] = at - kDifferenceStep;
      const double down = m.ff->E_OOP(false);
      x[i] = at;
      (*gradient)[i] += (up - down) / (2.0 * kDifferenceStep);
    }
  return e;
}

std::vector<double> ForceField::coordinates() const {
  Impl& m = *impl_;
  if (!m.ff) return {};
  const double* x = field_coordinates(*m.ff);
  return std::vector<double>(x, x + 3 * m.ob.NumAtoms());
}

void ForceField::set_coordinates(const std::vector<double>& x) {
  Impl& m = *impl_;
  if (!m.ff || x.size() != 3 * m.ob.NumAtoms()) return;
  std::copy(x.begin(), x.end(), field_coordinates(*m.ff));
}

std::string ForceField::unfit() {
  Impl& m = *impl_;
  if (!m.ff) return m.error;
  const std::vector<double> x = coordinates();
  const std::size_t atoms = x.size() / 3;
  for (std::size_t i = 0; i < atoms; ++i)
    for (std::size_t j = i + 1; j < atoms; ++j) {
      const double dx = x[3 * i] - x[3 * j], dy = x[3 * i + 1] - x[3 * j + 1],
                   dz = x[3 * i + 2] - x[3 * j + 2];
      const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (d < kClosestAtoms) {
        char text[96];
        std::snprintf(text, sizeof text, "atoms %d and %d are %.2f A apart, too close for %s",
                      m.store_of[i], m.store_of[j], d, m.name);
        return text;
      }
    }
  std::vector<double> g;
  const double e = energy_and_gradient(&g);
  bool finite = std::isfinite(e) && std::fabs(e) < kMeaningless;
  for (double v : g) finite = finite && std::isfinite(v);
  if (!finite) return std::string(m.name) + " gives no finite energy for this molecule";
  return "";
}

bool ForceField::minimise(int max_steps, double rms_gradient, int every,
                          const std::function<void(int, double)>& progress) {
  Impl& m = *impl_;
  if (!m.ff) return false;
  // What the minimiser's callbacks need.
  struct Run {
    ForceField* self;
    double rms_gradient;
    int every;
    const std::function<void(int, double)>* progress;
    int steps;
    bool shown;  // the atom records were written
    std::vector<double> gradient;
  };
  static constexpr auto place = [](Impl& f, const lbfgsfloatval_t* x) {
    std::copy(x, x + 3 * f.ob.NumAtoms(), field_coordinates(*f.ff));
  };
  const lbfgs_evaluate_t evaluate = [](void* instance, const lbfgsfloatval_t* x, lbfgsfloatval_t* g,
                                       const int n, const lbfgsfloatval_t) -> lbfgsfloatval_t {
    Run& r = *static_cast<Run*>(instance);
    place(*r.self->impl_, x);
    const double e = r.self->energy_and_gradient(&r.gradient);
    std::copy(r.gradient.begin(), r.gradient.begin() + n, g);
    return e;
  };
  const lbfgs_progress_t report = [](void* instance, const lbfgsfloatval_t* x,
                                     const lbfgsfloatval_t*, const lbfgsfloatval_t fx,
                                     const lbfgsfloatval_t, const lbfgsfloatval_t gnorm,
                                     const lbfgsfloatval_t, int n, int k, int) -> int {
    Run& r = *static_cast<Run*>(instance);
    Impl& f = *r.self->impl_;
    ++r.steps;
    f.energy = fx;
    f.steps = r.steps;
    if (!std::isfinite(fx)) return 1;
    const bool done = gnorm / std::sqrt(static_cast<double>(n)) < r.rms_gradient;
    if (*r.progress && (k % r.every == 0 || done)) {
      place(f, x);
      r.self->write_back();
      r.shown = true;
      (*r.progress)(r.steps, fx);
    }
    return done ? 1 : 0;
  };
  // The atom records as they are, for a run that goes wrong.
  std::vector<VEC3> before;
  for (int id : m.store_of) {
    FarPtr<ATOM_REC> a = PC_FIND_ATOM(m.mol, static_cast<std::int16_t>(id));
    before.push_back(a ? VEC3{a->x, a->y, a->z} : VEC3{0.0f, 0.0f, 0.0f});
  }
  std::vector<VEC3> unfilled_before;
  for (std::size_t s = 0; s < m.unfilled.size(); ++s) {
    FarPtr<ATOM_REC> a =
        m.unfilled[s] ? PC_FIND_ATOM(m.mol, static_cast<std::int16_t>(s + 1)) : FarPtr<ATOM_REC>();
    unfilled_before.push_back(a ? VEC3{a->x, a->y, a->z} : VEC3{0.0f, 0.0f, 0.0f});
  }
  if (UTL_ERROR_PENDING()) UTL_ERROR_CLEAR();
  const int n = 3 * static_cast<int>(m.ob.NumAtoms());
  lbfgsfloatval_t* x = lbfgs_malloc(n);
  if (!x) return false;
  const std::vector<double> start = coordinates();
  std::copy(start.begin(), start.end(), x);
  Run r{this, rms_gradient, every > 0 ? every : 1, &progress, m.steps, false, {}};
  lbfgs_parameter_t param;
  lbfgs_parameter_init(&param);
  param.epsilon = 0.0;  // the RMS gradient test of report() decides
  param.max_linesearch = 60;
  param.m = 20;
  // A line search that can no longer gain (the gradient at rounding level) ends a run;
  // a fresh run, without the curvature history, goes on from there.
  double last = std::numeric_limits<double>::infinity();
  bool finite = true;
  for (int run = 0; run < 5 && r.steps < max_steps; ++run) {
    param.max_iterations = max_steps - r.steps;
    lbfgsfloatval_t fx = 0.0;
    const int status = lbfgs(n, x, &fx, evaluate, report, &r, &param);
    place(m, x);
    m.energy = m.ff->Energy(false);
    m.steps = r.steps;
    finite = std::isfinite(m.energy);
    if (!finite || status == LBFGS_STOP || status == LBFGS_ALREADY_MINIMIZED ||
        !(last - m.energy > 1e-9))
      break;
    last = m.energy;
  }
  lbfgs_free(x);
  if (finite) return true;
  // Back to where it started, in the force field and in the atom records.
  set_coordinates(start);
  if (r.shown) {
    for (std::size_t i = 0; i < m.store_of.size(); ++i)
      siblings::set_position(m.mol, static_cast<std::int16_t>(m.store_of[i]), before[i]);
    for (std::size_t s = 0; s < m.unfilled.size(); ++s)
      if (m.unfilled[s])
        siblings::set_position(m.mol, static_cast<std::int16_t>(s + 1), unfilled_before[s]);
  }
  return false;
}

double ForceField::rms_gradient() {
  Impl& m = *impl_;
  if (!m.ff || m.ob.NumAtoms() == 0) return 0.0;
  std::vector<double> g;
  energy_and_gradient(&g);
  double sum = 0.0;
  for (double v : g) sum += v * v;
  return std::sqrt(sum / static_cast<double>(g.size()));
}

double ForceField::energy() const {
  return impl_->energy;
}
int ForceField::steps() const {
  return impl_->steps;
}

void ForceField::write_back() {
  Impl& m = *impl_;
  if (!m.ff) return;
  m.ff->GetCoordinates(m.ob);
  for (std::size_t i = 0; i < m.store_of.size(); ++i) {
    FarPtr<ATOM_REC> a = PC_FIND_ATOM(m.mol, static_cast<std::int16_t>(m.store_of[i]));
    const OpenBabel::vector3 v = m.ob.GetAtom(static_cast<int>(i + 1))->GetVector();
    if (!a) continue;
    a->x = static_cast<float>(v.x());
    a->y = static_cast<float>(v.y());
    a->z = static_cast<float>(v.z());
  }
  // An unfilled valence took a hydrogen's place: back to its own distance.
  for (std::size_t s = 0; s < m.unfilled.size(); ++s) {
    if (!m.unfilled[s] || m.anchor[s] == 0 || m.stand_off[s] <= 0.0) continue;
    FarPtr<ATOM_REC> a = PC_FIND_ATOM(m.mol, static_cast<std::int16_t>(s + 1));
    FarPtr<ATOM_REC> q = PC_FIND_ATOM(m.mol, static_cast<std::int16_t>(m.anchor[s]));
    if (!a || !q) continue;
    const double dx = a->x - q->x, dy = a->y - q->y, dz = a->z - q->z;
    const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (d < 1e-6) continue;
    const double f = m.stand_off[s] / d;
    a->x = static_cast<float>(q->x + dx * f);
    a->y = static_cast<float>(q->y + dy * f);
    a->z = static_cast<float>(q->z + dz * f);
  }
  if (UTL_ERROR_PENDING()) UTL_ERROR_CLEAR();
}

}  // namespace optimize
