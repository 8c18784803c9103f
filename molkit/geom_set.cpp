// Setting one internal coordinate to a new value by moving one side of a bond
// rigidly: a bond length (the a2 side slides along the bond), a bond angle (the a3
// side turns about the normal of the angle's plane through a2) and a torsion (the a3
// side turns about a2->a3). The moving side is find_dependents of the bond; when it
// reaches the fixed atom the bond lies in a ring and nothing moves. A coordinate with
// no value (atoms at one point, three atoms on a line) is refused as well.
#include <cmath>
#include <cstdio>

#include "lib/geometry.h"
#include "lib/host_requests.h"
#include "lib/runtime.h"
#include "molkit/molkit.h"

namespace molkit {

namespace {

// Row 9: message line 3.
void refuse(const char* text) {
  HOST_TEXT(MSG_X, MSG_Y[3], text);
  UTL_MSG_PAUSE();
}

// Trap number 0: two equal atom ids.
std::int16_t trap_equal_ids(const char* name) {
  char text[48];
  std::snprintf(text, sizeof text, "%s (%d)", name, 0);
  UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NULL_PTR, text);
  return 0;
}

VEC3 position(FarPtr<ATOM_REC> a) {
  return VEC3{a->x, a->y, a->z};
}

void set_position(FarPtr<ATOM_REC> a, const VEC3& p) {
  a->x = p.x;
  a->y = p.y;
  a->z = p.z;
}

// The moving side of a bond as find_dependents gives it, freed when it goes.
class Side {
 public:
  Side(std::int16_t mol, std::int16_t natoms, std::int16_t a, std::int16_t b)
      : mol_(mol), natoms_(natoms), set_(find_dependents(mol, a, b)) {}
  ~Side() {
    if (set_) HOST_FREE(set_.as<void>());
  }
  Side(const Side&) = delete;
  Side& operator=(const Side&) = delete;

  bool ok() const { return bits() != nullptr; }
  // Whether every member has a record (false, with the lookup's error, when one has
  // none) and whether `fixed` is among them.
  bool check(std::int16_t fixed, bool* reaches_fixed) const {
    *reaches_fixed = false;
    for (int i = 1; i <= natoms_; ++i) {  // int: a count of 32767 must not wrap
      if (!has(i)) continue;
      if (!PC_FIND_ATOM(mol_, static_cast<std::int16_t>(i))) return false;
      if (i == fixed) {
        *reaches_fixed = true;
        return true;
      }
    }
    return true;
  }
  template <typename F>
  void each(F f) const {
    for (int i = 1; i <= natoms_; ++i)
      if (has(i))
        if (FarPtr<ATOM_REC> a = PC_FIND_ATOM(mol_, static_cast<std::int16_t>(i))) f(a);
  }

 private:
  const std::uint8_t* bits() const {
    return set_.bytes(static_cast<std::uint32_t>(natoms_ / 8 + 1));
  }
  bool has(int i) const { return UTL_BIT_TEST(bits(), static_cast<std::int16_t>(i - 1)); }

  std::int16_t mol_, natoms_;
  FarPtr<std::uint8_t> set_;
};

// Into [0, 360], 360 itself kept; by a remainder, since a typed 1e13 would take hours
// to bring down 360 at a time.
double to_full_turn(double value) {
  if (value > 360.0) {
    value = std::fmod(value, 360.0);
    if (value == 0.0) value = 360.0;
  } else if (value < 0.0) {
    value = std::fmod(value, 360.0) + 360.0;
    if (value >= 360.0) value = 0.0;
  }
  return value;
}

// Shorter than this, a bond has no direction to slide along (as an angle's bond has
// none to turn from).
constexpr double kShortBond = 0.001;

}  // namespace

const char* measure_coordinate(const VEC3* at, std::int16_t n, double* value) {
  *value = 0.0;
  if (n < 2 || n > 4) return "*** This is not a coordinate ***";
  // The library signals a degenerate measure; here it is the user's pick, answered
  // with a notice, so its error goes with the level pushed for it.
  UTL_ERROR_PUSH();
  if (n == 2)
    *value = UTL_GEOM_DIST(&at[0], &at[1]);
  else if (n == 3)
    *value = UTL_GEOM_THETA(&at[0], &at[1], &at[2]);
  else
    *value = UTL_GEOM_TAU(&at[0], &at[1], &at[2], &at[3]);
  const std::int16_t code = UTL_ERROR_PENDING() ? UTL_ERROR_CODE() : 0;
  UTL_ERROR_POP();
  if (n == 2) return *value < kShortBond ? "*** These atoms lie at one point ***" : nullptr;
  if (code == ERR_COLINEAR) return "*** Three of these atoms lie on a line ***";
  if (code != 0) return "*** Two of these atoms lie at one point ***";
  return nullptr;
}

std::int16_t PC_GEOM_SET_DISTANCE(std::int16_t mol, std::int16_t a1, std::int16_t a2,
                                  double length) {
  static const char kName[] = "PC_GEOM_SET_DISTANCE";
  auto fail = [] {
    UTL_ERROR_ADD_TRACE(kName);
    return std::int16_t{0};
  };
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
  if (!hdr) return fail();
  if (a1 == a2) return trap_equal_ids(kName);
  if (bond_number(mol, a1, a2) == 0) {
    refuse("THESE ATOMS ARE NOT BONDED");
    return 1;
  }
  const Side side(mol, hdr->natoms, a1, a2);
  if (!side.ok()) return fail();
  FarPtr<ATOM_REC> r1 = PC_FIND_ATOM(mol, a1), r2 = PC_FIND_ATOM(mol, a2);
  if (!r1 || !r2) return fail();
  const VEC3 ends[2] = {position(r1), position(r2)};
  double d = 0.0;
  if (const char* why = measure_coordinate(ends, 2, &d)) {
    refuse(why);
    return 1;
  }
  VEC3 u;
  UTL_GEOM_VUNIT(&ends[0], &ends[1], &u);
  const double delta = length - d;
  const VEC3 shift{static_cast<float>(u.x * delta), static_cast<float>(u.y * delta),
                   static_cast<float>(u.z * delta)};
  bool ring = false;
  if (!side.check(a1, &ring)) return fail();
  if (ring) {
    refuse("*** This bond may not be altered ***");
    return 1;
  }
  side.each([&](FarPtr<ATOM_REC> a) {
    a->x = a->x + shift.x;
    a->y = a->y + shift.y;
    a->z = a->z + shift.z;
  });
  return 1;
}

