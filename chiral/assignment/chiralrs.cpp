// CHIRALRS: the scan over the molecule's atoms. Every candidate centre (four
// valences or a pyramid, and a real element) is ranked by the tree search; each
// chiral one is assigned R or S. A centre too complex for the tree is refused alone.
// The digraph ranker then reviews every label and decides the centres the tree left
// open; the labels go on the display.
#include <cstdio>
#include <cstring>
#include <vector>

#include "chiral/adjacency.h"
#include "chiral/chiral.h"
#include "chiral/digraph/cip.h"
#include "lib/host_requests.h"
#include "lib/runtime.h"
#include "lib/sets.h"
#include "lib/types.h"

namespace {

constexpr std::int16_t kCentreChunk = 15;
// Node indices are 16-bit: a molecule of more than 1820 atoms gets this many.
constexpr std::int32_t kNodeLimit = 32766;

std::int16_t fail(CH_TREE ws) {
  if (ws) HOST_FREE(ws.as<void>());
  chiral_free_adjacency(&g_adjacency);
  UTL_ERROR_ADD_TRACE("CHIRALRS");
  return 0;
}

// Grows both centre arrays by one chunk; false (arrays as they were) on failure.
bool grow_centres(CHIRAL_STATE& st) {
  FarPtr<std::int16_t> ids = INT_ENLARGE_ARRAY(st.centre_ids, st.n_centres, kCentreChunk);
  if (!ids) return false;
  st.centre_ids = ids;
  FarPtr<char> labels = CHAR_ENLARGE_ARRAY(st.centre_labels, st.n_centres, kCentreChunk);
  if (!labels) return false;
  st.centre_labels = labels;
  st.centre_capacity = static_cast<std::int16_t>(st.centre_capacity + kCentreChunk);
  return true;
}

}  // namespace

void chiral_free_centres() {
  CHIRAL_STATE& st = g_chiral;
  if (st.centre_ids) HOST_FREE(st.centre_ids.as<void>());
  if (st.centre_labels) HOST_FREE(st.centre_labels.as<void>());
  st.centre_ids = {};
  st.centre_labels = {};
  st.centre_capacity = 0;
  st.n_centres = 0;
}

std::int16_t CHIRALRS() {
  CHIRAL_STATE& st = g_chiral;
  UTL_MSG_CLEAR(0);
  chiral_free_centres();
  const std::int16_t natoms = st.mol_hdr->natoms;
  if (natoms <= 0) return 1;

  std::int32_t nodes = 18 * static_cast<std::int32_t>(natoms);
  if (nodes > kNodeLimit) nodes = kNodeLimit;
  st.max_nodes = static_cast<std::int16_t>(nodes);
  CH_TREE ws = HOST_ALLOC_ZERO(static_cast<std::int16_t>(nodes + 1), sizeof(CH_NODE)).as<CH_NODE>();
  st.centre_ids = HOST_ALLOC_ZERO(kCentreChunk, 2).as<std::int16_t>();
  st.centre_labels = HOST_ALLOC_ZERO(kCentreChunk, 1).as<char>();
  if (!ws || !st.centre_ids || !st.centre_labels) {
    UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NO_MEMORY, "CHIRALRS");
    if (ws) HOST_FREE(ws.as<void>());
    chiral_free_centres();
    return 0;
  }
  st.centre_capacity = kCentreChunk;

  if (!chiral_build_adjacency(st.mol_id, st.mol_hdr, &g_adjacency)) return fail(ws);
  std::vector<CipLabel> labels;
  for (int j = 1; j <= natoms; ++j) {
    const CH_ATOM& atom = g_adjacency.atoms[j];
    if (!atom.candidate) continue;
    st.centre_z = atom.z;
    if (st.centre_z == 0) continue;

    std::int16_t chiral = 0;
    g_centre_refused = false;
    if (!CHSRCHTR(ws, j, &chiral)) {
      if (!g_centre_refused) return fail(ws);
      // The user has read why; the next candidate may well fit.
      UTL_ERROR_CLEAR();
      continue;
    }
    if (!chiral) continue;

    char label = '\0';
    if (!CHASSIGN(ws, &label)) return fail(ws);
    if (label == '\0' || label == '\n') return fail(ws);
    labels.push_back({static_cast<std::int16_t>(j), label});
  }
  HOST_FREE(ws.as<void>());
  ws = {};

  cip_review(g_adjacency, &labels);
  chiral_free_adjacency(&g_adjacency);
  for (const CipLabel& l : labels) {
    if (st.n_centres >= st.centre_capacity && !grow_centres(st)) return fail(ws);
    *st.centre_labels.at(st.n_centres) = l.label;
    *st.centre_ids.at(st.n_centres) = l.atom;
    ++st.n_centres;
  }

  if (st.n_centres == 0) {
    HOST_TEXT(MSG_X, MSG_Y[3], "No chiral centers found");
  } else {
    UTL_MSG_CLEAR(3);
    char text[40];
    std::snprintf(text, sizeof text, "%d chiral centers found", st.n_centres);
    HOST_TEXT(MSG_X, MSG_Y[3], text);
    chiral_relabel();
  }
  return 1;
}
