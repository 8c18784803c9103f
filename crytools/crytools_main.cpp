// The module's start and its menu: the crystal is the molecule of the main window (or
// the one the user picks); each menu choice makes one result and ends the run, so
// that one undo takes it back.
#include <cmath>
#include <cstdio>
#include <string>

#include "crytools/crytools.h"
#include "lib/host_requests.h"
#include "lib/picking.h"
#include "lib/runtime.h"

namespace crytools {

namespace {

constexpr std::int16_t kMenuEvents = 8;
constexpr std::int16_t kLineChars = 63;
constexpr int kMostCells = 10;
constexpr float kDefaultTolerance = 0.5f;

enum Tool : std::int16_t { kSupercell = 1, kFill, kComplete, kWrap, kAsymmetricUnit };

// The cells along a, b and c the user types: "3 3 3", "3x2x1" or one number for all
// three; an empty line is 2 2 2. False when the user ended the input.
bool ask_cells(Cell3* n) {
  for (;;) {
    UTL_MSG_CLEAR(1);
    HOST_TEXT(MSG_X, MSG_Y[1], "Enter cells along a, b, c (1 to 10 each)");
    HOST_TEXT(MSG_X, MSG_Y[2], "(default 2 2 2, ^Z to exit): ");
    char line[kLineChars + 1] = {};
    if (HOST_READ_LINE(line, kLineChars, sizeof line) == -1) return false;
    for (char& ch : line)
      if (ch == 'x' || ch == 'X' || ch == ',') ch = ' ';
    int a = 0, b = 0, c = 0;
    const int got = std::sscanf(line, "%d %d %d", &a, &b, &c);
    if (got == EOF) {
      *n = {2, 2, 2};
      return true;
    }
    if (got == 1) b = c = a;
    if ((got == 1 || got == 3) && a >= 1 && a <= kMostCells && b >= 1 && b <= kMostCells &&
        c >= 1 && c <= kMostCells) {
      *n = {a, b, c};
      return true;
    }
  }
}

void show_result(const char* what, std::int16_t mol) {
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
  if (!hdr) return;
  char text[80];
  std::snprintf(text, sizeof text, "%s: %d atoms, %d bonds", what, hdr->natoms, hdr->nbonds);
  UTL_MSG_CLEAR(0);
  HOST_TEXT(MSG_X, MSG_Y[1], text);
}

std::int16_t run_tool(const Crystal& c, std::int16_t tool) {
  const float tolerance = std::isfinite(c.head.tolerance) && c.head.tolerance >= 0
                              ? c.head.tolerance
                              : kDefaultTolerance;
  ResultCell cell;
  std::vector<Image> images;
  const char* what = "";
  switch (tool) {
    case kSupercell: {
      Cell3 n;
      if (!ask_cells(&n)) return 0;
      images = supercell_images(c, n);
      cell.multiple = n;
      cell.title = c.name + " " + std::to_string(n[0]) + "x" + std::to_string(n[1]) + "x" +
                   std::to_string(n[2]);
      what = "Supercell";
      break;
    }
    case kFill:
      images = fill_cell_images(c);
      cell.title = c.name + " filled";
      what = "Filled cell";
      break;
    case kComplete: {
      const std::vector<PeriodicBond> bonds = periodic_bonds(c, tolerance);
      images = complete_images(c, bonds);
      cell.title = c.name + " completed";
      const std::int16_t mol = make_molecule(c, images, bonds, cell);
      show_result("Completed across faces", mol);
      return mol;
    }
    case kWrap:
      images = wrap_images(c);
      cell.title = c.name + " wrapped";
      what = "Wrapped into the cell";
      break;
    case kAsymmetricUnit: {
      if (c.sites.empty()) {
        UTL_MSG_CLEAR(0);
        HOST_TEXT(MSG_X, MSG_Y[1], "The crystal file gave no asymmetric unit");
        return 0;
      }
      const std::int16_t mol = make_asymmetric_unit(c, tolerance);
      show_result("Asymmetric unit", mol);
      return mol;
    }
    default:
      return 0;
  }
  if (images.size() > 32000) {
    UTL_MSG_CLEAR(0);
    HOST_TEXT(MSG_X, MSG_Y[1], "*** TOO MANY ATOMS (at most 32000) ***");
    return 0;
  }
  const std::int16_t mol = make_molecule(c, images, periodic_bonds(c, tolerance), cell);
  if (mol == 0) UTL_ERROR_REPORT();
  show_result(what, mol);
  return mol;
}

}  // namespace

int crytools_main() {
  UTL_MSG_CLEAR(0);
  if (!PC_GET_COMM_PTR(nullptr)) {
    UTL_MSG_REPORT("*** BAD ENTRY POINT ***");
    return 0;
  }
  const std::int16_t id = SET_CUR_MOL("Pick the crystal");
  if (id < 1) {
    if (id == 0) HOST_TEXT(MSG_X, MSG_Y[1], "No Molecules Available");
    return 0;
  }
  Crystal c;
  if (!read_crystal(id, &c)) {
    UTL_MSG_CLEAR(0);
    HOST_TEXT(MSG_X, MSG_Y[1], "The molecule has no crystal cell");
    UTL_MSG_PAUSE();
    return 0;
  }
  drop_lattice_images(&c);
  const std::int16_t menu = HOST_MENU_CREATE(1, 11);
  if (menu == 0) {
    UTL_MSG_REPORT("Error getting menu");
    return 0;
  }
  const char* items[] = {"SUPERCELL", "FILL CELL", "COMPLETE", "WRAP", "ASYMMETRIC UNIT"};
  const char* helps[] = {"CRYSUPER.HLP", "CRYFILL.HLP", "CRYCOMPL.HLP", "CRYWRAP.HLP",
                         "CRYASYM.HLP"};
  for (int k = 0; k < 5; ++k) HOST_MENU_ADD(menu, 15, items[k], 0, helps[k]);
  HOST_MENU_SHOW(menu);
  for (;;) {
    std::int16_t item = 0, window = 0, seg = 0, held = 0, word2 = 0;
    std::int32_t point = 0;
    char area[4];
    HOST_WAIT_EVENT(area, &word2, &item, &window, &seg, &point, &held, kMenuEvents);
    if (item == -1) break;
    if (item < kSupercell || item > kAsymmetricUnit) continue;
    run_tool(c, item);
    break;
  }
  HOST_MENU_RELEASE(menu, 0);
  return 0;
}

}  // namespace crytools
