// A test module that makes molecules from typed lines and shows them the way the
// modules do (PC_MOL_DSP), for session tests of the commands that work on displays.
// MOLECULE reads lines until "end":
//   name NAME | atom TYPE X Y Z | bond A B [BTYPE] | chain N TYPE DX | small
// (chain: N atoms of TYPE along x, DX apart, bonded in a row; small: shown in the
// small window). The other items act on the molecule made last.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/display.h"
#include "lib/host_requests.h"
#include "lib/molstore.h"
#include "lib/runtime.h"
#include "lib/sets.h"
#include "tests/modules/module_menu.h"
#include "tests/support/atom_types.h"

namespace {

using testmods::say;

enum Item { MOLECULE = 1, MAKE_CURRENT, SHIFT_VIEW, SHOW_AGAIN };

// Until the host's atom type table is bundled, a few types of our own.
void ensure_atom_types() {
  if (g_comm->n_atom_types > 0) return;
  molwb::testing::publish_atom_types({{"~", 0, 0, 15},
                                      {"*", 0, 0, 14},
                                      {"DU", 0, 0, 13},
                                      {"LP", 0, 0, 13},
                                      {"H", 0, 1, 15},
                                      {"C3", 0, 6, 7},
                                      {"C2", 0, 6, 2},
                                      {"O2", 0, 8, 4},
                                      {"N3", 0, 7, 1},
                                      {"CL", 0, 17, 10}});
}

std::int16_t atype_of(const char* name) {
  for (std::int16_t i = 1; i <= g_comm->n_atom_types; ++i) {
    char t[7] = {};
    std::memcpy(t, g_comm->atom_types.at(i - 1)->name, 6);
    if (std::strcmp(t, name) == 0) return i;
  }
  return 0;
}

std::int16_t g_last = 0;

void make_molecule() {
  std::int16_t id = PC_MOL_CREATE();
  if (!id) {
    UTL_ERROR_REPORT();
    return;
  }
  bool small = false;
  for (;;) {
    char line[64];
    if (HOST_READ_LINE(line, 60, sizeof line) < 0) break;
    char word[16] = {}, type[8] = {}, name[40] = {};
    float x = 0, y = 0, z = 0;
    int a = 0, b = 0, bt = 1, n = 0;
    if (std::sscanf(line, "%15s", word) != 1 || std::strcmp(word, "end") == 0) break;
    if (std::strcmp(word, "name") == 0 && std::sscanf(line, "name %39s", name) == 1) {
      PC_MOL_FIND_HDR(id)->name = UTL_STR_SAVE(name);
    } else if (std::strcmp(word, "atom") == 0 &&
               std::sscanf(line, "atom %7s %f %f %f", type, &x, &y, &z) == 4) {
      VEC3 p{x, y, z};
      PC_APPEND_ATOM(id, atype_of(type), &p);
    } else if (std::strcmp(word, "bond") == 0 &&
               std::sscanf(line, "bond %d %d %d", &a, &b, &bt) >= 2) {
      PC_APPEND_BOND(id, static_cast<std::int16_t>(bt), static_cast<std::int16_t>(a),
                     static_cast<std::int16_t>(b));
    } else if (std::strcmp(word, "chain") == 0 &&
               std::sscanf(line, "chain %d %7s %f", &n, type, &x) == 3) {
      for (int k = 0; k < n; ++k) {
        VEC3 p{static_cast<float>(k) * x, 0.0f, 0.0f};
        std::int16_t atom = PC_APPEND_ATOM(id, atype_of(type), &p);
        if (k > 0) PC_APPEND_BOND(id, 1, static_cast<std::int16_t>(atom - 1), atom);
      }
    } else if (std::strcmp(word, "small") == 0) {
      small = true;
    } else {
      say("BAD LINE %s", line);
    }
  }
  UTL_ERROR_CLEAR();
  g_last = id;
  if (small) {
    std::int16_t seg = PC_MOL_BLD_DSP(id, 1);
    HOST_SEG_SHOW(2, seg);
    PC_MOL_FIND_HDR(id)->dsp_mode = 2;
  } else if (!PC_MOL_DSP(id, 1)) {
    UTL_ERROR_REPORT();
    return;
  }
  say("MADE MOL %d SEG %d", id, PC_MOL_FIND_HDR(id)->seg);
}

}  // namespace

int main() {
  UTL_MSG_CLEAR(0);
  if (!PC_GET_COMM_PTR(nullptr)) {
    UTL_ERROR_REPORT();
    return 255;
  }
  ensure_atom_types();
  testmods::run_menu({{"MOLECULE"}, {"MAKE CURRENT"}, {"SHIFT VIEW"}, {"SHOW AGAIN"}},
                     [](std::int16_t item) {
                       FarPtr<MOL_HDR> last = g_last ? PC_MOL_FIND_HDR(g_last) : FarPtr<MOL_HDR>();
                       UTL_ERROR_CLEAR();
                       switch (item) {
                         case MOLECULE:
                           make_molecule();
                           break;
                         case MAKE_CURRENT:
                           if (last) HOST_SET_CUR_SEG(last->seg);
                           break;
                         case SHIFT_VIEW:
                           if (last) {
                             VIEW_XFORM v{};
                             HOST_GET_VIEW(last->seg, &v);
                             v.word[18] = 100;
                             v.word[19] = -50;
                             v.word[20] = 25;
                             v.word[21] = v.word[22] = v.word[23] = 7;
                             HOST_SET_VIEW(last->seg, &v);
                           }
                           break;
                         case SHOW_AGAIN:
                           if (last && !PC_MOL_DSP(g_last, 1)) UTL_ERROR_REPORT();
                           break;
                         default:
                           break;
                       }
                       return true;
                     });
  return 0;
}
