// The records of a library: the INPUT files (folders expanded in name order) split into
// one text a molecule, read a chunk at a time so that memory stays bounded by the
// chunk. Every record has a global index in input order, which names it in the journal,
// the results and the shards.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace molwb::batch {

struct Record {
  std::int64_t index = 0;  // 0-based, over all input files in order
  std::string file;        // the input file it came from
  int record = 0;          // 1-based within that file
  std::string text;        // the record as the file holds it
};

// The files the inputs name, folders expanded (their files of a known extension, in
// name order). Throws HostError when an input is missing or holds none.
std::vector<std::string> expand_inputs(const std::vector<std::string>& inputs);

// Splits the files into records, one at a time.
class RecordReader {
 public:
  explicit RecordReader(std::vector<std::string> files) : files_(std::move(files)) {}
  // The next record; false at the end of the last file.
  bool next(Record& out);

 private:
  bool open_next();
  bool read_sdf(Record& out);
  bool read_mol2(Record& out);
  bool read_xyz(Record& out);
  bool read_lines_until_end(Record& out);  // PDB: a record ends with END
  bool read_line_record(Record& out);      // SMILES: one a line
  bool read_whole(Record& out);            // a crystal file: one record

  std::vector<std::string> files_;
  std::size_t file_ = 0;
  std::ifstream in_;
  bool open_ = false;
  std::string kind_, pending_;
  bool has_pending_ = false;
  int record_ = 0;
  std::int64_t index_ = 0;
};

// The extension (lower case, with the dot) of a file name.
std::string lower_extension(const std::string& file);

}  // namespace molwb::batch
