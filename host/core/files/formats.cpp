#include "host/core/files/formats.h"

#include <openbabel/atom.h>
#include <openbabel/bond.h>
#include <openbabel/elements.h>
#include <openbabel/generic.h>
#include <openbabel/kekulize.h>
#include <openbabel/mol.h>
#include <openbabel/obconversion.h>
#include <openbabel/oberror.h>
#include <openbabel/obiter.h>
#include <openbabel/residue.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <new>
#include <set>
#include <sstream>
#include <utility>

#include "host/core/files/atom_typing.h"
#include "host/core/files/bounded_read.h"
#include "host/core/files/record_prescan.h"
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

namespace fs = std::filesystem;

namespace {

constexpr int kMaxRecords = 32767;  // atom and bond ids are 16-bit

// What the readers of the field are given at most. Open Babel's line buffer is 32 KiB
// and its PDB reader never gets past a longer line; records of the field are a few
// hundred characters wide. The time (read_time_limit) is checked between records here,
// and bounds a single record only in a reader child, which the host kills.
constexpr std::size_t kMaxFileBytes = 64u << 20;
constexpr std::size_t kMaxLineBytes = 16u << 10;
constexpr auto kDefaultReadTime = std::chrono::seconds(30);

// The executable whose children read; "" for none.
std::string& reader_exe() {
  static std::string exe;
  return exe;
}

// The file's text when it is within the limits; else false with why.
bool read_within_limits(const fs::path& file, std::string& text, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot open " + file.string();
    return false;
  }
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec || size > kMaxFileBytes) {
    error = file.string() + ": larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
    return false;
  }
  text.assign(std::istreambuf_iterator<char>(in), {});
  if (text.size() > kMaxFileBytes) {
    error = file.string() + ": larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
    return false;
  }
  std::size_t line = 1, start = 0;
  for (;;) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (end - start > kMaxLineBytes) {
      error = file.string() + ": line " + std::to_string(line) + " is longer than " +
              std::to_string(kMaxLineBytes) + " characters";
      return false;
    }
    if (end == text.size()) return true;
    start = end + 1;
    ++line;
  }
}

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Open Babel reports through one global log; while a file is converted its messages
// are kept here, to be shown with our own, and stay off the host's standard error.
class ObMessages {
 public:
  ObMessages() {
    OpenBabel::obErrorLog.ClearLog();
    OpenBabel::obErrorLog.SetOutputStream(&text_);
    OpenBabel::obErrorLog.SetOutputLevel(OpenBabel::obWarning);
  }
  ~ObMessages() { OpenBabel::obErrorLog.SetOutputStream(&std::clog); }
  ObMessages(const ObMessages&) = delete;
  ObMessages& operator=(const ObMessages&) = delete;

