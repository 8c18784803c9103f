// TWIST: turning about a bond by drag or typed angle, and the torsion scan.
#include "siblings/rotor/rotor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "lib/display.h"
#include "lib/display_records.h"
#include "lib/geometry.h"
#include "lib/host_requests.h"
#include "lib/runtime.h"
#include "siblings/optimize/forcefield.h"

namespace rotor {

namespace {

using siblings::Context;

constexpr std::int16_t kLoopMask = 44;  // picks, menu choices, held events
constexpr double kDragStep = 5.0;
constexpr std::int16_t kHandleColor = 9;
constexpr std::int16_t kHandleChar = 'R';

std::vector<std::int16_t> bonded(std::int16_t mol, std::int16_t a) {
  std::int16_t nb[10];
  const int n = siblings::neighbours(mol, a, nb);
  return std::vector<std::int16_t>(nb, nb + n);
}

// The atoms reached from `from` without crossing the bond from-other.
std::vector<bool> side_of(const std::vector<std::vector<std::int16_t>>& bonded_to,
                          std::int16_t natoms, std::int16_t from, std::int16_t other) {
  std::vector<bool> seen(static_cast<std::size_t>(natoms), false);
  std::vector<std::int16_t> stack{from};
  seen[static_cast<std::size_t>(from - 1)] = true;
  while (!stack.empty()) {
    const std::int16_t u = stack.back();
    stack.pop_back();
    for (std::int16_t v : bonded_to[static_cast<std::size_t>(u - 1)]) {
      if ((u == from && v == other) || seen[static_cast<std::size_t>(v - 1)]) continue;
      seen[static_cast<std::size_t>(v - 1)] = true;
      stack.push_back(v);
    }
  }
  return seen;
}

// A reference atom for the torsion: a neighbour other than `not_this`, a heavy one
// before an unfilled valence or hydrogen.
std::int16_t reference(const Context& ctx, std::int16_t mol, std::int16_t at,
                       std::int16_t not_this) {
  std::int16_t fallback = 0;
  for (std::int16_t n : bonded(mol, at)) {
    if (n == not_this) continue;
    const std::int16_t t = siblings::atom_type(mol, n);
    if (t != ctx.unfilled && t != ctx.selected && t != ctx.hydrogen) return n;
    if (fallback == 0) fallback = n;
  }
  return fallback;
}

// Rodrigues: p turned by `degrees` right-handed about the axis through c along u.
VEC3 turned(VEC3 p, VEC3 c, VEC3 u, double degrees) {
  const double t = degrees * M_PI / 180.0, cs = std::cos(t), sn = std::sin(t);
  const double v[3] = {double(p.x) - c.x, double(p.y) - c.y, double(p.z) - c.z};
  const double k[3] = {u.x, u.y, u.z};
  const double kv = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
  const double x[3] = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2],
                       k[0] * v[1] - k[1] * v[0]};
  VEC3 out;
  out.x = static_cast<float>(c.x + v[0] * cs + x[0] * sn + k[0] * kv * (1 - cs));
  out.y = static_cast<float>(c.y + v[1] * cs + x[1] * sn + k[1] * kv * (1 - cs));
  out.z = static_cast<float>(c.z + v[2] * cs + x[2] * sn + k[2] * kv * (1 - cs));
  return out;
}

struct Handle {
  std::int16_t seg = 0;
  std::int32_t point = -1;
};

// The display rebuilt from the atoms, with the handle at the bond's middle.
Handle show_with_handle(Context& ctx, const Rotatable& r) {
  ctx.main_seg = siblings::redisplay(ctx.main_mol);
  siblings::save_main(ctx);
  Handle h;
  h.seg = ctx.main_seg;
  FarAddr display = HOST_SEG_DRAW(h.seg);
  if (!display) return Handle{};
  const VEC3 a = siblings::position(ctx.main_mol, r.first),
             b = siblings::position(ctx.main_mol, r.second);
  h.point = HOST_ADD_POINT(display, dsp_coord((a.x + b.x) / 2), dsp_coord((a.y + b.y) / 2),
                           dsp_coord((a.z + b.z) / 2));
  HOST_ADD_MARKER(display, kHandleColor, h.point, kHandleChar);
  HOST_REDRAW();
  return h;
}

void hide_handle(const Context& ctx, Handle& h) {
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(ctx.main_mol);
  if (h.seg != 0 && hdr) {
    HOST_SEG_CUT(h.seg, hdr->natoms);
    HOST_UNMARK_SEG(h.seg);
  }
  h = Handle{};
  HOST_REDRAW();
}

// The display points of the atoms follow them, the handle stays where it is.
void follow_display(std::int16_t mol, std::int16_t seg) {
  FarAddr display = HOST_SEG_DRAW(seg);
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
  if (!display || !hdr) return;
  for (int k = 1; k <= hdr->natoms; ++k) {  // int: a 16-bit counter never gets past 32767
    const VEC3 p = siblings::position(mol, static_cast<std::int16_t>(k));
    if (DSP_REC* d = HOST_POINT(display, k - 1).as<DSP_REC>().get()) {
      d->dsp_x = dsp_coord(p.x);
      d->dsp_y = dsp_coord(p.y);
      d->dsp_z = dsp_coord(p.z);
    }
  }
  HOST_REDRAW();
}