std::int16_t PC_GEOM_SET_ANGLE(std::int16_t mol, std::int16_t a1, std::int16_t a2, std::int16_t a3,
                               double angle) {
  static const char kName[] = "PC_GEOM_SET_ANGLE";
  auto fail = [] {
    UTL_ERROR_ADD_TRACE(kName);
    return std::int16_t{0};
  };
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
  if (!hdr) return fail();
  if (a1 == a2 || a2 == a3 || a1 == a3) return trap_equal_ids(kName);
  const Side side(mol, hdr->natoms, a2, a3);
  if (!side.ok()) return fail();
  FarPtr<ATOM_REC> r1 = PC_FIND_ATOM(mol, a1), r2 = PC_FIND_ATOM(mol, a2),
                   r3 = PC_FIND_ATOM(mol, a3);
  if (!r1 || !r2 || !r3) return fail();
  const VEC3 p1 = position(r1), p2 = position(r2), p3 = position(r3);
  const VEC3 ends[3] = {p1, p2, p3};
  double measured = 0.0;
  if (const char* why = measure_coordinate(ends, 3, &measured)) {
    refuse(why);
    return 1;
  }
  VEC3 u1, u3;
  if (UTL_GEOM_VUNIT(&p2, &p1, &u1) == 0.0 || UTL_GEOM_VUNIT(&p2, &p3, &u3) == 0.0) return fail();
  VEC3 w;
  if (UTL_GEOM_CROSS(&u1, &u3, &w) < 0.001) {
    // A straight angle has no plane: any direction perpendicular to a2-a1 will do.
    w = VEC3{1.0f, 1.0f, 1.0f};
    if (u1.x > 0.01f || u1.x < -0.01f)
      w.x = -(u1.y + u1.z) / u1.x;
    else if (u1.y > 0.01f || u1.y < -0.01f)
      w.y = -(u1.x + u1.z) / u1.y;
    else if (u1.z > 0.01f || u1.z < -0.01f)
      w.z = -(u1.x + u1.y) / u1.z;
  }
  VEC3 axis;
  UTL_GEOM_VNORM(&w, &axis);
  auto current = static_cast<float>(measured);
  if (current < 0.0f) current += 360.0f;
  const auto delta = static_cast<float>(current - to_full_turn(angle));
  static const VEC3 origin{0.0f, 0.0f, 0.0f};
  MAT3 R;
  UTL_GEOM_ROTMAT(&origin, &axis, delta, &R);
  bool ring = false;
  if (!side.check(a1, &ring)) return fail();
  if (ring) {
    refuse("*** This angle cannot be altered ***");
    return 1;
  }
  side.each([&](FarPtr<ATOM_REC> a) {
    VEC3 p = position(a);
    UTL_GEOM_XFORM(&p2, &R, &p);
    set_position(a, p);
  });
  return 1;
}

std::int16_t PC_GEOM_SET_TORSION(std::int16_t mol, std::int16_t a1, std::int16_t a2,
                                 std::int16_t a3, std::int16_t a4, double torsion) {
  static const char kName[] = "PC_GEOM_SET_TORSION";
  auto fail = [] {
    UTL_ERROR_ADD_TRACE(kName);
    return std::int16_t{0};
  };
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
  if (!hdr) return fail();
  if (a1 == a2 || a1 == a3 || a1 == a4 || a2 == a3 || a2 == a4 || a3 == a4)
    return trap_equal_ids(kName);
  const Side side(mol, hdr->natoms, a2, a3);
  if (!side.ok()) return fail();
  FarPtr<ATOM_REC> r1 = PC_FIND_ATOM(mol, a1), r2 = PC_FIND_ATOM(mol, a2),
                   r3 = PC_FIND_ATOM(mol, a3), r4 = PC_FIND_ATOM(mol, a4);
  if (!r1 || !r2 || !r3 || !r4) return fail();
  const VEC3 p2 = position(r2), p3 = position(r3);
  const VEC3 ends[4] = {position(r1), p2, p3, position(r4)};
  double measured = 0.0;
  if (const char* why = measure_coordinate(ends, 4, &measured)) {
    refuse(why);
    return 1;
  }
  auto current = static_cast<float>(measured);
  if (current < 0.0f) current += 360.0f;
  const auto delta = static_cast<float>(current - to_full_turn(torsion));
  MAT3 R;
  UTL_GEOM_ROTMAT(&p2, &p3, delta, &R);
  bool ring = false;
  if (!side.check(a1, &ring)) return fail();
  if (ring) {
    refuse("*** This torsion angle may not be altered ***");
    return 1;
  }
  side.each([&](FarPtr<ATOM_REC> a) {
    VEC3 p = position(a);
    UTL_GEOM_XFORM(&p3, &R, &p);
    set_position(a, p);
  });
  return 1;
}

}  // namespace molkit
