#include "host/core/files/record_prescan.h"

#include <cctype>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

namespace molwb {

namespace {

// The text's lines, without their line ends, each with its 1-based number.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  bool next(std::string_view& line) {
    if (at_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', at_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(at_, end - at_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at_ = end + 1;
    ++number_;
    return true;
  }
  long number() const { return number_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  long number_ = 0;
};

// The leading integer of the text after white space; -1 when there is none.
long leading_count(std::string_view s, std::size_t max_digits = 12) {
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  std::size_t j = i;
  while (j < s.size() && j - i < max_digits && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
  if (j == i) return -1;
  return std::strtol(std::string(s.substr(i, j - i)).c_str(), nullptr, 10);
}

bool starts_with(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

std::vector<std::string> words(std::string_view s) {
  std::istringstream in{std::string(s)};
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string too_many(long mol, long atoms, long max) {
  return "molecule " + std::to_string(mol) + " has " + std::to_string(atoms) +
         " atoms; a molecule holds at most " + std::to_string(max) + ", so nothing was loaded";
}

std::optional<std::string> sdf_fault(std::string_view text, long max) {
  Lines lines(text);
  std::string_view line;
  long mol = 1, in_record = 0;
  bool v3000 = false, atom_block = false;
  std::string atom_line;  // a V3000 atom line with its continuations
  long atom_line_at = 0;
  while (lines.next(line)) {
    ++in_record;
    if (line == "$$$$") {
      ++mol;
      in_record = 0;
      v3000 = atom_block = false;
      continue;
    }
    if (in_record == 4) {
      v3000 = line.find("V3000") != std::string_view::npos;
      const long atoms = v3000 ? 0 : leading_count(line.substr(0, 3));
      if (atoms > max) return too_many(mol, atoms, max);
      continue;
    }
    if (!v3000 || !starts_with(line, "M  V30")) continue;
    std::string_view body = line.substr(6);
    const std::vector<std::string> w = words(body);
    if (!atom_block) {
      if (w.size() >= 2 && w[0] == "COUNTS") {
        const long atoms = leading_count(w[1]);
        if (atoms > max) return too_many(mol, atoms, max);
      }
      if (w.size() >= 2 && w[0] == "BEGIN" && w[1] == "ATOM") atom_block = true;
      continue;
    }
    if (w.size() >= 2 && w[0] == "END" && w[1] == "ATOM") {
      atom_block = false;
      continue;
    }
    if (atom_line.empty()) atom_line_at = lines.number();
    atom_line += std::string(body);
    // A line that ends in '-' goes on in the next one.
    if (!atom_line.empty() && atom_line.back() == '-') {
      atom_line.pop_back();
      continue;
    }
    const std::size_t fields = words(atom_line).size();
    atom_line.clear();
    if (fields < 6) {
      return "molecule " + std::to_string(mol) + ", line " + std::to_string(atom_line_at) +
             ": a V3000 atom line has " + std::to_string(fields) +
             " fields where an index, a type, x, y, z and a map number are needed, so nothing "
             "was loaded";
    }
  }
  return std::nullopt;
}

std::optional<std::string> mol2_fault(std::string_view text, long max) {
  Lines lines(text);
  std::string_view line;
  long mol = 0, after_header = -1;
  while (lines.next(line)) {
    if (starts_with(line, "@<TRIPOS>MOLECULE")) {
      ++mol;
      after_header = 0;
      continue;
    }
    if (after_header < 0) continue;
    // The name, then the counts line.
    if (++after_header == 2) {
      const long atoms = leading_count(line);
      if (atoms > max) return too_many(mol, atoms, max);
      after_header = -1;
    }
  }
  return std::nullopt;
}

std::optional<std::string> xyz_fault(std::string_view text, long max) {
  Lines lines(text);
  std::string_view line;
  long mol = 0;
  while (lines.next(line)) {
    if (words(line).empty()) continue;
    const long atoms = leading_count(line);
    if (atoms < 0) return std::nullopt;  // not a count: the reader says what it makes of it
    ++mol;
    if (atoms > max) return too_many(mol, atoms, max);
    for (long k = 0; k < atoms + 1 && lines.next(line); ++k) {
    }
  }
  return std::nullopt;
}

std::optional<std::string> pdb_fault(std::string_view text, long max) {
  Lines lines(text);
  std::string_view line;
  long mol = 1, atoms = 0;
  while (lines.next(line)) {
    if (starts_with(line, "ATOM  ") || starts_with(line, "HETATM")) {
      if (++atoms > max) {
        return "molecule " + std::to_string(mol) + " has more than " + std::to_string(max) +
               " atoms (line " + std::to_string(lines.number()) +
               "); a molecule holds at most that many, so nothing was loaded";
      }
    } else if (starts_with(line, "ENDMDL") || starts_with(line, "END")) {
      if (atoms > 0) ++mol;
      atoms = 0;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> record_fault(const MoleculeFormat& format, std::string_view text,
                                        long max_atoms) {
  if (format.name == "sdf") return sdf_fault(text, max_atoms);
  if (format.name == "mol2") return mol2_fault(text, max_atoms);
  if (format.name == "xyz") return xyz_fault(text, max_atoms);
  if (format.name == "pdb") return pdb_fault(text, max_atoms);
  return std::nullopt;
}

}  // namespace molwb
