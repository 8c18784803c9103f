// The twist handle: after an attachment an "R" marker sits at the middle of the new
// bond; while the pick button is held on it the attached side turns about the bond in
// 5-degree steps. The preview works on display points only, in fixed point from the
// points saved when the drag began, so rounding does not build up; the release turns
// the atom coordinates once by the accumulated turn.
#include <cstdio>

#include "lib/block_chain.h"
#include "lib/display.h"
#include "lib/display_records.h"
#include "lib/geometry.h"
#include "lib/host_requests.h"
#include "lib/runtime.h"
#include "molkit/molkit.h"

namespace molkit {

namespace {

struct TWIST_STATE {
  FarPtr<MOL_HDR> mol;
  std::int16_t seg = 0;  // 0 = no handle
  std::int16_t fixed_atom = 0;
  std::int16_t moving_atom = 0;
  std::int16_t ndep = 0;
  FarPtr<std::int16_t> start_xyz;    // ndep x three display coordinates
  FarPtr<FarPtr<DSP_REC>> dsp_ptrs;  // ndep display points, ascending atom ids
  std::int32_t handle_point = 0;
  std::int32_t handle_marker = 0;   // what request 33 returned
  FarPtr<std::uint8_t> dependents;  // the turning side, moving_atom left out
  FarPtr<ATOM_REC> fixed_rec;
  FarPtr<ATOM_REC> moving_rec;
};

// A 3 x 3 turn with 30 fraction bits, and a translation the drag does not use.
struct FIX_MAT {
  std::int32_t m[3][3];
  std::int16_t t[3];
};

constexpr double kOne = 1073741824.0;  // 2^30
constexpr std::int32_t kOneFix = 1 << 30;
constexpr double kStepDegrees = 5.0;
constexpr std::int16_t kHandleColor = 9;
constexpr std::int16_t kHandleChar = 82;  // 'R'

TWIST_STATE g_twist;
std::int16_t g_centre[3];
FIX_MAT g_step, g_total;

VEC3 position(FarPtr<ATOM_REC> a) {
  return VEC3{a->x, a->y, a->z};
}

void missing(const char* text) {
  HOST_TEXT(MSG_X, MSG_Y[1], text);
}

// The display coordinates of a point, zero when the display has none there.
void point_coords(FarAddr display, std::int32_t index, std::int16_t out[3]) {
  out[0] = out[1] = out[2] = 0;
  if (const DSP_REC* p = HOST_POINT(display, index).as<DSP_REC>().get()) {
    out[0] = p->dsp_x;
    out[1] = p->dsp_y;
    out[2] = p->dsp_z;
  }
}

// The handle's place: the halved sum of the bond ends' points, rounding down.
void midpoint(FarAddr display, std::int16_t out[3]) {
  std::int16_t p[3], q[3];
  point_coords(display, g_twist.fixed_atom - 1, p);
  point_coords(display, g_twist.moving_atom - 1, q);
  for (int i = 0; i < 3; ++i) out[i] = static_cast<std::int16_t>((p[i] + q[i]) >> 1);
}

std::int16_t find_group() {
  TWIST_STATE& t = g_twist;
  const std::int16_t natoms = t.mol->natoms;
  const std::uint8_t* bits = t.dependents.bytes(static_cast<std::uint32_t>(natoms / 8 + 1));
  std::int32_t n = 0;
  for (int a = 1; bits && a <= natoms; ++a)  // int: a count of 32767 must not wrap
    if (UTL_BIT_TEST(bits, static_cast<std::int16_t>(a - 1))) ++n;
  t.ndep = static_cast<std::int16_t>(n);

  FarPtr<SEG_RECORD> rec = HOST_SEG_RECORD(t.mol->seg).as<SEG_RECORD>();
  if (!rec || !rec.get()) {
    UTL_ERROR_ADD_TRACE("find_group");
    return -2;
  }
  int err = 0;
  // Request 2 takes the count and the size apart: a side of up to 32767 atoms fits it,
  // where request 1's 16-bit size would end at 5461.
  const auto room = static_cast<std::int16_t>(n > 0 ? n : 1);
  t.dsp_ptrs = HOST_ALLOC_ZERO(room, 4).as<FarPtr<DSP_REC>>();
  if (t.dsp_ptrs) t.start_xyz = HOST_ALLOC_ZERO(room, 6).as<std::int16_t>();
  if (!t.dsp_ptrs)
    err = 1;
  else if (!t.start_xyz)
    err = 2;
  if (err != 0) {
    char text[32];
    std::snprintf(text, sizeof text, "find_group> ERR = %d", err);
    UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NOT_IMPLEM, text);
    return -1;
  }
  std::int16_t k = 0;
  for_each_record(rec->points, natoms, [&](std::int64_t i, FarPtr<DSP_REC> point) {
    if (UTL_BIT_TEST(bits, static_cast<std::int16_t>(i)) && k < t.ndep) *t.dsp_ptrs.at(k++) = point;
  });
  // A display shorter than the molecule leaves the rest of the side unpreviewed.
  t.ndep = k;
  return 0;
}

FarPtr<DSP_REC> dsp_ptr(std::int16_t k) {
  return *g_twist.dsp_ptrs.at(k);
}

// The high 32 bits of the 64-bit product, scaled back to 30 fraction bits.
std::int32_t fix_mul(std::int32_t a, std::int32_t b) {
  const std::int64_t high = (static_cast<std::int64_t>(a) * b) >> 32;
  return static_cast<std::int32_t>(high * 4);
}

}  // namespace

