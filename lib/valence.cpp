#include "lib/valence.h"

#include <cstdio>
#include <vector>

#include "lib/block_chain.h"
#include "lib/geometry.h"
#include "lib/geomtable.h"
#include "lib/host_requests.h"
#include "lib/runtime.h"
#include "lib/types.h"

std::int16_t g_atype_dummy = 0;
std::int16_t g_atype_h = 0;

namespace {

constexpr float kMinBondLength = 0.001f;
constexpr float kDefaultBondLength = 1.09f;

// See geomtable.cpp: a failure nobody below signalled is signalled here, so the
// report names it.
void trace_or_signal(std::int16_t code, const char* text) {
  if (UTL_ERROR_PENDING())
    UTL_ERROR_ADD_TRACE(text);
  else
    UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, code, text);
}

VEC3 position_of(const ATOM_REC& a) {
  return VEC3{a.x, a.y, a.z};
}

}  // namespace

std::int16_t PC_GEOM_MAP_TEMPLATE(std::int16_t nb, const VEC3* B, std::int16_t nv, VEC3* T,
                                  MAT3* M) {
  *M = MAT3{{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}};
  if (nb <= 0) return 1;
  const VEC3 origin{0.0f, 0.0f, 0.0f};
  int code = -1;
  if (nb == 1) {
    if (!UTL_GEOM_ALIGNX(&origin, &B[0], M)) code = 0;
  } else if (!UTL_GEOM_ALIGN(&origin, &B[0], &origin, &B[1], M)) {
    code = 1;
  }
  if (code < 0) {
    // M turns the bonds onto the axes; its transpose turns the template onto the bonds.
    for (int i = 0; i < 3; ++i)
      for (int j = i + 1; j < 3; ++j) {
        float t = M->m[i][j];
        M->m[i][j] = M->m[j][i];
        M->m[j][i] = t;
      }
    for (int r = 0; r < nv; ++r) UTL_GEOM_XFORM(&origin, M, &T[r]);
  }
  if (code < 0 && nv > 1) {
    FarPtr<float> work = HOST_ALLOC(static_cast<std::int16_t>(nv * sizeof(float))).as<float>();
    if (!work || !work.bytes(static_cast<std::uint32_t>(nv * sizeof(float)))) {
      code = 2;
    } else {
      // Greedy, bond by bond: each bond takes the nearest template valence left.
      for (int q = 0; q < nb && q < nv; ++q) {
        int best = q;
        for (int r = q; r < nv; ++r) {
          *work.at(r) = static_cast<float>(UTL_GEOM_DIST2(&B[q], &T[r]));
          if (*work.at(r) < *work.at(best)) best = r;
        }
        if (best != q) {
          VEC3 t = T[q];
          T[q] = T[best];
          T[best] = t;
        }
      }
      HOST_FREE(work.as<void>());
    }
  }
  if (code < 0) return 1;
  char text[40];
  std::snprintf(text, sizeof text, "PC_GEOM_MAP_TEMPLATE (%d)", code);
  trace_or_signal(ERR_NO_MEMORY, text);
  return 0;
}

