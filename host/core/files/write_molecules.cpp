// SAVE's writers: .FRG in the columns of the library's reader, the formats of the
// field through Open Babel. A molecule the format cannot hold (a coordinate beyond its
// fields, a bond to no atom) is refused before anything is written, and the file is
// written beside its name and renamed, so that a failed save leaves nothing half done.
#include <openbabel/mol.h>
#include <openbabel/obconversion.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "host/core/files/formats.h"
#include "host/core/files/open_babel_records.h"
#include "host/core/host_error.h"
#include "lib/fold_case.h"
#include "lib/types.h"

namespace molwb {

namespace fs = std::filesystem;

namespace {

void write_text(const fs::path& file, const std::string& text) {
  fs::path tmp = file;
  tmp += ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw HostError("cannot create " + file.string());
    out << text;
    out.flush();
    if (!out) {
      out.close();
      std::error_code ec;
      fs::remove(tmp, ec);
      throw HostError("cannot write " + file.string());
    }
  }
  std::error_code ec;
  fs::rename(tmp, file, ec);
  if (ec) {
    const std::string why = ec.message();
    fs::remove(tmp, ec);
    throw HostError("cannot write " + file.string() + ": " + why);
  }
}

// A value as printed in messages: coordinates to the float the store keeps them in,
// limits to the last decimal of their fields.
std::string number(double v, int digits) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

// Every coordinate a finite number within what the format's fields hold; the writers
// of the field would write "nan", or run a long number into the next field.
void check_coordinates(const MolRecord& mol, const MoleculeFormat& format) {
  for (std::size_t i = 0; i < mol.atoms.size(); ++i) {
    const MolAtom& a = mol.atoms[i];
    const char* axis = "xyz";
    int k = 0;
    for (double v : {a.x, a.y, a.z}) {
      const std::string atom = "atom " + std::to_string(i + 1) + " (" + a.type + ")";
      if (!std::isfinite(v))
        throw HostError("a coordinate of " + atom + " is not a finite number (" + axis[k] + " = " +
                        number(v, 7) + ")");
      if (format.coordinates && (v < format.coordinates->low || v > format.coordinates->high))
        throw HostError(atom + " has " + axis[k] + " = " + number(v, 7) + " A, which " +
                        upper_case(std::string(format.name)) + " cannot hold: its fields take " +
                        number(format.coordinates->low, 15) + " to " +
                        number(format.coordinates->high, 15) + " A");
      ++k;
    }
  }
}

// A coordinate in the 9 columns of its field, with as many decimals as fit (five for
// any molecule of ordinary size).
std::string frg_coordinate(double v) {
  char buf[32];
  for (int decimals = 5; decimals >= 0; --decimals)
    if (std::snprintf(buf, sizeof buf, "%9.*f", decimals, v) == 9) return buf;
  throw HostError("coordinate " + number(v, 7) + " does not fit the 9 columns of its field");
}

MoleculeFormat frg_format() {
  return *format_named("frg");
}

// The file's text as Open Babel's writer of the format makes it.
std::string field_text(const MolRecord& mol, const MoleculeFormat& format,
                       const AtomTypeTable& types) {
  check_coordinates(mol, format);
  ObMessages messages;
  OpenBabel::OBMol obmol;
  build_obmol(mol, format, types, obmol);
  OpenBabel::OBConversion conv;
  if (!conv.SetOutFormat(std::string(format.open_babel_name).c_str()))
    throw HostError("Open Babel has no writer for " + std::string(format.open_babel_name));
  std::ostringstream out;
  bool written = false;
  try {
    written = conv.Write(&obmol, &out);
  } catch (...) {
    written = false;
  }
  if (!written) {
    const std::string why = messages.last();
    throw HostError("Open Babel cannot write the molecule" + (why.empty() ? "" : " (" + why + ")"));
  }
  return out.str();
}

}  // namespace

std::string frg_text(const MolRecord& mol) {
  if (mol.atoms.size() > static_cast<std::size_t>(kMaxRecords) ||
      mol.bonds.size() > static_cast<std::size_t>(kMaxRecords))
    throw HostError("too many atoms or bonds for a molecule file");
  check_coordinates(mol, frg_format());
  char buf[64];
  std::string name = mol.name;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  // Columns 1-5 natoms, 14-18 nbonds; the name after them is for the reader of the file.
  std::snprintf(buf, sizeof buf, "%5zu        %5zu", mol.atoms.size(), mol.bonds.size());
  std::string text = buf;
  text += (name.empty() ? "" : "  " + name) + "\n";
  for (std::size_t i = 0; i < mol.atoms.size(); ++i) {
    const MolAtom& a = mol.atoms[i];
    if (a.type.empty() || a.type.size() > 4 || a.type.find_first_of(" \t") != std::string::npos)
      throw HostError("atom " + std::to_string(i + 1) + " has the type '" + a.type +
                      "', which columns 7-10 cannot hold");
    // Columns 1-5 atom number, 7-10 type, 12-20 x, 21-29 y, 30-38 z.
    std::snprintf(buf, sizeof buf, "%5zu %-4s ", i + 1, a.type.c_str());
    text += buf;
    for (double v : {a.x, a.y, a.z}) text += frg_coordinate(v);
    text += "\n";
  }
  static const char* const kLabels[] = {"SINGLE", "DOUBLE", "TRIPLE", "AMIDE", "AROMATIC"};
  for (std::size_t k = 0; k < mol.bonds.size(); ++k) {
    const MolBond& b = mol.bonds[k];
    if (b.btype < BT_SINGLE || b.btype > BT_AROMATIC || b.a1 < -9999 || b.a1 > 99999 ||
        b.a2 < -9999 || b.a2 > 99999)
      throw HostError("bond " + std::to_string(k + 1) + " cannot be written (type " +
                      std::to_string(b.btype) + ")");
    // Columns 1-5 bond number, 7-11 first atom, 13-17 second atom, 20- the label.
    std::snprintf(buf, sizeof buf, "%5zu %5d %5d  %s\n", k + 1, b.a1, b.a2, kLabels[b.btype - 1]);
    text += buf;
  }
  return text;
}

void write_molecule(const fs::path& file, const MoleculeFormat& format, const MolRecord& mol,
                    const AtomTypeTable& types) {
  if (!format.saves)
    throw HostError(file.string() + ": SAVE does not write " + std::string(format.title) + "s");
  std::string text;
  try {
    text = format.reader == FormatReader::MoleculeFileReader ? frg_text(mol)
                                                             : field_text(mol, format, types);
  } catch (const HostError& e) {
    throw HostError(file.string() + ": " + e.what());
  }
  write_text(file, text);
}

}  // namespace molwb
