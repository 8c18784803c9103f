// What the programs the build module hands off to share: the main and fragment
// molecules read from the saved BUILD_STATE, notices on the message lines, picks of
// atoms and bonds of the main molecule (a pick off it is refused and asked again),
// typed numbers (asked again until they read as one) and the rebuilt display.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/molstore.h"
#include "lib/vec.h"

namespace siblings {

// Atom and bond ids are 16-bit: a molecule holds at most this many of each.
constexpr int kMaxRecords = 32767;
constexpr const char* kTooManyAtoms = "Sorry, the molecule would have more than 32767 atoms";

struct Context {
  FarPtr<COMM_AREA> comm;
  std::int16_t main_mol = 0, main_seg = 0;
  std::int16_t frag_mol = 0, frag_seg = 0;
  std::int16_t unfilled = 0;  // "~"
  std::int16_t selected = 0;  // "*"
  std::int16_t hydrogen = 0;  // "H"
};

// Clears the message lines, obtains the communication area and reads the molecules
// from the saved build state (the first molecule of the table when none is saved).
// False, with the report shown, when there is no communication area.
bool start(Context& ctx);
// The start every program on the main molecule makes: start(), then "No molecule in
// main window" when there is none. True when there is one to work on; else false with
// the program's exit status in *status (255 without a communication area, else 0).
bool start_on_main(Context& ctx, int* status);
// Writes main_mol and main_seg back into the saved build state, so the build module
// resumes on the molecule as it now is.
void save_main(const Context& ctx);

// A notice on message line 2, a pause, and the line blanked again.
void notice(const char* text);
// A text on message line n (1 to 4), the rest of the line blanked.
void show_line(int n, const char* text);

// One event of a pick loop: an atom of the main molecule, a menu item, or the end.
struct Pick {
  enum Kind { Atom, Item, Cancel } kind = Cancel;
  std::int16_t atom = 0;  // 1-based
  std::int16_t item = 0;
};
// Waits for a pick of an atom of molecule mol in window (1 main, 2 small) or a menu
// choice; a pick of nothing, of another molecule or of a point that is not an atom is
// refused with a notice and waited for again.
Pick wait_atom(std::int16_t mol, const char* prompt, std::int16_t window = 1);
// Two picks that must be bonded atoms of mol: 1 with the bond's atoms, 0 when the user
// cancelled or chose a menu item (in *item).
int pick_bond(std::int16_t mol, const char* what, std::int16_t* a, std::int16_t* b,
              std::int16_t* item, std::int16_t window = 1);

// The program's exit status: 0, or 255 after reporting an error still pending, traced
// under the program's name.
int exit_status(const char* program);

// Asks for a number on message line 3 until what is typed reads as a finite one: 1
// with the value, 0 for an empty line, -1 at the end of input. "nan", "inf" and what
// overflows a double are refused with a notice and asked again.
int ask_number(const char* prompt, double* value);

// Rebuilds the molecule's display in the window that showed it; the new segment.
std::int16_t redisplay(std::int16_t mol);

// Atom records by id, and small queries on bonds.
VEC3 position(std::int16_t mol, std::int16_t atom);
void set_position(std::int16_t mol, std::int16_t atom, const VEC3& p);
std::int16_t atom_type(std::int16_t mol, std::int16_t atom);
// The atoms bonded to atom (at most 10), their number.
int neighbours(std::int16_t mol, std::int16_t atom, std::int16_t out[10]);
// The atoms bonded to each atom (at index id - 1), from one walk of the bonds: a search
// of every bond for each atom in turn grows with the square of the molecule.
std::vector<std::vector<std::int16_t>> bonded_lists(std::int16_t mol);
// The colour byte of an atom of this type.
std::uint8_t type_color(std::int16_t type);

}  // namespace siblings
