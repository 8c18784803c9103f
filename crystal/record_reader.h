// Reading the atom records of a crystal file: "TYPE x y z", the type word's first
// seven characters kept and the rest of it skipped, three fractional coordinates
// read as scanf's %f reads them. Records of plain words and plain decimal numbers are
// taken from the file's text in memory; any other record is read by the stream
// functions from its first byte, so every file reads exactly as with them alone.
#pragma once

#include <cstdio>
#include <string>

#include "lib/vec.h"

// One record read by the stream functions alone; false at the end of the records
// (end of file, a record cut short, a coordinate that is not a finite number).
bool scan_atom_record(std::FILE* file, char word[8], VEC3* f);

class AtomRecordReader {
 public:
  // Reads the records from the file's current position on.
  explicit AtomRecordReader(std::FILE* file);
  // The next record, as scan_atom_record would give it from the same place.
  bool next(char word[8], VEC3* f);

 private:
  // The record at pos_ when it is made only of plain tokens, pos_ then moved past it.
  bool plain_record(char word[8], VEC3* f);

  std::FILE* file_;
  long start_ = 0;  // the file offset of text_[0]
  std::string text_;
  std::size_t pos_ = 0;
  bool whole_ = false;  // text_ holds the rest of the file
};
