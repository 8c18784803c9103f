#include "host/batch/linked_modules.h"

#include "chiral/adjacency.h"
#include "chiral/chiral.h"
#include "lib/valence.h"

namespace molwb::batch {

namespace {

// The chirality module's state as a fresh process has it.
void reset_chiral() {
  g_chiral = CHIRAL_STATE{};
  g_adjacency = CH_ADJACENCY{};
  g_centre_refused = false;
  g_atype_dummy = 0;
  g_atype_h = 0;
}

}  // namespace

std::map<std::string, LinkedModule> linked_modules() {
  return {{"chiral", LinkedModule{chiral_main, reset_chiral}}};
}

}  // namespace molwb::batch
