// Valence geometry on the bundled templates: free valence directions of atoms with no,
// one, two and a full set of bonds, the template mapping, and filling free valences
// with atoms at the standard bond length.
#include "lib/valence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/geometry.h"
#include "lib/geomtable.h"
#include "support/geometry_fixture.h"
#include "support/host_fixture.h"

namespace {

using molwb::testing::HostFixture;
using molwb::testing::InDirectory;

const double kTetrahedral = std::acos(-1.0 / 3.0) * 180.0 / M_PI;

// Atom type ids of the small type table below.
enum : std::int16_t { T_DUMMY = 1, T_STAR, T_DU, T_LP, T_H, T_C3, T_N3, T_C2, T_O3, T_XX, T_S6 };

double angle_between(const VEC3& a, const VEC3& b) {
  VEC3 o{0, 0, 0};
  return UTL_GEOM_THETA(&a, &o, &b);
}

class Valence : public HostFixture {
 protected:
  std::int16_t mol = 0;

  void SetUp() override {
    HostFixture::SetUp();
    {
      InDirectory in(MOLWB_SOURCE_DIR "/data");
      ASSERT_EQ(PC_GTAB_READ(), 1);
    }
    // Geometry types by their numbers in the bundled table: 1 TH, 2 PYR, 3 TRI, 7 BNT,
    // 8 TS, 11 OCT, 14 NON.
    molwb::testing::publish_atom_types({{"~", 8, 0},
                                        {"*", 8, 0},
                                        {"DU", 14, 0},
                                        {"LP", 14, 0},
                                        {"H", 8, 1},
                                        {"C3", 1, 6},
                                        {"N3", 2, 7},
                                        {"C2", 3, 6},
                                        {"O3", 7, 8},
                                        {"XX", 99, 0},
                                        {"S6", 11, 16}});
    molwb::testing::publish_bond_table(11, {{T_C3, T_H, 1.09f, 1},
                                            {T_N3, T_H, 1.01f, 1},
                                            {T_C3, T_C3, 1.54f, 1},
                                            {T_O3, T_H, 0.96f, 1}});
    g_atype_dummy = T_DUMMY;
    g_atype_h = T_H;
    mol = PC_MOL_CREATE();
    ASSERT_GT(mol, 0);
  }

