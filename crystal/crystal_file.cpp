// Loading one crystal file: free-format text of six cell constants (a, b, c in
// angstrom, alpha, beta, gamma in degrees) followed by records "TYPE x y z" in
// fractional coordinates, up to the end of the file or the first incomplete record (a
// coordinate that is not a finite number, nan or inf or beyond a float, ends it too).
// A fraction beyond +-100 cells ends the atoms, and so does the limit of 32766 atoms:
// each says so on the report line, with the atoms kept and those left.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "crystal/crystal.h"
#include "crystal/record_append.h"
#include "crystal/record_reader.h"
#include "lib/display.h"
#include "lib/dos_layer.h"
#include "lib/fields.h"
#include "lib/geometry.h"
#include "lib/host_requests.h"
#include "lib/paths.h"
#include "lib/runtime.h"

namespace {

constexpr float kDefaultTolerance = 0.5f;
constexpr std::int16_t kLineChars = 63;
// Every atom id, and the set over 0..natoms that the valence step makes, must fit
// 16 bits.
constexpr std::int16_t kMaxCrystalAtoms = 32766;
// A fraction is a place in the cell or near it: one beyond this many cells from the
// origin is no atom of a crystal (its angstroms would leave what molecule files hold).
constexpr float kMaxFraction = 100.0f;
// The atom counter: shown atom by atom up to here, then in steps (each text is a host
// round trip).
constexpr std::int16_t kCountedOneByOne = 300;
constexpr std::int16_t kCountedTogether = 256;

void show_count(std::int16_t x, std::int16_t y, int value) {
  std::snprintf(crystal_msg, sizeof crystal_msg, "%d", value);
  HOST_TEXT(x, y, crystal_msg);
}

void trap(int k, std::FILE* file) {
  std::snprintf(crystal_msg, sizeof crystal_msg, "*** ERROR: trap %d in load_crystal_file ***", k);
  UTL_MSG_REPORT(crystal_msg);
  UTL_MSG_CLEAR(0);
  if (file) std::fclose(file);
}

// The tolerance the user types: an empty line is the default, a number at least 0
// is taken, anything else asks again. -1 when the user ended the input.
float ask_tolerance() {
  float tolerance = -1.0f;
  while (!(tolerance >= 0.0f)) {
    UTL_MSG_CLEAR(1);
    HOST_TEXT(MSG_X, MSG_Y[1], "Enter bond length tolerance");
    HOST_TEXT(MSG_X, MSG_Y[2], "(default 0.5, ^Z to exit): ");
    char line[kLineChars + 1] = {};
    if (HOST_READ_LINE(line, kLineChars, sizeof line) == -1) return -1.0f;
    float typed = 0.0f;
    const int n = std::sscanf(line, "%f", &typed);
    if (n == EOF)
      tolerance = kDefaultTolerance;
    else if (n == 1 && std::isfinite(typed))
      tolerance = typed;
    else
      tolerance = -1.0f;  // not a number, or "nan" / "inf": ask again
  }
  return tolerance;
}

// The atom type of each type word, looked up in the table once per distinct word (a
// crystal has few). A word that names no type is looked up every time, so that each
// such record leaves its error as before.
class TypeWords {
 public:
  std::int16_t id(const char* word) {
    for (const Known& k : known_)
      if (std::strcmp(k.word, word) == 0) return k.id;
    const std::int16_t t = PC_ATYPE_ID(word);
    if (t != 0 && known_.size() < kMaxKnown) {
      Known k{};
      std::snprintf(k.word, sizeof k.word, "%s", word);
      k.id = t;
      known_.push_back(k);
    }
    return t;
  }

 private:
  static constexpr std::size_t kMaxKnown = 64;
  struct Known {
    char word[8];
    std::int16_t id;
  };
  std::vector<Known> known_;
};

}  // namespace