void show_torsion(std::int16_t mol, const Rotatable& r) {
  char text[64];
  std::snprintf(text, sizeof text, "TORSION %d-%d-%d-%d: %.1f DEG", r.ref1, r.first, r.second,
                r.ref2, torsion(mol, r));
  siblings::show_line(2, text);
}

// The profile goes to the host, which keeps it past this run and shows it beside the
// windows: torsion across, energy up.
void hand_profile(const Rotatable& r, const std::vector<ScanPoint>& points) {
  std::vector<float> xy;
  for (const ScanPoint& p : points) {
    xy.push_back(static_cast<float>(p.torsion));
    xy.push_back(static_cast<float>(p.energy));
  }
  char title[64];
  std::snprintf(title, sizeof title, "Torsion scan %d-%d-%d-%d", r.ref1, r.first, r.second, r.ref2);
  HOST_SET_PROFILE(title, "torsion / deg", "energy / kcal/mol", xy.data(),
                   static_cast<std::int32_t>(points.size()));
}

}  // namespace

bool rotatable(const Context& ctx, std::int16_t mol, std::int16_t a, std::int16_t b,
               Rotatable* out) {
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
  if (!hdr || PC_RETRIEVE_BOND(mol, a, b) <= 0) {
    UTL_ERROR_CLEAR();
    return false;
  }
  const std::int16_t n = hdr->natoms;
  if (a < 1 || b < 1 || a > n || b > n) return false;
  // One walk of the bonds: a search of them for each atom reached grows with the
  // square of the molecule.
  const auto bonded_to = siblings::bonded_lists(mol);
  const std::vector<bool> sa = side_of(bonded_to, n, a, b), sb = side_of(bonded_to, n, b, a);
  if (sa[static_cast<std::size_t>(b - 1)]) return false;  // a ring
  Rotatable r;
  r.first = a;
  r.second = b;
  r.ref1 = reference(ctx, mol, a, b);
  r.ref2 = reference(ctx, mol, b, a);
  const auto count = [](const std::vector<bool>& s) {
    return std::count(s.begin(), s.end(), true);
  };
  r.second_moves = count(sb) <= count(sa);
  r.side = r.second_moves ? sb : sa;
  *out = r;
  return true;
}

double torsion(std::int16_t mol, const Rotatable& r) {
  if (r.ref1 == 0 || r.ref2 == 0) return 0.0;
  const VEC3 p1 = siblings::position(mol, r.ref1), p2 = siblings::position(mol, r.first),
             p3 = siblings::position(mol, r.second), p4 = siblings::position(mol, r.ref2);
  const double t = UTL_GEOM_TAU(&p1, &p2, &p3, &p4);
  if (UTL_ERROR_PENDING()) UTL_ERROR_CLEAR();
  return t;
}

void turn(std::int16_t mol, const Rotatable& r, double degrees) {
  // A whole number of turns is no turn: 1e308 degrees in radians would overflow.
  degrees = std::fmod(degrees, 360.0);
  const VEC3 a = siblings::position(mol, r.first), b = siblings::position(mol, r.second);
  VEC3 u;
  UTL_GEOM_VUNIT(&a, &b, &u);
  // Turning the far side right-handed about first->second adds to the torsion; the
  // near side turns the other way for the same change.
  const double by = r.second_moves ? degrees : -degrees;
  for (std::size_t k = 0; k < r.side.size(); ++k) {
    if (!r.side[k]) continue;
    const auto id = static_cast<std::int16_t>(k + 1);
    siblings::set_position(mol, id, turned(siblings::position(mol, id), a, u, by));
  }
}

std::vector<ScanPoint> scan(std::int16_t mol, const Rotatable& r) {
  std::vector<ScanPoint> out;
  optimize::ForceField ff(mol, optimize::session_field());
  if (!ff.ok()) return out;
  std::vector<VEC3> saved;
  for (std::size_t k = 0; k < r.side.size(); ++k)
    saved.push_back(siblings::position(mol, static_cast<std::int16_t>(k + 1)));
  const double start = torsion(mol, r);
  for (int step = 0; step < 36; ++step) {
    const double want = -180.0 + 10.0 * step;
    // Each point from the saved coordinates, so rounding does not build up.
    for (std::size_t k = 0; k < saved.size(); ++k)
      siblings::set_position(mol, static_cast<std::int16_t>(k + 1), saved[k]);
    turn(mol, r, want - start);
    out.push_back({want, ff.energy_of_store()});
  }
  for (std::size_t k = 0; k < saved.size(); ++k)
    siblings::set_position(mol, static_cast<std::int16_t>(k + 1), saved[k]);
  return out;
}

