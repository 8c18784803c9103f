#include "host/core/files/open_babel_records.h"

#include <openbabel/atom.h>
#include <openbabel/bond.h>
#include <openbabel/elements.h>
#include <openbabel/generic.h>
#include <openbabel/kekulize.h>
#include <openbabel/mol.h>
#include <openbabel/oberror.h>
#include <openbabel/obiter.h>
#include <openbabel/residue.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "host/core/files/atom_typing.h"
#include "host/core/host_error.h"
#include "lib/fold_case.h"
#include "lib/types.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MOLWB_ASAN 1  // clang says so here, gcc by __SANITIZE_ADDRESS__
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(MOLWB_ASAN)
// Open Babel 3.1 leaks: bond perception (OBMol::ConnectTheDots) a coordinate array,
// its format readers (the MOL2 reader among them) buffers of malformed records. The
// leak checker of sanitizer builds is told so, so that it reports only ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libopenbabel.so\nleak:OpenBabel::\n";
}
#endif

namespace molwb {

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

ObMessages::ObMessages() {
  OpenBabel::obErrorLog.ClearLog();
  OpenBabel::obErrorLog.SetOutputStream(&text_);
  OpenBabel::obErrorLog.SetOutputLevel(OpenBabel::obWarning);
}

ObMessages::~ObMessages() {
  OpenBabel::obErrorLog.SetOutputStream(&std::clog);
}

void ObMessages::clear() {
  OpenBabel::obErrorLog.ClearLog();
}

std::string ObMessages::last() const {
  std::vector<std::string> msgs = OpenBabel::obErrorLog.GetMessagesOfLevel(OpenBabel::obWarning);
  std::vector<std::string> errs = OpenBabel::obErrorLog.GetMessagesOfLevel(OpenBabel::obError);
  msgs.insert(msgs.end(), errs.begin(), errs.end());
  std::string out;
  if (msgs.empty()) return out;
  std::istringstream in(msgs.back());
  for (std::string line; std::getline(in, line);) {
    line = trim(line);
    if (line.empty() || line.front() == '=' || line.rfind("***", 0) == 0) continue;
    if (!out.empty()) out += "; ";
    out += line;
  }
  return out;
}

namespace {

bool has_type(const AtomTypeTable& types, const std::string& name) {
  return std::any_of(types.begin(), types.end(),
                     [&](const AtomTypeEntry& t) { return t.name == name; });
}

std::optional<AtomTypeEntry> find_type(const AtomTypeTable& types, const std::string& name) {
  for (const AtomTypeEntry& t : types)
    if (t.name == name) return t;
  return std::nullopt;
}

// Our own types and bonds, as a molecule saved by this host carries them in its data
// items; used only when they fit the record read: the same count of atoms with the
// same elements, the same bonds (as pairs) with fitting orders.
bool own_types_from_data(OpenBabel::OBMol& mol, const AtomTypeTable& types,
                         const std::vector<TypingAtom>& atoms, std::vector<TypingBond>& bonds,
                         Typing& typing) {
  auto* at = dynamic_cast<OpenBabel::OBPairData*>(mol.GetData(kSdAtomTypes));
  auto* bt = dynamic_cast<OpenBabel::OBPairData*>(mol.GetData(kSdBonds));
  // A molecule without bonds carries an empty bond item, which writers may leave out.
  if (!at || (!bt && !bonds.empty())) return false;
  Typing own;
  std::istringstream an(at->GetValue());
  for (std::string w; an >> w;) own.atom_types.push_back(w);
  if (own.atom_types.size() != atoms.size()) return false;
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    const std::optional<AtomTypeEntry> t = find_type(types, own.atom_types[i]);
    if (!t || t->atomic_no != atoms[i].z) return false;
  }
  std::map<std::pair<int, int>, int> order;  // bond order by atom pair
  for (const TypingBond& b : bonds) order[std::minmax(b.a, b.b)] = b.order;
  std::vector<TypingBond> listed;
  std::istringstream bn(bt ? bt->GetValue() : std::string());
  for (long a1, a2, code; bn >> a1 >> a2 >> code;) {
    // Ids beyond the atoms (-2147483648 among them) fit no bond read.
    if (a1 < 1 || a2 < 1 || a1 > kMaxRecords || a2 > kMaxRecords) return false;
    auto it = order.find(std::minmax(static_cast<int>(a1) - 1, static_cast<int>(a2) - 1));
    if (it == order.end()) return false;
    const int o = it->second;
    const bool fits = code == BT_AROMATIC ? o <= 2
                      : code == BT_AMIDE  ? o == 1
                                          : code >= BT_SINGLE && code <= BT_TRIPLE && code == o;
    if (!fits) return false;
    order.erase(it);
    listed.push_back({static_cast<int>(a1) - 1, static_cast<int>(a2) - 1, o, code == BT_AROMATIC});
    own.bond_types.push_back(static_cast<std::int16_t>(code));
  }
  if (!bn.eof() || !order.empty()) return false;
  bonds = std::move(listed);
  typing = std::move(own);
  return true;
}

// The mass number the file gives the atom, 0 for none; in a format that names
// hydrogen isotopes, a hydrogen whose name starts with D or T is deuterium or tritium.
int mass_number(OpenBabel::OBAtom& a, const MoleculeFormat& format) {
  if (const unsigned iso = a.GetIsotope(); iso > 0 && iso < 1000) return static_cast<int>(iso);
  if (a.GetAtomicNum() != 1 || !format.hydrogen_isotopes_by_name) return 0;
  const OpenBabel::OBResidue* r = a.GetResidue();
  const std::string name = r ? trim(r->GetAtomID(&a)) : std::string();
  if (name.empty()) return 0;
  return name[0] == 'D' ? 2 : name[0] == 'T' ? 3 : 0;
}

int bond_order(std::int16_t code) {
  return code == BT_DOUBLE ? 2 : code == BT_TRIPLE ? 3 : 1;
}

}  // namespace