std::int16_t PC_GEOM_GET_FREE_VALENCES(FarPtr<MOL_HDR> mol, std::int16_t atom, std::int16_t want,
                                       std::int16_t* count, VEC3* dirs) {
  int code = -1;
  std::int16_t err = ERR_NULL_PTR;
  FarPtr<ATOM_REC> rec;
  FarPtr<ATYPE_REC> type;
  FarPtr<GEOM_DESC> desc;
  std::int16_t id = 0;
  std::int16_t neighbours[kMaxValenceBonds];
  int nb = 0;
  VEC3 B[kMaxValenceBonds];
  VEC3 T[kMaxTemplateValences];

  if (!mol.get() || !(rec = PC_FIND_ATOM(id = mol->id, atom)) || !(type = find_atype(rec->atype)))
    code = 0;
  // Neighbours in the order of falling bond ids: the highest bond is the first bond.
  // The chain is read once, forwards; a chain shorter than the count fails the lookup
  // of its highest bond, the first one asked for.
  const std::int16_t nbonds = code < 0 ? mol->nbonds : 0;
  if (nbonds >= 1 && !PC_FIND_BOND(id, nbonds)) code = 0;
  std::vector<std::int16_t> ends;  // the other atom of each of its bonds, by rising id
  // The bonds are those of the molecule of that id in the table, as the lookups find.
  FarPtr<MOL_HDR> listed = code < 0 && nbonds >= 1 ? PC_MOL_FIND_HDR(id) : FarPtr<MOL_HDR>();
  for_each_record(listed ? listed->bonds : FarPtr<BOND_BLOCK>(), nbonds,
                  [&](std::int64_t, FarPtr<BOND_REC> b) {
                    if (b->atom1 == atom || b->atom2 == atom)
                      ends.push_back(b->atom1 == atom ? b->atom2 : b->atom1);
                  });
  for (auto e = ends.rbegin(); code < 0 && e != ends.rend(); ++e) {
    if (nb == kMaxValenceBonds) {
      code = 2;
      err = ERR_NOT_IMPLEM;
    } else {
      neighbours[nb++] = *e;
    }
  }
  if (code < 0 && !(desc = PC_GTAB_FIND_DESCRIPTOR(type->gtype))) code = 0;
  std::int16_t nval = code < 0 ? desc->nval : 0;
  if (code < 0) {
    std::int16_t free_count = static_cast<std::int16_t>(nval - nb);
    if (count) *count = free_count;
    if (free_count <= 0 || free_count < want) {
      if (want > 0) HOST_TEXT(MSG_X, MSG_Y[3], "PC_GEOM_GET_FREE_VALENCES err0");
      return 0;
    }
    if (want == 0) want = free_count;
    if (nval > kMaxTemplateValences) {
      code = 3;
      err = ERR_NOT_IMPLEM;
    }
  }
  for (int r = 0; code < 0 && r < nval; ++r) {
    const GEOM_VALENCE* v = desc->valences.at(r).get();
    if (!v)
      code = 0;
    else
      T[r] = v->vdir;
  }
  const VEC3 here = code < 0 ? position_of(*rec) : VEC3{};
  for (int j = 0; code < 0 && j < nb; ++j) {
    FarPtr<ATOM_REC> other = PC_FIND_ATOM(id, neighbours[j]);
    if (!other) {
      code = 0;
    } else {
      VEC3 there = position_of(*other);
      UTL_GEOM_VUNIT(&here, &there, &B[j]);
    }
  }
  if (code < 0 && nb > 0) {
    MAT3 M;
    if (!PC_GEOM_MAP_TEMPLATE(static_cast<std::int16_t>(nb), B, nval, T, &M)) code = 5;
  }
  if (code < 0) {
    for (int i = 0; i < want; ++i) dirs[i] = T[nb + i];
    return 1;
  }
  char text[40];
  std::snprintf(text, sizeof text, "PC_GEOM_GET_FREE_VALENCES (%d)", code);
  HOST_TEXT(MSG_X, MSG_Y[3], text);
  trace_or_signal(err, text);
  return 0;
}

std::int16_t PC_GEOM_FILLVALENCE(FarPtr<MOL_HDR> mol, std::int16_t atom, std::int16_t t) {
  int code = -1;
  FarPtr<ATOM_REC> rec;
  std::int16_t id = 0, count = 0;
  float length = 0.0f;
  std::int16_t btype = BT_SINGLE;
  VEC3 dirs[kMaxTemplateValences];

  if (UTL_ERROR_PENDING()) {
    code = 38;
  } else if (!mol.get() || !(rec = PC_FIND_ATOM(id = mol->id, atom))) {
    code = 0;
  } else if (UTL_ERROR_PENDING()) {
    code = 37;
  }
  if (code < 0) {
    find_bond_params(rec->atype, t == g_atype_dummy ? g_atype_h : t, &length, &btype);
    if (UTL_ERROR_PENDING()) code = 0;
    if (length < kMinBondLength) length = kDefaultBondLength;
    // A pair missing from the bond table may carry code 0, which marks a free bond slot.
    if (btype < BT_SINGLE || btype > BT_AROMATIC) btype = BT_SINGLE;
  }
  if (code < 0) {
    PC_GEOM_GET_FREE_VALENCES(mol, atom, 0, &count, dirs);
    if (UTL_ERROR_PENDING()) code = 1;
  }
  const VEC3 here = code < 0 ? position_of(*rec) : VEC3{};
  for (int i = 0; code < 0 && i < count; ++i) {
    float dx = length * dirs[i].x, dy = length * dirs[i].y, dz = length * dirs[i].z;
    VEC3 p{here.x + dx, here.y + dy, here.z + dz};
    std::int16_t added = PC_APPEND_ATOM(id, t, &p);
    if (added == 0)
      code = 2;
    else if (PC_APPEND_BOND(id, btype, atom, added) == 0)
      code = 3;
  }
  if (code < 0) return count;
  char text[40];
  std::snprintf(text, sizeof text, "PC_GEOM_FILLVALENCE (%d)", code);
  HOST_TEXT(MSG_X, MSG_Y[2], text);
  trace_or_signal(ERR_NULL_PTR, text);
  return 0;
}