void load_crystal_file(const char* name) {
  UTL_MSG_CLEAR(0);
  UTL_SET_PATH(data_path);

  const std::int16_t du = PC_ATYPE_ID("DU");
  if (du == 0) return trap(1, nullptr);
  std::FILE* file = dos_fopen(name, "r");
  if (!file) return trap(2, nullptr);
  // A directory opens for reading on this system but holds no text.
  struct stat st;
  if (::fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return trap(2, file);

  const float tolerance = ask_tolerance();
  if (tolerance < 0.0f) {
    UTL_MSG_CLEAR(0);
    std::fclose(file);
    return;
  }
  UTL_MSG_CLEAR(0);
  std::snprintf(crystal_msg, sizeof crystal_msg, "Bond length tolerance: %g",
                static_cast<double>(tolerance));
  HOST_TEXT(MSG_X, MSG_Y[1], crystal_msg);

  float constants[6];
  MAT3 M;
  if (std::fscanf(file, "%f%f%f%f%f%f", &constants[0], &constants[1], &constants[2], &constants[3],
                  &constants[4], &constants[5]) != 6 ||
      !cell_matrix(constants, &M)) {
    // Constants that span no cell would give coordinates that are not numbers.
    HOST_TEXT(MSG_X, MSG_Y[2], "*** ERROR: unable to read matrix constants ***");
    std::fclose(file);
    return;
  }

  const std::int16_t mol = PC_MOL_CREATE();
  if (mol == 0) {
    // Nothing was added to the store; show why.
    UTL_ERROR_ADD_TRACE("load_crystal_file");
    UTL_ERROR_REPORT();
    std::fclose(file);
    return;
  }
  HOST_TEXT(MSG_X, MSG_Y[2], "Atoms: 0");

  const VEC3 origin{0.0f, 0.0f, 0.0f};
  std::int16_t n = 0, shown = 0;
  char word[8];
  VEC3 p;
  // The appends keep the header they were given; a molecule that cannot be found
  // leaves every append to the library, which records why it fails.
  AtomAppender atoms(mol, PC_MOL_FIND_HDR(mol));
  TypeWords types;
  AtomRecordReader records(file);
  char notice[80] = "";
  while (records.next(word, &p)) {
    if (n == kMaxCrystalAtoms) {
      // The records left are counted, not read.
      long left = 1;
      while (records.next(word, &p)) ++left;
      std::snprintf(notice, sizeof notice, "%d atoms kept, %ld more left: %d is the limit", n, left,
                    kMaxCrystalAtoms);
      break;
    }
    if (!(std::fabs(p.x) <= kMaxFraction && std::fabs(p.y) <= kMaxFraction &&
          std::fabs(p.z) <= kMaxFraction)) {
      std::snprintf(notice, sizeof notice, "Atom %d: a fraction beyond +-%g; %d atoms kept", n + 1,
                    static_cast<double>(kMaxFraction), n);
      break;
    }
    UTL_GEOM_XFORM(&origin, &M, &p);
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) break;
    UTL_STR_UPPER(word, word);
    std::int16_t t = types.id(word);
    if (t == 0) t = du;  // BAD_ATYPE stays recorded
    atoms.append(t, p);
    ++n;
    if (n <= kCountedOneByOne || n - shown >= kCountedTogether) {
      show_count(kCountAtomsX, MSG_Y[2], n);
      shown = n;
    }
  }
  if (shown < n) show_count(kCountAtomsX, MSG_Y[2], n);

  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
  if (!hdr || !crystal_bond_search(mol, hdr, n, tolerance)) return trap(5, file);

  // The molecule is named after the crystal's title, else after the file, without the
  // extension.
  const std::string title = keep_crystal_cell(mol, file, n, tolerance);
  const char* named = title.empty() ? name : title.c_str();
  std::size_t len = title.empty() ? std::strcspn(name, ".") : title.size();
  FarPtr<char> label = HOST_ALLOC(static_cast<std::int16_t>(len + 1)).as<char>();
  if (std::uint8_t* text = label ? label.bytes(static_cast<std::uint32_t>(len + 1)) : nullptr) {
    std::memcpy(text, named, len);
    text[len] = '\0';
    hdr->name = label;
  }

  UTL_MSG_CLEAR(3);
  UTL_MSG_CLEAR(4);
  if (notice[0] != '\0') UTL_MSG_REPORT(notice);
  UTL_SET_PATH(start_path);
  add_unfilled_valences(mol);
  if (!PC_MOL_DSP(mol, 1)) UTL_ERROR_REPORT();
  std::fclose(file);
}