std::int16_t twist_seg() {
  return g_twist.seg;
}

std::int32_t twist_handle_point() {
  return g_twist.handle_point;
}

void twist_setup(std::int16_t mol, std::int16_t fixed_atom, std::int16_t moving_atom) {
  TWIST_STATE& t = g_twist;
  do {
    t.mol = PC_MOL_FIND_HDR(mol);
    if (!t.mol) {
      missing("*** MISSING ATOM ***");
      break;
    }
    t.seg = t.mol->seg;
    t.fixed_atom = fixed_atom;
    t.fixed_rec = PC_FIND_ATOM(mol, fixed_atom);
    if (!t.fixed_rec) {
      missing("*** MISSING ATOM ***");
      break;
    }
    t.moving_atom = moving_atom;
    t.moving_rec = PC_FIND_ATOM(mol, moving_atom);
    if (!t.moving_rec) {
      missing("*** MISSING ATOM ***");
      break;
    }
    t.dependents = find_dependents(mol, fixed_atom, moving_atom);
    std::uint8_t* bits = t.dependents.bytes(static_cast<std::uint32_t>(t.mol->natoms / 8 + 1));
    if (!bits) {
      missing("*** DEPENDENTS NOT LOCATED ***");
      break;
    }
    UTL_BIT_CLEAR(bits, static_cast<std::int16_t>(moving_atom - 1));
    if (find_group() != 0) {
      missing("*** GROUP NOT LOCATED ***");
      break;
    }
    FarAddr display = HOST_SEG_DRAW(t.seg);
    std::int16_t h[3];
    midpoint(display, h);
    t.handle_point = HOST_ADD_POINT(display, h[0], h[1], h[2]);
    t.handle_marker = HOST_ADD_MARKER(display, kHandleColor, t.handle_point, kHandleChar);
    HOST_REDRAW();
    return;
  } while (false);
  twist_reset();
}

void twist_reset() {
  TWIST_STATE& t = g_twist;
  if (t.dependents) HOST_FREE(t.dependents.as<void>());
  if (t.dsp_ptrs) HOST_FREE(t.dsp_ptrs.as<void>());
  if (t.start_xyz) HOST_FREE(t.start_xyz.as<void>());
  t.dependents = {};
  t.dsp_ptrs = {};
  t.start_xyz = {};
  if (t.seg != 0) {
    // The handle point follows the last atom's point: cutting at natoms drops it.
    if (const MOL_HDR* h = t.mol.get()) HOST_SEG_CUT(t.seg, h->natoms);
    t.seg = 0;
  }
  t.mol = {};
  t.fixed_atom = t.moving_atom = t.ndep = 0;
  t.fixed_rec = {};
  t.moving_rec = {};
  t.handle_point = 0;
  t.handle_marker = 0;
}

void twist_hide() {
  if (g_twist.seg != 0) HOST_UNMARK_SEG(g_twist.seg);
}