MolRecord record_of(OpenBabel::OBMol& mol, const MoleculeFormat& format, const AtomTypeTable& types,
                    const std::string& fallback_name, const std::string& where, int record) {
  const std::string molecule = "molecule " + std::to_string(record);
  if (mol.NumAtoms() == 0) throw HostError(where + ": " + molecule + " has no atoms");
  if (mol.NumAtoms() > static_cast<unsigned>(kMaxRecords) ||
      mol.NumBonds() > static_cast<unsigned>(kMaxRecords))
    throw HostError(where + ": " + molecule + " has " + std::to_string(mol.NumAtoms()) +
                    " atoms and " + std::to_string(mol.NumBonds()) + " bonds; at most " +
                    std::to_string(kMaxRecords) + " of each fit a molecule");
  std::vector<TypingAtom> atoms;
  FOR_ATOMS_OF_MOL(a, mol) {
    TypingAtom t;
    t.z = static_cast<int>(a->GetAtomicNum());
    t.symbol = t.z > 0 ? upper_case(OpenBabel::OBElements::GetSymbol(a->GetAtomicNum())) : "DU";
    t.charge = a->GetFormalCharge();
    t.implicit_h = static_cast<int>(a->GetImplicitHCount());
    t.aromatic = a->IsAromatic();
    atoms.push_back(t);
  }
  std::vector<TypingBond> bonds;
  FOR_BONDS_OF_MOL(b, mol) {
    TypingBond t;
    t.a = static_cast<int>(b->GetBeginAtomIdx()) - 1;
    t.b = static_cast<int>(b->GetEndAtomIdx()) - 1;
    const unsigned order = b->GetBondOrder();
    t.order = order == 2 || order == 3 ? static_cast<int>(order) : 1;
    t.aromatic = b->IsAromatic();
    bonds.push_back(t);
  }
  Typing typing;
  if (!format.own_types_as_data || !own_types_from_data(mol, types, atoms, bonds, typing))
    typing = assign_types(atoms, bonds);

  MolRecord out;
  out.name = trim(mol.GetTitle());
  if (out.name.empty()) out.name = fallback_name;
  std::size_t k = 0;
  FOR_ATOMS_OF_MOL(a, mol) {
    std::string type = typing.atom_types[k];
    const std::string element = atoms[k].symbol;
    ++k;
    if (!has_type(types, type)) type = element;  // a table without the organic types
    if (!has_type(types, type)) {
      out.notes.push_back("atom " + std::to_string(k) + " of " + out.name + ": element " + element +
                          " is not in the atom type table; it is a DU atom");
      type = "DU";
      if (!has_type(types, type))
        throw HostError(where + ": the atom type table has no type for element " + element +
                        " nor DU");
    }
    // The store keeps floats: what does not fit one would be no place at all.
    for (double v : {a->GetX(), a->GetY(), a->GetZ()})
      if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max())
        throw HostError(where + ": atom " + std::to_string(k) + " of " + out.name +
                        " has a coordinate that is not a finite number");
    out.atoms.push_back({type, a->GetX(), a->GetY(), a->GetZ(), mass_number(*a, format)});
  }
  for (std::size_t i = 0; i < bonds.size(); ++i)
    out.bonds.push_back({bonds[i].a + 1, bonds[i].b + 1, typing.bond_types[i]});
  return out;
}

