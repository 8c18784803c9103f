#include "lib/molreader.h"

#include <cstdio>
#include <cstring>

#include "lib/fields.h"
#include "lib/host_requests.h"
#include "lib/molstore.h"
#include "lib/run_touched.h"
#include "lib/runtime.h"
#include "lib/types.h"

namespace {

constexpr const char* kTrace = "PC_EFILE_READ_MOL";
constexpr std::int16_t kLineBytes = 81;  // the reader looks at 80 characters of a line

// The last block of the molecule table chain, null when there is none.
FarPtr<MOL_TABLE> last_table() {
  FarPtr<MOL_TABLE> last;
  for (FarPtr<MOL_TABLE> t = g_comm->mol_table; t; t = t->next) last = t;
  return last;
}

// Creating a molecule may have chained a new table block behind `before`; once the
// molecule is gone that block is empty and is released again.
void drop_added_table(FarPtr<MOL_TABLE> before) {
  if (!before || !before.get() || g_comm->mol_table.null()) return;
  FarPtr<MOL_TABLE> added = before->next;
  if (!added || !added.get() || added->next) return;
  for (int i = 0; i < kMolsPerTable; ++i)
    if (!added.field<FarPtr<MOL_HDR>>(offsetof(MOL_TABLE, entry) + i * 4)->null()) return;
  molwb::note_table_changed();
  before->next = {};
  HOST_FREE(added.as<void>());
}

class Reader {
 public:
  explicit Reader(const char* file_name) : name_(file_name) {}
  ~Reader() {
    if (file_) std::fclose(file_);
  }

  std::int16_t run();

 private:
  // Reads the next line into line_, the bytes behind its end zero, so that columns
  // past the end of a short line read as empty fields.
  bool read_line() {
    std::memset(line_, 0, sizeof line_);
    return UTL_READ_LINE(line_, kLineBytes, file_) != 0;
  }
  const char* column(int c) const { return line_ + (c - 1); }

  std::int16_t premature_end(int k);
  std::int16_t plain_failure();
  std::int16_t failure(std::int16_t code);
  void remove_molecule();

  const char* name_;
  std::FILE* file_ = nullptr;
  char line_[kLineBytes + 1];
  std::int16_t mol_ = 0;
  FarPtr<MOL_TABLE> table_before_;
};

void Reader::remove_molecule() {
  if (mol_ == 0) return;
  if (FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol_)) {
    FarPtr<char> name = hdr->name;
    hdr->name = {};
    if (name) HOST_FREE(name.as<void>());
  }
  PC_MOL_DELETE(mol_);
  drop_added_table(table_before_);
  mol_ = 0;
}

std::int16_t Reader::premature_end(int k) {
  remove_molecule();
  char text[40];
  std::snprintf(text, sizeof text, "PC_EFILE_READ_MOL (%d)", k);
  UTL_ERROR_SIGNAL(LIB_PC, FAC_EFILE, SEV_F, ERR_FILE_EOF, text);
  return 0;
}

// The failing call has recorded its error; the molecule goes, the trace name is added.
std::int16_t Reader::plain_failure() {
  UTL_ERROR_ADD_TRACE(kTrace);
  remove_molecule();
  return 0;
}

std::int16_t Reader::failure(std::int16_t code) {
  UTL_ERROR_SIGNAL(LIB_PC, code == ERR_FILE_OPEN_ERROR ? FAC_EFILE : FAC_GENERIC, SEV_F, code,
                   kTrace);
  remove_molecule();
  return 0;
}

std::int16_t Reader::run() {
  if (!g_comm || g_comm->atom_types.null() || g_comm->n_atom_types == 0)
    return failure(ERR_NO_ATYPES);
  file_ = name_ ? std::fopen(name_, "r") : nullptr;
  if (!file_) return failure(ERR_FILE_OPEN_ERROR);

  if (!read_line()) return premature_end(1);
  std::int16_t natoms = 0, nbonds = 0;
  UTL_GET_INT(column(1), 5, &natoms);
  UTL_GET_INT(column(14), 5, &nbonds);

  table_before_ = last_table();
  std::int16_t id = PC_MOL_CREATE();
  if (id == 0) return plain_failure();
  mol_ = id;
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
  if (!hdr) return plain_failure();
  g_comm->cur_mol = id;

  // The name: the file name up to its first ".".
  const char* dot = std::strchr(name_, '.');
  const std::size_t len = dot ? static_cast<std::size_t>(dot - name_) : std::strlen(name_);
  FarPtr<char> block;
  if (len < 32767) block = HOST_ALLOC(static_cast<std::int16_t>(len + 1)).as<char>();
  char* text =
      block ? reinterpret_cast<char*>(block.bytes(static_cast<std::uint32_t>(len + 1))) : nullptr;
  if (!text) {
    if (block) HOST_FREE(block.as<void>());
    return failure(ERR_NO_MEMORY);
  }
  std::memcpy(text, name_, len);
  text[len] = '\0';
  hdr->name = block;

  for (int i = 1; i <= natoms; ++i) {  // int: a count of 32767 must not wrap
    if (!read_line()) return premature_end(2);
    char tname[5];
    UTL_GET_FIELD(column(7), 4, tname);
    UTL_STR_UPPER(tname, tname);
    float x = 0.0f, y = 0.0f, z = 0.0f;
    UTL_GET_FLOAT(column(12), 9, &x);
    UTL_GET_FLOAT(column(21), 9, &y);
    UTL_GET_FLOAT(column(30), 9, &z);
    const VEC3 p{x, y, z};
    std::int16_t atype = PC_ATYPE_ID(tname);
    if (atype == 0) return plain_failure();
    std::int16_t k = PC_APPEND_ATOM(id, atype, &p);
    if (k == 0) return plain_failure();
    FarPtr<ATOM_REC> atom = PC_FIND_ATOM(id, k);
    if (!atom) return plain_failure();
    FarPtr<ATYPE_REC> t = find_atype(atype);
    if (!t) return plain_failure();
    atom->color = static_cast<std::uint8_t>(t->color & 0xFF);
  }

  for (int i = 1; i <= nbonds; ++i) {
    if (!read_line()) return premature_end(3);
    std::int16_t a1 = 0, a2 = 0;
    UTL_GET_INT(column(7), 5, &a1);
    UTL_GET_INT(column(13), 5, &a2);
    std::int16_t btype = PC_BTYPE_ID(column(20));
    if (btype == 0) return plain_failure();
    if (PC_APPEND_BOND(id, btype, a1, a2) == 0) return plain_failure();
  }
  mol_ = 0;  // kept
  return id;
}

}  // namespace

std::int16_t PC_EFILE_READ_MOL(const char* file_name) {
  Reader reader(file_name);
  return reader.run();
}
