// Between Open Babel's molecules and our molecule records, for the readers and writers
// of formats.h: Open Babel's messages kept while a file is converted, a molecule read
// turned into a typed record, and a record turned into a molecule to write.
#pragma once

#include <sstream>
#include <string>

#include "host/core/files/formats.h"

namespace OpenBabel {
class OBMol;
}

namespace molwb {

inline constexpr int kMaxRecords = 32767;  // atom and bond ids are 16-bit

// Open Babel reports through one global log; while a file is converted its messages
// are kept here, to be shown with our own, and stay off the host's standard error.
class ObMessages {
 public:
  ObMessages();
  ~ObMessages();
  ObMessages(const ObMessages&) = delete;
  ObMessages& operator=(const ObMessages&) = delete;

  // The last warning or error, one line ("" when there is none).
  std::string last() const;
  // Forgets what was logged so far.
  void clear();

 private:
  std::stringstream text_;
};

// The record of a molecule Open Babel read, typed; `where` ("FILE line 12") and
// `record` (its number in the file) name it in the HostError thrown when it has no
// atoms, too many, a coordinate that is no float or an element without a type or DU.
MolRecord record_of(OpenBabel::OBMol& mol, const MoleculeFormat& format, const AtomTypeTable& types,
                    const std::string& fallback_name, const std::string& where, int record);

// Open Babel's molecule of a record, to be written in the format; throws HostError
// naming a bond that joins atoms which are not there.
void build_obmol(const MolRecord& m, const MoleculeFormat& format, const AtomTypeTable& types,
                 OpenBabel::OBMol& mol);

// Trims blanks and line ends from both ends.
std::string trim(const std::string& s);

}  // namespace molwb
