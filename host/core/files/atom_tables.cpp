// The atom type table (ATOMTYPE.TAB) and the bond parameter table (BONDPARM.TAB):
// read from the data folder at start into host memory and published through the
// communication area. Both are text, one record a line, written by
// tools/gen_atomtables.py; the formats are described at the top of each file.
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/core/files/tables.h"
#include "host/core/host_core.h"
#include "host/core/host_error.h"
#include "lib/molstore.h"
#include "lib/types.h"

namespace molwb {

namespace {

constexpr int kMaxAtomTypes = 1000;  // the bond table grows with the square
constexpr int kMaxNameChars = 4;     // lookups compare four characters
constexpr int kFixedTypes = 4;
constexpr const char* kFixedNames[kFixedTypes] = {"~", "*", "DU", "LP"};
constexpr const char* kBondLabels[] = {"SINGLE", "DOUBLE", "TRIPLE", "AMIDE", "AROMATIC"};
// A pair that forms no bond: a negative length, which the modules replace by their
// defaults or never match, and a valid bond type, so no caller can store type 0.
constexpr float kNoBondLength = -1.0f;
constexpr float kMaxBondLength = 10.0f;

// The lines of a table file, each cut at '#' and split into blank-separated fields.
class TableReader {
 public:
  explicit TableReader(const std::filesystem::path& path) : path_(path.string()), in_(path) {
    if (!in_) throw HostError(path_ + ": cannot open the file");
  }

  // The fields of the next line that has any; false at end of file.
  bool next(std::vector<std::string>& fields) {
    std::string line;
    while (std::getline(in_, line)) {
      ++line_no_;
      if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
      fields.clear();
      std::size_t i = 0;
      while (true) {
        while (i < line.size() && is_blank(line[i])) ++i;
        if (i == line.size()) break;
        std::size_t j = i;
        while (j < line.size() && !is_blank(line[j])) ++j;
        fields.push_back(line.substr(i, j - i));
        i = j;
      }
      if (!fields.empty()) return true;
    }
    if (in_.bad()) fail("the file cannot be read");
    return false;
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw HostError(path_ + ": line " + std::to_string(line_no_) + ": " + what);
  }

  int line_no() const { return line_no_; }

 private:
  static bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
  }