int run() {
  Context ctx;
  if (int status = 0; !siblings::start_on_main(ctx, &status)) return status;
  const std::int16_t menu = HOST_MENU_CREATE(4, 0);
  HOST_MENU_ADD(menu, 15, "TYPE ANGLE", 0, "ROTANGLE.HLP");
  HOST_MENU_ADD(menu, 15, "SCAN", 0, "ROTSCAN.HLP");
  HOST_MENU_ADD(menu, 15, "GO TO MIN", 0, "ROTMIN.HLP");
  HOST_MENU_ADD(menu, 15, "NEW BOND", 0, "ROTBOND.HLP");
  HOST_MENU_ADD(menu, 15, "DONE", 0, "ROTDONE.HLP");
  HOST_MENU_SHOW(menu);

  const std::int16_t mol = ctx.main_mol;
  Rotatable r;
  bool have_bond = false, dragging = false;
  double drag_sign = 1.0;
  Handle handle;
  std::vector<ScanPoint> profile;
  char text[80];
  for (bool running = true; running;) {
    if (!have_bond) {
      std::int16_t a = 0, b = 0, item = 0;
      if (!siblings::pick_bond(mol, "bond to turn about", &a, &b, &item)) {
        if (item == -1 || item == kDone) break;
        continue;
      }
      if (!rotatable(ctx, mol, a, b, &r)) {
        siblings::notice("Sorry, this bond is in a ring");
        continue;
      }
      have_bond = true;
      profile.clear();
      handle = show_with_handle(ctx, r);
      show_torsion(mol, r);
    }
    siblings::show_line(1, "Drag the handle R, or choose from the menu");
    std::uint8_t area[4];
    std::int16_t word2 = 0, item = 0, window = 0, seg = 0, held = 0;
    std::int32_t point = -1;
    const std::int16_t result =
        HOST_WAIT_EVENT(area, &word2, &item, &window, &seg, &point, &held, kLoopMask);
    if (dragging) {
      if (held) {
        turn(mol, r, drag_sign * kDragStep);
        follow_display(mol, handle.seg);
      } else {
        dragging = false;
        hide_handle(ctx, handle);
        handle = show_with_handle(ctx, r);
        show_torsion(mol, r);
      }
      continue;
    }
    if (held) {
      // A press on the handle starts a drag; '+' turns clockwise as seen from the
      // moving atom towards the fixed one, as the build module's handle does.
      if (window == 1 && seg == handle.seg && point == handle.point) {
        dragging = true;
        drag_sign = (result & 1) ? -1.0 : 1.0;
        turn(mol, r, drag_sign * kDragStep);
        follow_display(mol, handle.seg);
      }
      continue;
    }
    switch (item) {
      case 0:
        if (window != 0) siblings::notice("Press on the handle R to turn, or choose from the menu");
        break;
      case kTypeAngle: {
        double angle = 0.0;
        if (siblings::ask_number("ENTER TURN ANGLE > ", &angle) == 1 && angle != 0.0) {
          hide_handle(ctx, handle);
          turn(mol, r, angle);
          handle = show_with_handle(ctx, r);
        }
        show_torsion(mol, r);
        break;
      }
      case kScan:
      case kGoToMinimum: {
        if (optimize::too_large(mol)) {
          siblings::notice(optimize::kTooLarge);
          break;
        }
        if (item == kScan || profile.empty()) {
          profile = scan(mol, r);
          if (profile.empty()) {
            siblings::notice("Sorry, no force field has parameters for this molecule");
            break;
          }
          for (const ScanPoint& p : profile) {
            std::snprintf(text, sizeof text, "SCAN %6.1f DEG  ENERGY %10.4f KCAL/MOL", p.torsion,
                          p.energy);
            HOST_TEXT(MSG_X, MSG_Y[4], text);
          }
          hand_profile(r, profile);
        }
        const ScanPoint best = *std::min_element(
            profile.begin(), profile.end(),
            [](const ScanPoint& p, const ScanPoint& q) { return p.energy < q.energy; });
        if (item == kGoToMinimum) {
          hide_handle(ctx, handle);
          turn(mol, r, best.torsion - torsion(mol, r));
          handle = show_with_handle(ctx, r);
          show_torsion(mol, r);
        } else {
          std::snprintf(text, sizeof text, "LOWEST ENERGY AT %.0f DEG: %.4f KCAL/MOL", best.torsion,
                        best.energy);
          siblings::show_line(2, text);
        }
        break;
      }
      case kNewBond:
        hide_handle(ctx, handle);
        have_bond = false;
        break;
      case kDone:
      case -1:
        running = false;
        break;
      default:
        break;
    }
  }
  if (have_bond) hide_handle(ctx, handle);
  HOST_MENU_RELEASE(menu, 0);
  UTL_MSG_CLEAR(0);
  HOST_REDRAW();
  return siblings::exit_status("ROTOR");
}

}  // namespace rotor
