// Reading the formats of the field with Open Babel, within limits of size, line length
// and time: a file of records (SDF, MOL2, PDB, XYZ) whole or not at all, a file of a
// record a line (SMILES) line by line, each record that cannot be read told and left out.
#include <openbabel/mol.h>
#include <openbabel/obconversion.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>

#include "host/core/files/formats.h"
#include "host/core/files/open_babel_records.h"
#include "host/core/files/smiles_3d.h"
#include "host/core/host_error.h"
#include "lib/fold_case.h"

namespace molwb {

namespace fs = std::filesystem;

namespace {

// What the readers of the field are given at most. Open Babel's line buffer is 32 KiB
// and its PDB reader never gets past a longer line; records of the field are a few
// hundred characters wide. The time (read_time_limit) is checked between records here,
// and bounds a single record only in a reader child, which the host kills.
constexpr std::size_t kMaxFileBytes = 64u << 20;
constexpr std::size_t kMaxLineBytes = 16u << 10;
constexpr auto kDefaultReadTime = std::chrono::seconds(30);

constexpr const char* kBlanks = " \t\r\n\v\f";

bool only_closing_line_left(const std::string& text, std::size_t from, std::string_view closing) {
  if (closing.empty() || from >= text.size()) return false;
  const std::size_t first = text.find_first_not_of(kBlanks, from);
  return first != std::string::npos && text.compare(first, closing.size(), closing) == 0 &&
         text.find_first_not_of(kBlanks, first + closing.size()) == std::string::npos;
}

int line_at(const std::string& text, std::size_t pos) {
  pos = std::min(pos, text.size());
  return 1 +
         static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(pos), '\n'));
}

// line_at for positions that only grow, counting from the last one: a file's records
// are told where they start in one pass over it, not one from its start each.
class LineCounter {
 public:
  explicit LineCounter(const std::string& text) : text_(text) {}
  int at(std::size_t pos) {
    pos = std::min(pos, text_.size());
    if (pos < pos_) return line_at(text_, pos);
    line_ += static_cast<int>(std::count(text_.begin() + static_cast<long>(pos_),
                                         text_.begin() + static_cast<long>(pos), '\n'));
    pos_ = pos;
    return line_;
  }

 private:
  const std::string& text_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

std::string where(const std::string& source, int line) {
  return source + " line " + std::to_string(line);
}

class Deadline {
 public:
  Deadline() : limit_(read_time_limit()), end_(std::chrono::steady_clock::now() + limit_) {}
  void check(const std::string& source) const {
    if (std::chrono::steady_clock::now() > end_)
      throw HostError(source + ": reading took longer than " + std::to_string(limit_.count()) +
                      " seconds");
  }

 private:
  std::chrono::seconds limit_;
  std::chrono::steady_clock::time_point end_;
};

// A PDB record's name, which Open Babel leaves out of the title: its first COMPND line
// (the text after "MOLECULE:" where it has one), else its HEADER's classification;
// "" when it has neither.
std::string pdb_title(const std::string& text, std::size_t from, std::size_t to) {
  std::string header;
  std::istringstream lines(text.substr(from, to > from ? to - from : 0));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("COMPND", 0) == 0) {
      std::string name = line.size() > 10 ? line.substr(10) : std::string();
      if (const std::size_t m = name.find("MOLECULE:"); m != std::string::npos)
        name = name.substr(m + 9);
      name = trim(name);
      if (!name.empty() && name.back() == ';') name = trim(name.substr(0, name.size() - 1));
      if (!name.empty()) return name;
    } else if (line.rfind("HEADER", 0) == 0 && header.empty() && line.size() > 10) {
      header = trim(line.substr(10, 40));
    } else if (line.rfind("ATOM", 0) == 0 || line.rfind("HETATM", 0) == 0) {
      break;
    }
  }
  return header;
}

// A file of records, every one of which must read.
MoleculesRead read_records(const std::string& file, const std::string& text,
                           const MoleculeFormat& format, const AtomTypeTable& types,
                           OpenBabel::OBConversion& conv, ObMessages& messages) {
  std::istringstream in(text);
  const bool blank = trim(text).empty();
  std::string stem = fs::path(file).filename().string();
  stem = stem.substr(0, stem.find('.'));
  MoleculesRead read;
  const Deadline deadline;
  LineCounter lines(text);
  std::size_t record_start = 0;
  for (;;) {
    record_start = static_cast<std::size_t>(in.tellg());
    // A closing line after the last record ends the file; it is no record of its own.
    if (!read.mols.empty() && only_closing_line_left(text, record_start, format.closing_line))
      return read;
    const int record = static_cast<int>(read.mols.size()) + 1;
    const std::string molecule = "molecule " + std::to_string(record);
    OpenBabel::OBMol mol;
    // The readers throw on some malformed records (a short field taken apart).
    try {
      if (!conv.Read(&mol, &in)) break;
    } catch (const std::bad_alloc&) {
      throw HostError(where(file, lines.at(record_start)) + ": " + molecule +
                      " needs more memory than reading may take");
    } catch (const std::exception& e) {
      throw HostError(where(file, lines.at(record_start)) + ": " + molecule + " cannot be read (" +
                      e.what() + ")");
    } catch (...) {
      throw HostError(where(file, lines.at(record_start)) + ": " + molecule + " cannot be read");
    }
    deadline.check(file);
    if (format.name == "pdb" && trim(mol.GetTitle()).empty()) {
      const std::streampos end = in.tellg();
      const std::size_t to = end < 0 ? text.size() : static_cast<std::size_t>(end);
      mol.SetTitle(pdb_title(text, record_start, to).c_str());
    }
    read.mols.push_back(
        record_of(mol, format, types, stem, where(file, lines.at(record_start)), record));
  }
  // The reader stops at the end of the file or at a record it cannot read; anything
  // but white space left behind is the latter.
  in.clear();
  in >> std::ws;
  const bool rest = in.peek() != std::char_traits<char>::eof();
  if (!rest && !read.mols.empty()) return read;
  const std::string why = messages.last();
  if (blank) throw HostError(file + ": no molecule in the file");
  throw HostError(where(file, lines.at(record_start)) + ": molecule " +
                  std::to_string(read.mols.size() + 1) + " cannot be read" +
                  (why.empty() ? "" : " (" + why + ")"));
}

