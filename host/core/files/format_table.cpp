#include "host/core/files/format_table.h"

#include <algorithm>
#include <array>

#include "lib/fold_case.h"

namespace molwb {

namespace {

constexpr std::string_view kFrgExtensions[] = {".FRG", ".GRP"};
constexpr std::string_view kSdfExtensions[] = {".SDF", ".SD", ".MOL"};
constexpr std::string_view kMol2Extensions[] = {".MOL2", ".ML2"};
constexpr std::string_view kPdbExtensions[] = {".PDB", ".ENT"};
constexpr std::string_view kXyzExtensions[] = {".XYZ"};
constexpr std::string_view kSmilesExtensions[] = {".SMI", ".SMILES"};
constexpr std::string_view kCryExtensions[] = {".CRY"};
constexpr std::string_view kCifExtensions[] = {".CIF"};

constexpr MoleculeFormat frg() {
  MoleculeFormat f;
  f.name = "frg";
  f.title = "fragment file";
  f.extensions = kFrgExtensions;
  f.reader = FormatReader::MoleculeFileReader;
  f.loads = f.saves = true;
  f.bond_orders = true;
  // Nine columns a coordinate, with as many decimals as fit.
  f.coordinates = CoordinateRange{-99999999, 999999999};
  return f;
}

constexpr MoleculeFormat sdf() {
  MoleculeFormat f;
  f.name = "sdf";
  f.title = "SD file";
  f.extensions = kSdfExtensions;
  f.open_babel_name = "sdf";
  f.loads = f.saves = true;
  f.charges = f.isotopes = f.bond_orders = true;
  f.coordinates = CoordinateRange{-9999.9999, 99999.9999};  // the atom block's 10.4 fields
  f.own_types_as_data = true;
  return f;
}

constexpr MoleculeFormat mol2() {
  MoleculeFormat f;
  f.name = "mol2";
  f.title = "MOL2 file";
  f.extensions = kMol2Extensions;
  f.open_babel_name = "mol2";
  f.loads = f.saves = true;
  f.charges = f.bond_orders = true;
  f.hydrogen_isotopes_by_name = true;  // its atom records have no mass field
  return f;                            // fields apart by blanks: any float fits
}

constexpr MoleculeFormat pdb() {
  MoleculeFormat f;
  f.name = "pdb";
  f.title = "PDB file";
  f.extensions = kPdbExtensions;
  f.open_babel_name = "pdb";
  f.loads = f.saves = true;
  f.charges = f.cells = true;
  f.coordinates = CoordinateRange{-999.999, 9999.999};  // columns 31-54, 8.3 each
  // Open Babel takes an element column of D or T for plain hydrogen.
  f.hydrogen_isotopes_by_name = true;
  f.closing_line = "END";  // after the last model's ENDMDL
  return f;
}

constexpr MoleculeFormat xyz() {
  MoleculeFormat f;
  f.name = "xyz";
  f.title = "XYZ file";
  f.extensions = kXyzExtensions;
  f.open_babel_name = "xyz";
  f.loads = f.saves = true;
  // Fields of 15 with 5 decimals, read apart by blanks: 14 characters leave one.
  f.coordinates = CoordinateRange{-9999999.99999, 99999999.99999};
  return f;
}

constexpr MoleculeFormat smiles() {
  MoleculeFormat f;
  f.name = "smi";
  f.title = "SMILES file";
  f.extensions = kSmilesExtensions;
  f.open_babel_name = "smi";
  f.loads = true;
  f.charges = f.isotopes = f.bond_orders = true;
  f.record_per_line = f.records_fail_alone = true;
  f.builds_coordinates = true;
  f.header_word = "SMILES";  // the "SMILES Name" line RDKit's writer puts first
  f.inline_prefix = "smiles:";
  f.unnamed_by_own_text = true;
  return f;
}

constexpr MoleculeFormat cry() {
  MoleculeFormat f;
  f.name = "cry";
  f.title = "crystal file";
  f.extensions = kCryExtensions;
  f.reader = FormatReader::CrystalModule;
  f.crystal = true;
  f.cells = true;
  return f;
}

constexpr MoleculeFormat cif() {
  MoleculeFormat f;
  f.name = "cif";
  f.title = "crystallographic information file";
  f.extensions = kCifExtensions;
  f.reader = FormatReader::Gemmi;
  f.crystal = true;
  f.converted_to = "cry";
  f.cells = true;
  return f;
}

constexpr std::array<MoleculeFormat, 8> kFormats = {frg(), sdf(),    mol2(), pdb(),
                                                    xyz(), smiles(), cry(),  cif()};

}  // namespace

std::span<const MoleculeFormat> molecule_formats() {
  return kFormats;
}

std::optional<MoleculeFormat> format_of_file(const std::filesystem::path& file) {
  const std::string ext = upper_case(file.extension().string());
  for (const MoleculeFormat& f : kFormats)
    if (std::find(f.extensions.begin(), f.extensions.end(), ext) != f.extensions.end()) return f;
  return std::nullopt;
}

std::optional<MoleculeFormat> format_named(std::string_view name) {
  for (const MoleculeFormat& f : kFormats)
    if (f.name == name) return f;
  return std::nullopt;
}

std::optional<MoleculeFormat> format_of_inline(std::string_view source) {
  for (const MoleculeFormat& f : kFormats)
    if (!f.inline_prefix.empty() && source.starts_with(f.inline_prefix)) return f;
  return std::nullopt;
}

bool loadable(const MoleculeFormat& f) {
  return f.loads;
}
bool uploadable(const MoleculeFormat& f) {
  return f.loads || f.crystal;
}
bool savable(const MoleculeFormat& f) {
  return f.saves;
}

std::vector<std::string> extensions_where(bool (*pass)(const MoleculeFormat&)) {
  std::vector<std::string> out;
  for (const MoleculeFormat& f : kFormats)
    if (pass(f))
      for (std::string_view e : f.extensions) out.emplace_back(e);
  return out;
}

std::vector<std::string> names_where(bool (*pass)(const MoleculeFormat&)) {
  std::vector<std::string> out;
  for (const MoleculeFormat& f : kFormats)
    if (pass(f)) out.emplace_back(f.name);
  return out;
}

std::string word_list(const std::vector<std::string>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i)
    out += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
  return out;
}

}  // namespace molwb
