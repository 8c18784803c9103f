// The one table of the files the workbench reads and writes: a row a format, with its
// extensions, what LOAD, SAVE and an upload do with it, what it carries and how its
// reader and writer behave. LOAD, SAVE, the page's uploads and file listing and the
// types the page accepts all read this table, so that they cannot disagree.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace molwb {

// Who reads the format's files.
enum class FormatReader {
  MoleculeFileReader,  // the module library's reader of fixed-column .FRG files
  OpenBabel,           // the formats of the field
  Gemmi,               // crystallographic information files
  CrystalModule,       // the crystal module imports its crystal files itself
};

// The coordinates the fields of a format hold, in angstrom: a value outside would run
// into its neighbour or be cut.
struct CoordinateRange {
  double low = 0, high = 0;
};

struct MoleculeFormat {
  std::string_view name;   // "sdf": the reader child's argument and the page's save format
  std::string_view title;  // "MDL SD file", for people
  std::span<const std::string_view> extensions;  // upper case with the dot, the usual first
  FormatReader reader = FormatReader::OpenBabel;
  std::string_view open_babel_name;  // the format as Open Babel knows it ("" for none)

  bool loads = false;    // LOAD reads its molecules into the store
  bool saves = false;    // SAVE writes a molecule in it
  bool crystal = false;  // a crystal for the crystal module, which an upload puts on its path
  std::string_view converted_to;  // an upload is converted to the format of this name

  // What its files carry besides elements and coordinates.
  bool charges = false;
  bool isotopes = false;
  bool cells = false;
  bool bond_orders = false;

  // How its reader and writer behave.
  std::optional<CoordinateRange> coordinates;  // what SAVE can write; nullopt: any float
  bool own_types_as_data = false;  // SAVE stores our types and bonds in data items, LOAD takes them
  bool hydrogen_isotopes_by_name = false;  // a hydrogen named D... or T... is deuterium or tritium
  std::string_view closing_line;           // a last line after the records that ends the file
  bool record_per_line = false;            // a line a record: its first word, then its name
  bool records_fail_alone = false;         // a record that cannot be read is skipped and told
  bool builds_coordinates = false;         // 3D coordinates made from the connection table
  std::string_view header_word;            // a first line starting with this word is a header
  std::string_view inline_prefix;          // "smiles:": a source given in place of a file name
  bool unnamed_by_own_text =
      false;  // a record without a name is named after its text, not the file
};

// Every row, in the order messages and the page list them.
std::span<const MoleculeFormat> molecule_formats();

// The row of a file name's extension (any case); nullopt for any other.
std::optional<MoleculeFormat> format_of_file(const std::filesystem::path& file);
// The row of a name ("sdf"); nullopt for any other.
std::optional<MoleculeFormat> format_named(std::string_view name);
// The row whose inline prefix the source starts with ("smiles:CCO"); nullopt for a file name.
std::optional<MoleculeFormat> format_of_inline(std::string_view source);

// What a LOAD reads, an upload takes and SAVE writes.
bool loadable(const MoleculeFormat& f);
bool uploadable(const MoleculeFormat& f);
bool savable(const MoleculeFormat& f);

// The extensions of the rows that pass, upper case, in table order.
std::vector<std::string> extensions_where(bool (*pass)(const MoleculeFormat&));
// The names of the rows that pass.
std::vector<std::string> names_where(bool (*pass)(const MoleculeFormat&));
// Words for a message: "A, B or C".
std::string word_list(const std::vector<std::string>& words);

}  // namespace molwb
