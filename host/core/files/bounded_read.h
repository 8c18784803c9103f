// How the host reads molecule files of the field: in a child process of our own
// executable, so that one hostile record (a ring search without end, a graph that eats
// memory) is cut off at the read time limit and under a memory limit, and the host
// stays up. The child sends the records back over a pipe in the form written here.
#pragma once

#include <optional>
#include <string>

#include "host/core/files/formats.h"

namespace molwb {

// The hidden subcommand that a reader child runs: `molwb read-molecules`.
inline constexpr const char* kReaderCommand = "read-molecules";

// Reads the source as read_molecules_here does: in a child of the executable that
// read_molecules_with was given, else (none given, or the child cannot be started)
// in this process. Throws HostError naming the file and what was wrong with it, or
// that the child ran past the time limit or stopped without an answer.
MoleculesRead read_molecules(const std::string& source, const MoleculeFormat& format,
                             const AtomTypeTable& types);

// Has read_molecules read in children of `exe` (the host's own executable, which runs
// the reader subcommand); "" reads in this process.
void read_molecules_with(const std::string& exe);

// Reads the source in a child of `exe` (run as `exe read-molecules FORMAT SOURCE`),
// killing it at the read time limit; nullopt when the child could not be set up.
std::optional<MoleculesRead> read_in_child(const std::string& exe, const std::string& source,
                                           const MoleculeFormat& format,
                                           const AtomTypeTable& types);

// The child's side: the atom type table from standard input, the records (or why the
// file cannot be read) to descriptor 3. Returns the exit status; the caller ends with
// _exit so that no static destructor of the readers runs.
int reader_child_main(const std::string& format_name, const std::string& source);

// A child's answer: the records read, or why the source could not be read.
std::string encode_records(const MoleculesRead& read);
std::string encode_failure(const std::string& why);
// The records of an answer about `source`. Throws HostError: the child's own text for a
// failure, "SOURCE: the reader gave no answer" for bytes that are no whole answer.
MoleculesRead decode_answer(const std::string& bytes, const std::string& source);

}  // namespace molwb