  FarPtr<MOL_HDR> hdr() { return PC_MOL_FIND_HDR(mol); }
  std::int16_t atom(std::int16_t type, VEC3 p) { return PC_APPEND_ATOM(mol, type, &p); }
  void bond(std::int16_t a, std::int16_t b) { ASSERT_GT(PC_APPEND_BOND(mol, 1, a, b), 0); }
  VEC3 pos(std::int16_t k) {
    FarPtr<ATOM_REC> r = PC_FIND_ATOM(mol, k);
    return VEC3{r->x, r->y, r->z};
  }
  VEC3 template_dir(std::int16_t gtype, int r) {
    return PC_GTAB_FIND_DESCRIPTOR(gtype)->valences.at(r)->vdir;
  }
  std::vector<std::string> trace() {
    std::vector<std::string> out;
    for (int s = 0; s < utl_error_trace_count(); ++s) out.push_back(utl_error_trace_name(s));
    return out;
  }
  const std::string& line_at_y9() { return core->messages().line(2); }
  const std::string& line_at_y16() { return core->messages().line(1); }
};

TEST_F(Valence, SaturatedAtomHasNoRoom) {
  // Methane.
  std::int16_t c = atom(T_C3, {0, 0, 0});
  const VEC3 hs[] = {{0.629f, 0.629f, 0.629f},
                     {-0.629f, -0.629f, 0.629f},
                     {-0.629f, 0.629f, -0.629f},
                     {0.629f, -0.629f, -0.629f}};
  for (const VEC3& h : hs) bond(c, atom(T_H, h));
  VEC3 dirs[kMaxTemplateValences];
  std::int16_t count = -9;
  EXPECT_EQ(PC_GEOM_GET_FREE_VALENCES(hdr(), c, 0, &count, dirs), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(line_at_y9(), "");
  EXPECT_EQ(PC_GEOM_GET_FREE_VALENCES(hdr(), c, 1, &count, dirs), 0);
  EXPECT_EQ(line_at_y9(), "PC_GEOM_GET_FREE_VALENCES err0");
  EXPECT_EQ(UTL_ERROR_PENDING(), 0);  // a message, not an error
  EXPECT_EQ(PC_GEOM_FILLVALENCE(hdr(), c, T_H), 0);
  EXPECT_EQ(hdr()->natoms, 5);
}

TEST_F(Valence, UnbondedAtomGetsTheTemplateUnturned) {
  std::int16_t n = atom(T_N3, {1.0f, 2.0f, 3.0f});
  VEC3 dirs[kMaxTemplateValences];
  std::int16_t count = 0;
  ASSERT_EQ(PC_GEOM_GET_FREE_VALENCES(hdr(), n, 0, &count, dirs), 1);
  ASSERT_EQ(count, 3);
  for (int r = 0; r < 3; ++r) {
    VEC3 t = template_dir(2, r);
    EXPECT_EQ(dirs[r].x, t.x);
    EXPECT_EQ(dirs[r].y, t.y);
    EXPECT_EQ(dirs[r].z, t.z);
  }
  // Fewer than there are: the first ones.
  VEC3 one[kMaxTemplateValences];
  ASSERT_EQ(PC_GEOM_GET_FREE_VALENCES(hdr(), n, 1, &count, one), 1);
  EXPECT_EQ(one[0].x, template_dir(2, 0).x);
  EXPECT_EQ(PC_GEOM_GET_FREE_VALENCES(hdr(), n, 4, &count, one), 0);
  EXPECT_EQ(line_at_y9(), "PC_GEOM_GET_FREE_VALENCES err0");
}

TEST_F(Valence, OneBondAlongXTurnsTheTemplate45DegreesAboutX) {
  std::int16_t c = atom(T_C3, {0, 0, 0});
  bond(c, atom(T_H, {1.09f, 0, 0}));
  VEC3 dirs[kMaxTemplateValences];
  std::int16_t count = 0;
  ASSERT_EQ(PC_GEOM_GET_FREE_VALENCES(hdr(), c, 0, &count, dirs), 1);
  ASSERT_EQ(count, 3);
  const double s = 1 / std::sqrt(2.0);
  for (int r = 1; r < 4; ++r) {
    SCOPED_TRACE(r);
    VEC3 t = template_dir(1, r);
    EXPECT_NEAR(dirs[r - 1].x, t.x, 1e-6);
    EXPECT_NEAR(dirs[r - 1].y, (t.y - t.z) * s, 1e-6);
    EXPECT_NEAR(dirs[r - 1].z, (t.y + t.z) * s, 1e-6);
    EXPECT_NEAR(angle_between(dirs[r - 1], VEC3{1, 0, 0}), kTetrahedral, 1e-3);
  }
}

TEST_F(Valence, TheFirstBondIsTheOneWithTheHighestBondId) {
  // A pyramidal N whose two bonds are squeezed to 90 degrees: the template's first
  // valence lies exactly on the bond of highest id, so the free valence stands at the
  // tetrahedral angle from that bond only.
  std::int16_t n = atom(T_N3, {0, 0, 0});
  std::int16_t h1 = atom(T_H, {1.01f, 0, 0});
  std::int16_t h2 = atom(T_H, {0, 1.01f, 0});
  bond(n, h1);  // bond 1
  bond(h2, n);  // bond 2, with N as its second atom
  VEC3 dirs[kMaxTemplateValences];
  std::int16_t count = 0;
  ASSERT_EQ(PC_GEOM_GET_FREE_VALENCES(hdr(), n, 0, &count, dirs), 1);
  ASSERT_EQ(count, 1);
  EXPECT_NEAR(angle_between(dirs[0], pos(h2)), kTetrahedral, 1e-3);
  EXPECT_GT(std::fabs(angle_between(dirs[0], pos(h1)) - kTetrahedral), 5.0);
}

TEST_F(Valence, MapTemplateMatchesEachBondToTheNearestValence) {
  // Octahedral S with two cis bonds: the template's second valence is trans to its
  // first, so the matching must exchange it for the cis one.
  VEC3 t[6];
  for (int r = 0; r < 6; ++r) t[r] = template_dir(11, r);
  const float c = float(std::cos(0.3)), s = float(std::sin(0.3));
  const float c2 = float(std::cos(0.5)), s2 = float(std::sin(0.5));
  VEC3 b[2] = {{c, s, 0}, {-s * c2, c * c2, s2}};  // unit and perpendicular, off the axes
  MAT3 m;
  ASSERT_EQ(PC_GEOM_MAP_TEMPLATE(2, b, 6, t, &m), 1);
  EXPECT_NEAR(angle_between(t[0], b[0]), 0.0, 0.05);
  EXPECT_NEAR(angle_between(t[1], b[1]), 0.0, 0.05);
  // Of the four free valences: one trans to each bond, two perpendicular to both.
  int trans = 0, perpendicular = 0;
  for (int r = 2; r < 6; ++r) {
    double a0 = angle_between(t[r], b[0]), a1 = angle_between(t[r], b[1]);
    if (std::fabs(a0 - 180) < 0.05 || std::fabs(a1 - 180) < 0.05) ++trans;
    if (std::fabs(a0 - 90) < 0.01 && std::fabs(a1 - 90) < 0.01) ++perpendicular;
  }
  EXPECT_EQ(trans, 2);
  EXPECT_EQ(perpendicular, 2);

  // No bonds: identity, template untouched.
  VEC3 u[2] = {template_dir(3, 0), template_dir(3, 1)};
  ASSERT_EQ(PC_GEOM_MAP_TEMPLATE(0, b, 2, u, &m), 1);
  EXPECT_EQ(u[1].y, template_dir(3, 1).y);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m.m[i / 3][i % 3], i % 4 == 0 ? 1.0f : 0.0f);
}

TEST_F(Valence, FillingAMethylGroup) {
  // Ethane's first carbon, its C-C bond in a general direction: three H at 1.09 A,
  // every angle at the carbon tetrahedral.
  std::int16_t c1 = atom(T_C3, {0.5f, -0.2f, 0.1f});
  VEC3 cc{0.8f, 0.9f, -0.8f};
  float k = 1.54f / float(UTL_GEOM_VLEN(&cc));
  std::int16_t c2 = atom(T_C3, {0.5f + k * cc.x, -0.2f + k * cc.y, 0.1f + k * cc.z});
  bond(c1, c2);
  ASSERT_EQ(PC_GEOM_FILLVALENCE(hdr(), c1, T_H), 3);
  ASSERT_EQ(hdr()->natoms, 5);
  ASSERT_EQ(hdr()->nbonds, 4);
  VEC3 at = pos(c1), other = pos(c2);
  for (std::int16_t h = 3; h <= 5; ++h) {
    SCOPED_TRACE(h);
    VEC3 ph = pos(h);
    EXPECT_EQ(PC_FIND_ATOM(mol, h)->atype, T_H);
    EXPECT_NEAR(UTL_GEOM_DIST(&at, &ph), 1.09, 1e-5);
    EXPECT_NEAR(UTL_GEOM_THETA(&ph, &at, &other), kTetrahedral, 1e-3);
    for (std::int16_t g = h + 1; g <= 5; ++g) {
      VEC3 pg = pos(g);
      EXPECT_NEAR(UTL_GEOM_THETA(&ph, &at, &pg), kTetrahedral, 1e-3);
    }
    FarPtr<BOND_REC> b = PC_FIND_BOND(mol, static_cast<std::int16_t>(h - 1));
    EXPECT_EQ(b->atom1, c1);
    EXPECT_EQ(b->atom2, h);
    EXPECT_EQ(b->btype, 1);
  }
  // Now saturated: nothing more is added.
  EXPECT_EQ(PC_GEOM_FILLVALENCE(hdr(), c1, T_H), 0);
  EXPECT_EQ(hdr()->natoms, 5);
  EXPECT_EQ(UTL_ERROR_PENDING(), 0);
}

TEST_F(Valence, UnfilledValencesSitAtTheBondLengthToHydrogen) {
  std::int16_t n = atom(T_N3, {0, 0, 0});
  ASSERT_EQ(PC_GEOM_FILLVALENCE(hdr(), n, T_DUMMY), 3);
  for (std::int16_t k = 2; k <= 4; ++k) {
    VEC3 at = pos(n), p = pos(k);
    EXPECT_EQ(PC_FIND_ATOM(mol, k)->atype, T_DUMMY);
    EXPECT_NEAR(UTL_GEOM_DIST(&at, &p), 1.01, 1e-5);  // N-H
  }
  // A pair the bond table lacks: 1.09 A and a single bond, never the free-slot code 0.
  std::int16_t c = atom(T_C3, {5, 5, 5});
  ASSERT_EQ(PC_GEOM_FILLVALENCE(hdr(), c, T_DU), 4);
  for (std::int16_t k = c + 1; k <= c + 4; ++k) {
    VEC3 at = pos(c), p = pos(k);
    EXPECT_NEAR(UTL_GEOM_DIST(&at, &p), 1.09, 1e-5);
  }
  EXPECT_EQ(PC_FIND_BOND(mol, hdr()->nbonds)->btype, 1);
}

TEST_F(Valence, Failures) {
  // An atom type whose geometry type the table lacks.
  std::int16_t x = atom(T_XX, {0, 0, 0});
  VEC3 dirs[kMaxTemplateValences];
  std::int16_t count = 0;
  EXPECT_EQ(PC_GEOM_GET_FREE_VALENCES(hdr(), x, 0, &count, dirs), 0);
  EXPECT_EQ(line_at_y9(), "PC_GEOM_GET_FREE_VALENCES (0)");
  EXPECT_EQ(trace(),
            (std::vector<std::string>{"PC_GTAB_FIND_DESCRIPTOR", "PC_GEOM_GET_FREE_VALENCES (0)"}));

  // With that error still pending, filling refuses to start.
  std::int16_t c = atom(T_C3, {3, 0, 0});
  EXPECT_EQ(PC_GEOM_FILLVALENCE(hdr(), c, T_H), 0);
  EXPECT_EQ(line_at_y16(), "PC_GEOM_FILLVALENCE (38)");
  EXPECT_EQ(trace().back(), "PC_GEOM_FILLVALENCE (38)");
  EXPECT_EQ(hdr()->natoms, 2);

  // A neighbour on top of the atom: no frame, code 5.
  utl_error_reset();
  bond(c, atom(T_H, {3, 0, 0}));
  EXPECT_EQ(PC_GEOM_GET_FREE_VALENCES(hdr(), c, 0, &count, dirs), 0);
  EXPECT_EQ(trace().back(), "PC_GEOM_GET_FREE_VALENCES (5)");
  EXPECT_NE(std::find(trace().begin(), trace().end(), "PC_GEOM_MAP_TEMPLATE (0)"), trace().end());
  utl_error_reset();
  EXPECT_EQ(PC_GEOM_FILLVALENCE(hdr(), c, T_H), 0);
  EXPECT_EQ(trace().back(), "PC_GEOM_FILLVALENCE (1)");

  // More bonds than the working arrays hold: refused.
  utl_error_reset();
  std::int16_t s = atom(T_S6, {0, 10, 0});
  for (int k = 0; k < 11; ++k)
    bond(s, atom(T_H, {float(std::cos(k)), 10 + float(std::sin(k)), 0.1f * k}));
  EXPECT_EQ(PC_GEOM_GET_FREE_VALENCES(hdr(), s, 0, &count, dirs), 0);
  EXPECT_EQ(trace().back(), "PC_GEOM_GET_FREE_VALENCES (2)");
  EXPECT_EQ(UTL_ERROR_CODE(), ERR_NOT_IMPLEM);

  // No molecule at all.
  utl_error_reset();
  EXPECT_EQ(PC_GEOM_GET_FREE_VALENCES(FarPtr<MOL_HDR>(), 1, 0, &count, dirs), 0);
  EXPECT_EQ(UTL_ERROR_CODE(), ERR_NULL_PTR);
}

}  // namespace
