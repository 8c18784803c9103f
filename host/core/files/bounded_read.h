// Molecule files of the field are read in a child process of our own executable, so
// that one hostile record (a ring search without end, a graph that eats memory) is
// cut off at the read time limit and under a memory limit, and the host stays up.
// The child sends the records back over a pipe in the form written here.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host/core/files/formats.h"

namespace molwb {

// The hidden subcommand that a reader child runs: `molwb read-molecules`.
inline constexpr const char* kReaderCommand = "read-molecules";

// Reads the file in a child of `exe` (run as `exe read-molecules FORMAT FILE`) and
// takes its records, killing it at the read time limit. `started` is false when the
// child could not be set up, and nothing else is filled in then; the caller reads in
// its own process instead. Otherwise the result is read_molecules_here's.
bool read_in_child(const std::string& exe, const std::filesystem::path& file, MolFormat format,
                   const AtomTypeTable& types, std::vector<MolRecord>& out, std::string& error,
                   bool& started);

// The child's side: the atom type table from standard input, the records (or the
// error) to descriptor 3. Returns the exit status; the caller ends with _exit so that
// no static destructor of the readers runs.
int reader_child_main(const std::string& format_arg, const std::string& file);

// The encoded records and their decoding, exposed for tests of the form.
std::string encode_read(bool ok, const std::vector<MolRecord>& mols, const std::string& error);
bool decode_read(const std::string& bytes, bool& ok, std::vector<MolRecord>& mols,
                 std::string& error);

}  // namespace molwb