void twist_show() {
  TWIST_STATE& t = g_twist;
  if (t.seg != 0) {
    FarAddr display = HOST_SEG_RECORD(t.seg);
    if (display) {
      // ALTER may have moved the bond's atoms.
      std::int16_t h[3];
      midpoint(display, h);
      if (DSP_REC* p = HOST_POINT(display, t.handle_point).as<DSP_REC>().get()) {
        p->dsp_x = h[0];
        p->dsp_y = h[1];
        p->dsp_z = h[2];
      }
      t.handle_marker = HOST_ADD_MARKER(display, kHandleColor, t.handle_point, kHandleChar);
    }
  }
  HOST_REDRAW();
}

void twist_begin() {
  TWIST_STATE& t = g_twist;
  for (std::int16_t k = 0; k < t.ndep; ++k) {
    const DSP_REC* p = dsp_ptr(k).get();
    FarPtr<std::int16_t> s = t.start_xyz.at(3 * k);
    *s = p ? p->dsp_x : 0;
    *s.at(1) = p ? p->dsp_y : 0;
    *s.at(2) = p ? p->dsp_z : 0;
  }
  g_total = FIX_MAT{};
  for (int i = 0; i < 3; ++i) g_total.m[i][i] = kOneFix;
  const VEC3 v = position(t.moving_rec), f = position(t.fixed_rec);
  g_centre[0] = dsp_coord(v.x);
  g_centre[1] = dsp_coord(v.y);
  g_centre[2] = dsp_coord(v.z);
  MAT3 q;
  UTL_GEOM_ROTMAT(&v, &f, -kStepDegrees * drag_sign, &q);
  g_step = FIX_MAT{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      g_step.m[i][j] = static_cast<std::int32_t>(static_cast<double>(q.m[i][j]) * kOne);
}

void twist_step() {
  TWIST_STATE& t = g_twist;
  FIX_MAT next{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      std::int64_t sum = 0;
      for (int k = 0; k < 3; ++k) sum += fix_mul(g_step.m[i][k], g_total.m[k][j]);
      next.m[i][j] = static_cast<std::int32_t>(sum);
    }
  g_total = next;
  std::int16_t h[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) h[i][j] = static_cast<std::int16_t>(g_total.m[i][j] >> 16);
  for (std::int16_t k = 0; k < t.ndep; ++k) {
    FarPtr<std::int16_t> s = t.start_xyz.at(3 * k);
    std::int16_t v[3];
    for (int j = 0; j < 3; ++j) v[j] = static_cast<std::int16_t>(*s.at(j) - g_centre[j]);
    std::int16_t out[3];
    for (int i = 0; i < 3; ++i) {
      std::int32_t w = 0;
      for (int j = 0; j < 3; ++j) w += (static_cast<std::int32_t>(h[i][j]) * v[j]) >> 14;
      out[i] = static_cast<std::int16_t>(g_centre[i] + w);
    }
    if (DSP_REC* p = dsp_ptr(k).get()) {
      p->dsp_x = out[0];
      p->dsp_y = out[1];
      p->dsp_z = out[2];
    }
  }
  HOST_REDRAW();
}

std::int16_t twist_end() {
  TWIST_STATE& t = g_twist;
  MAT3 g;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      g.m[i][j] = static_cast<float>(static_cast<float>(g_total.m[i][j]) / kOne);
  const std::int16_t natoms = t.mol ? t.mol->natoms : 0;
  const std::int16_t mol = t.mol ? t.mol->id : 0;
  const std::uint8_t* bits = t.dependents.bytes(static_cast<std::uint32_t>(natoms / 8 + 1));
  const VEC3 centre = t.moving_rec ? position(t.moving_rec) : VEC3{0.0f, 0.0f, 0.0f};
  std::int16_t k = 0;
  for (int a = 1; bits && a <= natoms; ++a) {  // int: a count of 32767 must not wrap
    if (!UTL_BIT_TEST(bits, static_cast<std::int16_t>(a - 1))) continue;
    FarPtr<ATOM_REC> rec = PC_FIND_ATOM(mol, static_cast<std::int16_t>(a));
    if (!rec) return -1;
    VEC3 p = position(rec);
    UTL_GEOM_XFORM(&centre, &g, &p);
    rec->x = p.x;
    rec->y = p.y;
    rec->z = p.z;
    if (k < t.ndep) {
      if (DSP_REC* d = dsp_ptr(k).get()) {
        d->dsp_x = dsp_coord(p.x);
        d->dsp_y = dsp_coord(p.y);
        d->dsp_z = dsp_coord(p.z);
      }
    }
    ++k;
  }
  dragging = false;
  return 0;
}

}  // namespace molkit