  // The last warning or error, one line ("" when there is none).
  std::string last() const {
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

 private:
  std::stringstream text_;
};

const AtomTypeEntry* find_type(const AtomTypeTable& types, const std::string& name) {
  for (const AtomTypeEntry& t : types)
    if (t.name == name) return &t;
  return nullptr;
}

// Our own types and bonds, as a molecule saved by this host carries them in its SD
// data; used only when they fit the record read: the same count of atoms with the
// same elements, the same bonds (as pairs) with fitting orders.
bool own_types_from_sd(OpenBabel::OBMol& mol, const AtomTypeTable& types,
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
    const AtomTypeEntry* t = find_type(types, own.atom_types[i]);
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

// The mass number the file gives the atom, 0 for none. MOL2 has no field for it and
// Open Babel's PDB reader takes an element column of D or T for plain hydrogen: there
// a hydrogen whose name starts with D or T is deuterium or tritium.
int mass_number(OpenBabel::OBAtom& a, MolFormat format) {
  if (const unsigned iso = a.GetIsotope(); iso > 0 && iso < 1000) return static_cast<int>(iso);
  if (a.GetAtomicNum() != 1 || (format != MolFormat::Mol2 && format != MolFormat::Pdb)) return 0;
  const OpenBabel::OBResidue* r = a.GetResidue();
  const std::string name = r ? trim(r->GetAtomID(&a)) : std::string();
  if (name.empty()) return 0;
  return name[0] == 'D' ? 2 : name[0] == 'T' ? 3 : 0;
}

bool convert(OpenBabel::OBMol& mol, MolFormat format, const AtomTypeTable& types,
             const std::string& fallback_name, int record, MolRecord& out, std::string& error) {
  if (mol.NumAtoms() == 0) {
    error = "molecule " + std::to_string(record) + " has no atoms";
    return false;
  }
  if (mol.NumAtoms() > static_cast<unsigned>(kMaxRecords) ||
      mol.NumBonds() > static_cast<unsigned>(kMaxRecords)) {
    error = "molecule " + std::to_string(record) + " has " + std::to_string(mol.NumAtoms()) +
            " atoms and " + std::to_string(mol.NumBonds()) + " bonds; at most " +
            std::to_string(kMaxRecords) + " of each fit a molecule";
    return false;
  }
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
  if (format != MolFormat::Sdf || !own_types_from_sd(mol, types, atoms, bonds, typing))
    typing = assign_types(atoms, bonds);

  out.name = trim(mol.GetTitle());
  if (out.name.empty()) out.name = fallback_name;
  std::size_t k = 0;
  FOR_ATOMS_OF_MOL(a, mol) {
    std::string type = typing.atom_types[k];
    const std::string element = atoms[k].symbol;
    ++k;
    if (!find_type(types, type)) type = element;  // a table without the organic types
    if (!find_type(types, type)) {
      out.notes.push_back("atom " + std::to_string(k) + " of " + out.name + ": element " + element +
                          " is not in the atom type table; it is a DU atom");
      type = "DU";
      if (!find_type(types, type)) {
        error = "the atom type table has no type for element " + element + " nor DU";
        return false;
      }
    }
    // The store keeps floats: what does not fit one would be no place at all.
    for (double v : {a->GetX(), a->GetY(), a->GetZ()})
      if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max()) {
        error = "atom " + std::to_string(k) + " of " + out.name +
                " has a coordinate that is not a finite number";
        return false;
      }
    out.atoms.push_back({type, a->GetX(), a->GetY(), a->GetZ(), mass_number(*a, format)});
  }
  for (std::size_t i = 0; i < bonds.size(); ++i)
    out.bonds.push_back({bonds[i].a + 1, bonds[i].b + 1, typing.bond_types[i]});
  return true;
}

// Writes the text through a file beside the target and a rename, so that a failed
// save leaves no half-written file under the name.
bool write_text(const fs::path& file, const std::string& text, std::string& error) {
  fs::path tmp = file;
  tmp += ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) {
      error = "cannot create " + file.string();
      return false;
    }
    out << text;
    out.flush();
    if (!out) {
      error = "cannot write " + file.string();
      out.close();
      std::error_code ec;
      fs::remove(tmp, ec);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(tmp, file, ec);
  if (ec) {
    error = "cannot write " + file.string() + ": " + ec.message();
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

// A coordinate in the 9 columns of its field, with as many decimals as fit (five for
// any molecule of ordinary size).
bool frg_coordinate(double v, std::string& out) {
  if (!std::isfinite(v)) return false;
  char buf[32];
  for (int decimals = 5; decimals >= 0; --decimals) {
    int n = std::snprintf(buf, sizeof buf, "%9.*f", decimals, v);
    if (n == 9) {
      out += buf;
      return true;
    }
  }
  return false;
}

int bond_order(std::int16_t code) {
  return code == BT_DOUBLE ? 2 : code == BT_TRIPLE ? 3 : 1;
}

bool build_obmol(const MolRecord& m, MolFormat format, const AtomTypeTable& types,
                 OpenBabel::OBMol& mol, std::string& error) {
  const int n = static_cast<int>(m.atoms.size());
  std::vector<int> z(m.atoms.size(), 0);
  mol.BeginModify();
  for (int i = 0; i < n; ++i) {
    const AtomTypeEntry* t = find_type(types, m.atoms[i].type);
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
      error = "bond " + std::to_string(k + 1) + " joins atoms " + std::to_string(b.a1) + " and " +
              std::to_string(b.a2) + ", which " + format_name(format) +
              " cannot hold (the molecule has " + std::to_string(n) + " atoms)";
      return false;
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
  if (format == MolFormat::Sdf) {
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
  return true;
}

}  // namespace

std::optional<MolFormat> format_of(const fs::path& file) {
  const std::string ext = upper_case(file.extension().string());
  if (ext == ".FRG" || ext == ".GRP") return MolFormat::Frg;
  if (ext == ".SDF" || ext == ".SD" || ext == ".MOL") return MolFormat::Sdf;
  if (ext == ".MOL2" || ext == ".ML2") return MolFormat::Mol2;
  if (ext == ".PDB" || ext == ".ENT") return MolFormat::Pdb;
  if (ext == ".XYZ") return MolFormat::Xyz;
  return std::nullopt;
}

const char* format_name(MolFormat f) {
  switch (f) {
    case MolFormat::Sdf:
      return "sdf";
    case MolFormat::Mol2:
      return "mol2";
    case MolFormat::Pdb:
      return "pdb";
    case MolFormat::Xyz:
      return "xyz";
    case MolFormat::Frg:
      break;
  }
  return "frg";
}

std::optional<MolFormat> field_format_named(std::string_view name) {
  for (MolFormat f : {MolFormat::Sdf, MolFormat::Mol2, MolFormat::Pdb, MolFormat::Xyz})
    if (name == format_name(f)) return f;
  return std::nullopt;
}

std::chrono::seconds read_time_limit() {
  const char* text = std::getenv("MOLWB_READ_SECONDS");
  if (!text || !*text) return kDefaultReadTime;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || n < 1 || n > 86400) return kDefaultReadTime;
  return std::chrono::seconds(n);
}

void read_molecules_with(const std::string& exe) {
  reader_exe() = exe;
}

bool read_molecules(const fs::path& file, MolFormat format, const AtomTypeTable& types,
                    std::vector<MolRecord>& out, std::string& error) {
  out.clear();
  // What is refused from its counts, or from a record the reader would stop on, is
  // refused before any reader starts.
  if (format != MolFormat::Frg) {
    std::string text;
    if (!read_within_limits(file, text, error)) return false;
    if (const auto fault = record_fault(format, text, kMaxRecords)) {
      error = file.string() + ": " + *fault;
      return false;
    }
  }
  if (format != MolFormat::Frg && !reader_exe().empty()) {
    bool started = false;
    const bool ok = read_in_child(reader_exe(), file, format, types, out, error, started);
    if (started) return ok;
  }
  return read_molecules_here(file, format, types, out, error);
}

bool read_molecules_here(const fs::path& file, MolFormat format, const AtomTypeTable& types,
                         std::vector<MolRecord>& out, std::string& error) {
  out.clear();
  if (format == MolFormat::Frg) {
    error = file.string() + ": .FRG files are read by the molecule file reader";
    return false;
  }
  ObMessages messages;
  OpenBabel::OBConversion conv;
  if (!conv.SetInFormat(format_name(format))) {
    error = "Open Babel has no reader for " + std::string(format_name(format));
    return false;
  }
  std::string text;
  if (!read_within_limits(file, text, error)) return false;
  std::istringstream in(text);
  in >> std::ws;
  const bool blank = in.peek() == std::char_traits<char>::eof();
  in.clear();
  in.seekg(0);
  std::string stem = file.filename().string();
  stem = stem.substr(0, stem.find('.'));
  std::vector<MolRecord> mols;
  const auto limit = read_time_limit();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    OpenBabel::OBMol mol;
    // The readers throw on some malformed records (a short field taken apart).
    try {
      if (!conv.Read(&mol, &in)) break;
    } catch (const std::bad_alloc&) {
      error = file.string() + ": molecule " + std::to_string(mols.size() + 1) +
              " needs more memory than reading may take";
      return false;
    } catch (const std::exception& e) {
      error = file.string() + ": molecule " + std::to_string(mols.size() + 1) +
              " cannot be read (" + e.what() + ")";
      return false;
    } catch (...) {
      error = file.string() + ": molecule " + std::to_string(mols.size() + 1) + " cannot be read";
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      error = file.string() + ": reading took longer than " + std::to_string(limit.count()) +
              " seconds";
      return false;
    }
    MolRecord rec;
    const int record = static_cast<int>(mols.size()) + 1;
    if (!convert(mol, format, types, stem, record, rec, error)) {
      error = file.string() + ": " + error;
      return false;
    }
    mols.push_back(std::move(rec));
  }
  // The reader stops at the end of the file or at a record it cannot read; anything
  // but white space left behind is the latter.
  in.clear();
  in >> std::ws;
  const bool rest = in.peek() != std::char_traits<char>::eof();
  if (rest || mols.empty()) {
    const std::string why = messages.last();
    error = file.string() + ": " +
            (blank ? std::string("no molecule in the file")
                   : "molecule " + std::to_string(mols.size() + 1) + " cannot be read") +
            (why.empty() ? "" : " (" + why + ")");
    return false;
  }
  out = std::move(mols);
  return true;
}

bool frg_text(const MolRecord& mol, std::string& text, std::string& error) {
  if (mol.atoms.size() > static_cast<std::size_t>(kMaxRecords) ||
      mol.bonds.size() > static_cast<std::size_t>(kMaxRecords)) {
    error = "too many atoms or bonds for a molecule file";
    return false;
  }
  char buf[64];
  std::string name = mol.name;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  // Columns 1-5 natoms, 14-18 nbonds; the name after them is for the reader of the file.
  std::snprintf(buf, sizeof buf, "%5zu        %5zu", mol.atoms.size(), mol.bonds.size());
  text = buf;
  text += (name.empty() ? "" : "  " + name) + "\n";
  for (std::size_t i = 0; i < mol.atoms.size(); ++i) {
    const MolAtom& a = mol.atoms[i];
    if (a.type.empty() || a.type.size() > 4 || a.type.find_first_of(" \t") != std::string::npos) {
      error = "atom " + std::to_string(i + 1) + " has the type '" + a.type +
              "', which columns 7-10 cannot hold";
      return false;
    }
    // Columns 1-5 atom number, 7-10 type, 12-20 x, 21-29 y, 30-38 z.
    std::snprintf(buf, sizeof buf, "%5zu %-4s ", i + 1, a.type.c_str());
    text += buf;
    for (double v : {a.x, a.y, a.z})
      if (!frg_coordinate(v, text)) {
        error = "a coordinate of atom " + std::to_string(i + 1) +
                " does not fit the 9 columns of its field";
        return false;
      }
    text += "\n";
  }
  static const char* const kLabels[] = {"SINGLE", "DOUBLE", "TRIPLE", "AMIDE", "AROMATIC"};
  for (std::size_t k = 0; k < mol.bonds.size(); ++k) {
    const MolBond& b = mol.bonds[k];
    if (b.btype < BT_SINGLE || b.btype > BT_AROMATIC || b.a1 < -9999 || b.a1 > 99999 ||
        b.a2 < -9999 || b.a2 > 99999) {
      error = "bond " + std::to_string(k + 1) + " cannot be written (type " +
              std::to_string(b.btype) + ")";
      return false;
    }
    // Columns 1-5 bond number, 7-11 first atom, 13-17 second atom, 20- the label.
    std::snprintf(buf, sizeof buf, "%5zu %5d %5d  %s\n", k + 1, b.a1, b.a2, kLabels[b.btype - 1]);
    text += buf;
  }
  return true;
}

bool write_molecule(const fs::path& file, MolFormat format, const MolRecord& mol,
                    const AtomTypeTable& types, std::string& error) {
  std::string text;
  if (format == MolFormat::Frg) {
    if (!frg_text(mol, text, error)) {
      error = file.string() + ": " + error;
      return false;
    }
    return write_text(file, text, error);
  }
  // The writers of the field would write "nan" or "inf", which no reader takes back.
  for (std::size_t i = 0; i < mol.atoms.size(); ++i)
    for (double v : {mol.atoms[i].x, mol.atoms[i].y, mol.atoms[i].z})
      if (!std::isfinite(v)) {
        error = file.string() + ": a coordinate of atom " + std::to_string(i + 1) +
                " is not a finite number";
        return false;
      }
  ObMessages messages;
  OpenBabel::OBMol obmol;
  if (!build_obmol(mol, format, types, obmol, error)) {
    error = file.string() + ": " + error;
    return false;
  }
  OpenBabel::OBConversion conv;
  if (!conv.SetOutFormat(format_name(format))) {
    error = "Open Babel has no writer for " + std::string(format_name(format));
    return false;
  }
  std::ostringstream out;
  bool written = false;
  try {
    written = conv.Write(&obmol, &out);
  } catch (...) {
    written = false;
  }
  if (!written) {
    const std::string why = messages.last();
    error = "cannot write " + file.string() + (why.empty() ? "" : " (" + why + ")");
    return false;
  }
  return write_text(file, out.str(), error);
}

}  // namespace molwb