// The molecule of one line's record (a SMILES), named, with 3D coordinates where the
// format has none; throws HostError saying why not.
OpenBabel::OBMol molecule_of_line(const std::string& smiles, const std::string& name,
                                  const MoleculeFormat& format, OpenBabel::OBConversion& conv,
                                  ObMessages& messages) {
  OpenBabel::OBMol mol;
  messages.clear();
  bool ok = false;
  try {
    ok = conv.ReadString(&mol, smiles);
  } catch (const std::exception&) {
    ok = false;
  }
  // Open Babel reads on past some faults (an aromatic ring it cannot kekulize) and
  // warns: such a SMILES is not the molecule it says.
  const std::string why = messages.last();
  if (!ok || !why.empty() || mol.NumAtoms() == 0)
    throw HostError("cannot read the SMILES " + smiles + (why.empty() ? "" : " (" + why + ")"));
  mol.SetTitle(name.c_str());
  if (!format.builds_coordinates) return mol;
  try {
    build_3d(mol);
  } catch (const HostError& e) {
    throw HostError("cannot give the SMILES " + smiles + " 3D coordinates (" + e.what() + ")");
  }
  return mol;
}

// Lines of a record and a name ("SMILES name"), or the one record of an inline source.
// Where records fail alone, one that cannot be read or built is skipped and told, and
// only a source of none such fails.
MoleculesRead read_record_lines(const std::string& source, const std::string& text,
                                bool inline_source, const MoleculeFormat& format,
                                const AtomTypeTable& types, OpenBabel::OBConversion& conv,
                                ObMessages& messages) {
  MoleculesRead read;
  const Deadline deadline;
  std::istringstream in(text);
  int line_no = 0, records = 0;
  for (std::string line; std::getline(in, line);) {
    ++line_no;
    line = trim(line);
    if (line.empty()) continue;
    const std::size_t gap = line.find_first_of(" \t");
    const std::string smiles = line.substr(0, gap);
    const std::string name = gap == std::string::npos ? "" : trim(line.substr(gap));
    if (records == 0 && !format.header_word.empty() && upper_case(smiles) == format.header_word)
      continue;
    ++records;
    const std::string at = inline_source ? source : where(source, line_no);
    try {
      OpenBabel::OBMol mol = molecule_of_line(smiles, name, format, conv, messages);
      read.mols.push_back(record_of(mol, format, types, smiles, at, records));
    } catch (const std::bad_alloc&) {
      throw HostError(at + ": molecule " + std::to_string(records) +
                      " needs more memory than reading may take");
    } catch (const HostError& e) {
      const std::string what = e.what();
      const std::string told = what.starts_with(at) ? what : at + ": " + what;
      if (!format.records_fail_alone) throw HostError(told);
      read.skipped.push_back(told);
    }
    deadline.check(source);
  }
  if (!read.mols.empty()) return read;
  if (read.skipped.empty()) throw HostError(source + ": no molecule in the file");
  std::string first = read.skipped.front();
  if (read.skipped.size() > 1)
    first += " (and " + std::to_string(read.skipped.size() - 1) + " more records like it)";
  throw HostError(first);
}

}  // namespace

std::string read_within_limits(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw HostError("cannot open " + file.string());
  const std::string too_large =
      file.string() + ": larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec || size > kMaxFileBytes) throw HostError(too_large);
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (text.size() > kMaxFileBytes) throw HostError(too_large);
  std::size_t line = 1, start = 0;
  for (;;) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (end - start > kMaxLineBytes)
      throw HostError(file.string() + ": line " + std::to_string(line) + " is longer than " +
                      std::to_string(kMaxLineBytes) + " characters");
    if (end == text.size()) return text;
    start = end + 1;
    ++line;
  }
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

MoleculesRead read_molecules_here(const std::string& source, const MoleculeFormat& format,
                                  const AtomTypeTable& types) {
  if (format.reader != FormatReader::OpenBabel)
    throw HostError(source + ": " + std::string(format.title) + "s are not read by Open Babel");
  ObMessages messages;
  OpenBabel::OBConversion conv;
  if (!conv.SetInFormat(std::string(format.open_babel_name).c_str()))
    throw HostError("Open Babel has no reader for " + std::string(format.open_babel_name));
  const bool inline_source =
      !format.inline_prefix.empty() && source.starts_with(format.inline_prefix);
  if (inline_source)
    return read_record_lines(source, source.substr(format.inline_prefix.size()), true, format,
                             types, conv, messages);
  const std::string text = read_within_limits(source);
  if (format.record_per_line)
    return read_record_lines(source, text, false, format, types, conv, messages);
  return read_records(source, text, format, types, conv, messages);
}

}  // namespace molwb