  std::string path_;
  std::ifstream in_;
  int line_no_ = 0;
};

bool parse_int(const std::string& s, int& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool parse_float(const std::string& s, float& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && std::isfinite(out);
}

std::string shown(const std::string& s) {
  return "\"" + (s.size() > 40 ? s.substr(0, 40) + "..." : s) + "\"";
}

bool printable_name(const std::string& s) {
  for (unsigned char c : s)
    if (c <= ' ' || c >= 127) return false;
  return true;
}

struct AtomTypeLine {
  std::string name;
  int atomic_no, color, gtype;
};

std::vector<AtomTypeLine> read_atom_types(const std::filesystem::path& path, int n_geom_types) {
  TableReader in(path);
  std::vector<AtomTypeLine> types;
  std::map<std::string, int> ids;
  std::vector<std::string> f;
  while (in.next(f)) {
    const int id = static_cast<int>(types.size()) + 1;
    if (f.size() < 5)
      in.fail("expected ID NAME ATOMIC_NO COLOUR GEOMETRY [DESCRIPTION], found " +
              std::to_string(f.size()) + " field(s)");
    int read_id = 0;
    if (!parse_int(f[0], read_id) || read_id != id)
      in.fail("expected the atom type id " + std::to_string(id) + ", found " + shown(f[0]));
    if (id > kMaxAtomTypes) in.fail("more than " + std::to_string(kMaxAtomTypes) + " atom types");
    AtomTypeLine t{f[1], 0, 0, 0};
    if (t.name.size() > kMaxNameChars || !printable_name(t.name))
      in.fail("expected a type name of 1 to 4 printable characters, found " + shown(t.name));
    if (id <= kFixedTypes && t.name != kFixedNames[id - 1])
      in.fail("expected the fixed type \"" + std::string(kFixedNames[id - 1]) + "\" as id " +
              std::to_string(id) + ", found " + shown(t.name));
    if (auto it = ids.find(t.name); it != ids.end())
      in.fail("type name " + shown(t.name) + " already given as id " + std::to_string(it->second));
    if (!parse_int(f[2], t.atomic_no) || t.atomic_no < 0 || t.atomic_no > 118)
      in.fail("expected an atomic number 0..118, found " + shown(f[2]));
    if (!parse_int(f[3], t.color) || t.color < 0 || t.color > 15)
      in.fail("expected a colour 0..15, found " + shown(f[3]));
    const int max_geom = n_geom_types > 0 ? n_geom_types : 32767;
    if (!parse_int(f[4], t.gtype) || t.gtype < 1 || t.gtype > max_geom)
      in.fail("expected a geometry number 1.." +
              (n_geom_types > 0 ? std::to_string(n_geom_types) + " (GEOMDEF.TAB)" : "32767") +
              ", found " + shown(f[4]));
    ids[t.name] = id;
    types.push_back(t);
  }
  if (types.size() < kFixedTypes)
    in.fail("end of file: expected at least the fixed types ~ * DU LP");
  return types;
}

std::uint32_t alloc_table(HostCore& core, std::uint64_t bytes, const std::filesystem::path& path) {
  std::uint32_t addr = core.memory().alloc(bytes);
  std::uint8_t* p = addr ? FarAddr(addr).bytes(static_cast<std::uint32_t>(bytes)) : nullptr;
  if (!p)
    throw HostError(path.string() + ": host memory too small for the table (" +
                    std::to_string(bytes) + " bytes)");
  std::memset(p, 0, bytes);
  return addr;
}

}  // namespace

void load_atom_tables(HostCore& core) {
  const std::filesystem::path dir = core.options().data_dir;
  const std::filesystem::path atom_path = dir / "ATOMTYPE.TAB";
  const std::filesystem::path bond_path = dir / "BONDPARM.TAB";
  // A data folder without atom types: the modules report "ATOM TYPE FILE NOT READ YET".
  if (!std::filesystem::exists(atom_path)) return;
  COMM_AREA* comm = core.comm();
  if (!comm) throw HostError("no communication area for the atom tables");

  const std::vector<AtomTypeLine> types = read_atom_types(atom_path, comm->n_geom_types);
  const int n = static_cast<int>(types.size());
  const std::uint32_t atypes_addr =
      alloc_table(core, std::uint64_t(n) * sizeof(ATYPE_REC), atom_path);
  FarPtr<ATYPE_REC> atypes(atypes_addr);
  std::map<std::string, std::int16_t> ids;
  for (int i = 0; i < n; ++i) {
    ATYPE_REC rec{};
    rec.color = static_cast<std::int16_t>(types[i].color);
    std::memcpy(rec.name, types[i].name.data(), types[i].name.size());
    rec.atomic_no = static_cast<std::int16_t>(types[i].atomic_no);
    rec.gtype = static_cast<std::int16_t>(types[i].gtype);
    *atypes.at(i) = rec;
    ids[types[i].name] = static_cast<std::int16_t>(i + 1);
  }

  // Every pair exactly once, in either order.
  const std::int64_t n_pairs = std::int64_t(n) * (n + 1) / 2;
  const std::uint32_t bonds_addr = alloc_table(core, n_pairs * sizeof(BOND_PARAM), bond_path);
  FarPtr<BOND_PARAM> bonds(bonds_addr);
  std::vector<int> given_on(static_cast<std::size_t>(n_pairs), 0);
  {
    TableReader in(bond_path);
    std::vector<std::string> f;
    while (in.next(f)) {
      if (f.size() != 3 && f.size() != 4)
        in.fail("expected TYPE1 TYPE2 LENGTH BONDTYPE or TYPE1 TYPE2 NONE, found " +
                std::to_string(f.size()) + " field(s)");
      std::int16_t t[2];
      for (int k = 0; k < 2; ++k) {
        auto it = ids.find(f[k]);
        if (it == ids.end()) in.fail("expected an atom type of ATOMTYPE.TAB, found " + shown(f[k]));
        t[k] = it->second;
      }
      BOND_PARAM p{kNoBondLength, BT_SINGLE};
      if (f.size() == 3) {
        if (f[2] != "NONE")
          in.fail("expected a length and a bond type, or NONE, found " + shown(f[2]));
      } else {
        float length = 0.0f;
        if (!parse_float(f[2], length) || length <= 0.0f || length > kMaxBondLength)
          in.fail("expected a bond length in angstrom (0 to 10), found " + shown(f[2]));
        p.length = length;
        p.btype = 0;
        for (int code = 1; code <= 5; ++code)
          if (f[3] == kBondLabels[code - 1]) p.btype = static_cast<std::int16_t>(code);
        if (p.btype == 0)
          in.fail("expected a bond type SINGLE, DOUBLE, TRIPLE, AMIDE or AROMATIC, found " +
                  shown(f[3]));
      }
      const std::int32_t index = bond_param_index(t[0], t[1]);
      if (int before = given_on[static_cast<std::size_t>(index)])
        in.fail("the pair " + f[0] + " " + f[1] + " was already given on line " +
                std::to_string(before));
      given_on[static_cast<std::size_t>(index)] = in.line_no();
      *bonds.at(index) = p;
    }
    for (int hi = 1; hi <= n; ++hi)
      for (int lo = 1; lo <= hi; ++lo)
        if (!given_on[static_cast<std::size_t>(
                bond_param_index(static_cast<std::int16_t>(hi), static_cast<std::int16_t>(lo)))])
          in.fail("end of file: expected a line for the pair " + types[hi - 1].name + " " +
                  types[lo - 1].name);
  }

  comm->atom_types = atypes;
  comm->n_atom_types = static_cast<std::int16_t>(n);
  comm->bond_table = bonds;
}

}  // namespace molwb