void build_obmol(const MolRecord& m, const MoleculeFormat& format, const AtomTypeTable& types,
                 OpenBabel::OBMol& mol) {
  const int n = static_cast<int>(m.atoms.size());
  std::vector<int> z(m.atoms.size(), 0);
  mol.BeginModify();
  for (int i = 0; i < n; ++i) {
    const std::optional<AtomTypeEntry> t = find_type(types, m.atoms[i].type);
    z[i] = t ? t->atomic_no : 0;
    OpenBabel::OBAtom* a = mol.NewAtom();
    a->SetAtomicNum(z[i]);
    a->SetVector(m.atoms[i].x, m.atoms[i].y, m.atoms[i].z);
    a->SetImplicitHCount(0);  // every atom of ours is explicit
    if (m.atoms[i].mass > 0) a->SetIsotope(static_cast<unsigned>(m.atoms[i].mass));
  }
  std::set<std::pair<int, int>> seen;
  bool aromatic = false;
  for (std::size_t k = 0; k < m.bonds.size(); ++k) {
    const MolBond& b = m.bonds[k];
    if (b.a1 < 1 || b.a2 < 1 || b.a1 > n || b.a2 > n || b.a1 == b.a2 ||
        !seen.insert(std::minmax(b.a1, b.a2)).second) {
      mol.EndModify();
      throw HostError("bond " + std::to_string(k + 1) + " joins atoms " + std::to_string(b.a1) +
                      " and " + std::to_string(b.a2) + ", which " + std::string(format.name) +
                      " cannot hold (the molecule has " + std::to_string(n) + " atoms)");
    }
    mol.AddBond(b.a1, b.a2, bond_order(b.btype));
    aromatic = aromatic || b.btype == BT_AROMATIC;
  }
  mol.EndModify();
  // Charges where the bonds leave no other reading: a terminal single O of a nitro
  // group or carboxylate (type OM) is O-, a nitrogen with four bonds is N+.
  for (int i = 0; i < n; ++i) {
    OpenBabel::OBAtom* a = mol.GetAtom(i + 1);
    unsigned valence = 0;
    FOR_BONDS_OF_ATOM(b, a) valence += b->GetBondOrder();
    if (m.atoms[i].type == "OM" && valence == 1) a->SetFormalCharge(-1);
    if (z[i] == 7 && valence == 4) a->SetFormalCharge(1);
  }
  if (aromatic) {
    // Files of the field hold a Kekule structure; aromatic bonds get alternating orders.
    for (std::size_t k = 0; k < m.bonds.size(); ++k) {
      if (m.bonds[k].btype != BT_AROMATIC) continue;
      OpenBabel::OBBond* b = mol.GetBond(static_cast<int>(k));
      b->SetAromatic();
      b->GetBeginAtom()->SetAromatic();
      b->GetEndAtom()->SetAromatic();
    }
    mol.SetAromaticPerceived();
    OpenBabel::OBKekulize(&mol);
    mol.SetAromaticPerceived(false);
  }
  mol.SetTitle(m.name.c_str());
  mol.SetDimension(3);
  if (format.own_types_as_data) {
    std::string at, bt;
    for (std::size_t i = 0; i < m.atoms.size(); ++i)
      at += (i == 0 ? "" : i % 16 == 0 ? "\n" : " ") + m.atoms[i].type;
    for (std::size_t k = 0; k < m.bonds.size(); ++k)
      bt += (k == 0 ? "" : "\n") + std::to_string(m.bonds[k].a1) + " " +
            std::to_string(m.bonds[k].a2) + " " + std::to_string(m.bonds[k].btype);
    auto* ad = new OpenBabel::OBPairData;
    ad->SetAttribute(kSdAtomTypes);
    ad->SetValue(at);
    mol.SetData(ad);
    auto* bd = new OpenBabel::OBPairData;
    bd->SetAttribute(kSdBonds);
    bd->SetValue(bt);
    mol.SetData(bd);
  }
}

}  // namespace molwb
