// Vector and matrix routines: angles and torsions of real arrangements, the frames of
// ALIGN and ALIGNX, the sense of ROTMAT, and the degenerate cases with their errors.
#include "lib/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/math_checked.h"
#include "support/host_fixture.h"

namespace {

using molwb::testing::HostFixture;

const double kTetrahedral = std::acos(-1.0 / 3.0) * 180.0 / M_PI;  // 109.4712

struct Recorded {
  std::int16_t code, severity;
  std::string first_trace;
};

// Every error on the stack, oldest first, with the trace name it was signalled under.
std::vector<Recorded> errors() {
  std::vector<Recorded> out;
  for (int k = 0; k <= utl_error_level(); ++k) {
    ErrorLevelView l = utl_error_level_view(k);
    if (l.severity == SEV_S) continue;
    out.push_back({l.code, l.severity, utl_error_trace_name(l.trace_base)});
  }
  return out;
}

VEC3 v(float x, float y, float z) {
  return VEC3{x, y, z};
}

VEC3 apply(const MAT3& m, VEC3 p) {
  VEC3 origin = v(0, 0, 0);
  UTL_GEOM_XFORM(&origin, &m, &p);
  return p;
}

void expect_near(const VEC3& got, const VEC3& want, double tol = 1e-6) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

void expect_rows(const MAT3& m, const VEC3 (&rows)[3], double tol = 1e-6) {
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    expect_near(v(m.m[i][0], m.m[i][1], m.m[i][2]), rows[i], tol);
  }
}

// Rows orthonormal and right-handed.
void expect_rotation(const MAT3& m) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double d = 0;
      for (int k = 0; k < 3; ++k) d += double(m.m[i][k]) * m.m[j][k];
      EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-6) << "rows " << i << ", " << j;
    }
  double det = m.m[0][0] * (m.m[1][1] * m.m[2][2] - m.m[1][2] * m.m[2][1]) -
               m.m[0][1] * (m.m[1][0] * m.m[2][2] - m.m[1][2] * m.m[2][0]) +
               m.m[0][2] * (m.m[1][0] * m.m[2][1] - m.m[1][1] * m.m[2][0]);
  EXPECT_NEAR(det, 1.0, 1e-6);
}

class Geometry : public HostFixture {};

TEST_F(Geometry, NormalisingAZeroVectorGivesZeroAndAnError) {
  VEC3 z = v(0, 0, 0), out = v(7, 7, 7);
  EXPECT_EQ(UTL_GEOM_VNORM(&z, &out), 0.0);
  expect_near(out, v(0, 0, 0), 0);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0].code, ERR_ZERO_LENGTH_VECTOR);
  EXPECT_EQ(errors()[0].severity, SEV_F);
  EXPECT_EQ(errors()[0].first_trace, "UTL_GEOM_VNORM");

  UTL_ERROR_CLEAR();
  VEC3 a = v(1.5f, 1.5f, 1.5f);
  VEC3 b = a;
  EXPECT_EQ(UTL_GEOM_VUNIT(&a, &b, &out), 0.0);
  expect_near(out, v(0, 0, 0), 0);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0].first_trace, "UTL_GEOM_VUNIT");
}

TEST_F(Geometry, NormalisesInPlace) {
  VEC3 p = v(3, 0, 4);
  EXPECT_NEAR(UTL_GEOM_VNORM(&p, &p), 5.0, 1e-6);
  expect_near(p, v(0.6f, 0, 0.8f));
  EXPECT_TRUE(errors().empty());
}

TEST_F(Geometry, BondAngles) {
  // Water (O at the origin, H-O-H 104.5) and methane's H-C-H.
  const double half = 104.5 / 2 * M_PI / 180;
  VEC3 o = v(0, 0, 0);
  VEC3 h1 = v(0.9572f * float(std::cos(half)), 0.9572f * float(std::sin(half)), 0);
  VEC3 h2 = v(h1.x, -h1.y, 0);
  EXPECT_NEAR(UTL_GEOM_THETA(&h1, &o, &h2), 104.5, 1e-4);
  VEC3 c = v(0, 0, 0), ha = v(1, 1, 1), hb = v(-1, -1, 1);
  EXPECT_NEAR(UTL_GEOM_THETA(&ha, &c, &hb), kTetrahedral, 1e-4);
  VEC3 x = v(1, 0, 0), y = v(0, 1, 0);
  EXPECT_NEAR(UTL_GEOM_THETA(&x, &o, &y), 90.0, 1e-5);
  EXPECT_TRUE(errors().empty());
}

TEST_F(Geometry, ColinearAngleIsStraightWithoutAMathError) {
  // Rounding can carry the cosine just past -1; the angle must still be 180.
  UTL_MATH_INSTALL_HOOK();
  // These three points give a rounded cosine of -1.00000012.
  VEC3 a = v(3.86f, -3.51f, -6.38f), b = v(-5.08f, 4.21f, -9.73f);
  VEC3 c = v(2 * b.x - a.x, 2 * b.y - a.y, 2 * b.z - a.z);
  EXPECT_EQ(UTL_GEOM_THETA(&a, &b, &c), std::acos(-1.0) * 57.29578);
  UTL_MATH_REMOVE_HOOK();
  EXPECT_TRUE(take_reports().empty());
  EXPECT_TRUE(errors().empty());
}

TEST_F(Geometry, AngleWithAShortBondIsZero) {
  VEC3 a = v(0.0005f, 0, 0), b = v(0, 0, 0), c = v(0, 1, 0);
  EXPECT_EQ(UTL_GEOM_THETA(&a, &b, &c), 0.0);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0].code, ERR_SMALL_DIST);
  EXPECT_EQ(errors()[0].severity, SEV_W);
  EXPECT_EQ(errors()[0].first_trace, "UTL_GEOM_THETA");
}

// a on the +X side of b, the axis b->c along +Z; d at angle phi about the axis.
struct TorsionCase {
  const char* what;
  double phi_deg;  // where c-d points, measured counter-clockwise from +X seen from +Z
  double expected;
};

TEST_F(Geometry, TorsionsOfStaggeredAndEclipsedArrangements) {
  // A viewer looking along b->c (+Z) sees a turn that is counter-clockwise from +Z
  // as clockwise: the torsion is +phi.
  const TorsionCase cases[] = {
      {"cis", 0.0, 0.0},
      {"gauche+", 60.0, 60.0},
      {"gauche-", -60.0, -60.0},
      {"anticlinal", 120.0, 120.0},
      {"trans", 180.0, 180.0},
      {"near trans", -179.0, -179.0},
      // Within a degree of 0 and 180, where the cosine alone has no precision.
      {"half a degree off trans", 179.5, 179.5},
      {"half a degree off trans, other side", -179.5, -179.5},
      {"a tenth off trans", 179.9, 179.9},
      {"a hundredth off cis", 0.01, 0.01},
      {"half a degree off cis", -0.5, -0.5},
      {"a degree off cis", 1.0, 1.0},
  };
  for (const TorsionCase& tc : cases) {
    SCOPED_TRACE(tc.what);
    utl_error_reset();
    double p = tc.phi_deg * M_PI / 180;
    VEC3 a = v(1.0f, 0, -0.5f), b = v(0, 0, 0), c = v(0, 0, 1.54f);
    VEC3 d = v(float(std::cos(p)), float(std::sin(p)), 2.04f);
    double tau = UTL_GEOM_TAU(&a, &b, &c, &d);
    if (tc.expected == 0.0 || tc.expected == 180.0)
      EXPECT_EQ(tau, tc.expected);  // exact, and trans never -180
    else
      EXPECT_NEAR(tau, tc.expected, 1e-3);
    EXPECT_TRUE(errors().empty());
  }
}

TEST_F(Geometry, TransFromRoundedCoordinatesIsPlus180) {
  // A planar zig-zag whose rounding leaves the sine a hair below zero.
  VEC3 a = v(-1.2607f, 0.8914f, 0.0f), b = v(0.0f, 0.0f, 0.0f), c = v(1.2607f, 0.8914f, 0.0f);
  VEC3 d = v(2.5214f, 0.0f, 1e-7f);
  EXPECT_EQ(UTL_GEOM_TAU(&a, &b, &c, &d), 180.0);
  VEC3 d2 = v(2.5214f, 0.0f, -1e-7f);
  EXPECT_EQ(UTL_GEOM_TAU(&a, &b, &c, &d2), 180.0);
}

TEST_F(Geometry, TorsionDegenerateCases) {
  struct Case {
    const char* what;
    VEC3 a, b, c, d;
    std::vector<std::int16_t> codes;
  } cases[] = {
      {"three atoms in a line", v(-1, 0, 0), v(0, 0, 0), v(1, 0, 0), v(1, 1, 0), {ERR_COLINEAR}},
      {"a bond of exactly 0.01",
       v(1, 1, 0),
       v(0, 0, 0),
       v(0, 0, 0.01f),
       v(1, 0, 1),
       {ERR_SMALL_DIST}},
      {"coincident atoms",
       v(1, 1, 0),
       v(0, 0, 0),
       v(0, 0, 1),
       v(0, 0, 1),
       {ERR_ZERO_LENGTH_VECTOR, ERR_SMALL_DIST}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    utl_error_reset();
    EXPECT_EQ(UTL_GEOM_TAU(&tc.a, &tc.b, &tc.c, &tc.d), 0.0);
    std::vector<std::int16_t> got;
    for (const Recorded& r : errors()) {
      got.push_back(r.code);
      if (r.code != ERR_ZERO_LENGTH_VECTOR) {
        EXPECT_EQ(r.first_trace, "UTL_GEOM_TAU");
      }
    }
    EXPECT_EQ(got, tc.codes);
  }
  // Just above the short-bond limit counts as a bond.
  utl_error_reset();
  VEC3 a = v(1, 1, 0), b = v(0, 0, 0), c = v(0, 0, 0.0101f), d = v(1, 0, 1);
  EXPECT_NEAR(UTL_GEOM_TAU(&a, &b, &c, &d), -45.0, 1e-3);
  EXPECT_TRUE(errors().empty());
}

TEST_F(Geometry, RotationSense) {
  MAT3 r;
  VEC3 o = v(0, 0, 0), up = v(0, 0, 1);
  UTL_GEOM_ROTMAT(&o, &up, 0.0, &r);
  expect_rows(r, {v(1, 0, 0), v(0, 1, 0), v(0, 0, 1)}, 0);
  // Axis origin -> +Z: seen from the origin looking up, counter-clockwise.
  UTL_GEOM_ROTMAT(&o, &up, 90.0, &r);
  expect_near(apply(r, v(1, 0, 0)), v(0, -1, 0));
  // The axis reversed turns the other way: seen from above, counter-clockwise.
  UTL_GEOM_ROTMAT(&up, &o, 90.0, &r);
  expect_near(apply(r, v(1, 0, 0)), v(0, 1, 0));
  EXPECT_TRUE(errors().empty());
}

TEST_F(Geometry, RotationAboutAnOffsetAxisKeepsTheTorsionRule) {
  // Turning d about the bond b-c by +30 degrees changes the torsion a-b-c-d by -30
  // (ROTMAT's right-hand rotation is about c->b) when applied about a point of the axis.
  VEC3 a = v(1.0f, 0.2f, 0.0f), b = v(0.5f, 1.0f, 0.3f), c = v(1.5f, 2.0f, 0.8f);
  VEC3 d = v(2.6f, 2.1f, 1.4f);
  double before = UTL_GEOM_TAU(&a, &b, &c, &d);
  double dist_before = UTL_GEOM_DIST(&c, &d);
  MAT3 r;
  UTL_GEOM_ROTMAT(&b, &c, 30.0, &r);
  UTL_GEOM_XFORM(&c, &r, &d);
  EXPECT_NEAR(UTL_GEOM_DIST(&c, &d), dist_before, 1e-5);
  EXPECT_NEAR(UTL_GEOM_TAU(&a, &b, &c, &d), before - 30.0, 1e-3);
}

TEST_F(Geometry, ZeroLengthAxisGivesTheIdentity) {
  MAT3 r;
  VEC3 p = v(2, 3, 4);
  UTL_GEOM_ROTMAT(&p, &p, 73.0, &r);
  expect_rows(r, {v(1, 0, 0), v(0, 1, 0), v(0, 0, 1)}, 0);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0].code, ERR_ZERO_LENGTH_VECTOR);
}

TEST_F(Geometry, MatrixProductComposesRotations) {
  VEC3 a = v(0.3f, -0.2f, 0.1f), b = v(1.0f, 0.7f, -0.4f);
  MAT3 r30, r60, product, r90;
  UTL_GEOM_ROTMAT(&a, &b, 30.0, &r30);
  UTL_GEOM_ROTMAT(&a, &b, 60.0, &r60);
  UTL_GEOM_ROTMAT(&a, &b, 90.0, &r90);
  UTL_GEOM_MATMUL(&r60, &r30, &product);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(product.m[i][j], r90.m[i][j], 1e-6);
  }
}

TEST_F(Geometry, AlignFrames) {
  MAT3 r;
  VEC3 p2 = v(0, 2, 0), p4 = v(1, 0, 0);
  ASSERT_EQ(UTL_GEOM_ALIGN(nullptr, &p2, nullptr, &p4, &r), 1);
  expect_rows(r, {v(0, 1, 0), v(1, 0, 0), v(0, 0, -1)});

  // From points: the first bond onto +X, the second into the XY plane on the +Y side.
  VEC3 c = v(1.0f, 2.0f, 3.0f), n1 = v(2.0f, 2.5f, 3.2f), n2 = v(0.4f, 3.1f, 2.0f);
  ASSERT_EQ(UTL_GEOM_ALIGN(&c, &n1, &c, &n2, &r), 1);
  expect_rotation(r);
  VEC3 d1 = v(n1.x - c.x, n1.y - c.y, n1.z - c.z), d2 = v(n2.x - c.x, n2.y - c.y, n2.z - c.z);
  VEC3 t1 = apply(r, d1), t2 = apply(r, d2);
  EXPECT_NEAR(t1.x, UTL_GEOM_VLEN(&d1), 1e-5);
  EXPECT_NEAR(t1.y, 0, 1e-6);
  EXPECT_NEAR(t1.z, 0, 1e-6);
  EXPECT_GT(t2.y, 0);
  EXPECT_NEAR(t2.z, 0, 1e-6);
  EXPECT_TRUE(errors().empty());
}

TEST_F(Geometry, AlignOfNearColinearDirectionsStaysARotation) {
  const VEC3 firsts[] = {v(1, 0, 0), v(-1, 0, 0), v(0, 0, 1), v(0.6f, -0.8f, 0), v(1, 2, -3)};
  for (const VEC3& x : firsts) {
    SCOPED_TRACE(testing::Message() << x.x << " " << x.y << " " << x.z);
    for (float s : {1.0f, -1.0f}) {
      VEC3 w = v(s * x.x, s * x.y + 1e-5f, s * x.z);
      MAT3 r;
      ASSERT_EQ(UTL_GEOM_ALIGN(nullptr, &x, nullptr, &w, &r), 1);
      expect_rotation(r);
      VEC3 t = apply(r, x);
      expect_near(t, v(float(UTL_GEOM_VLEN(&x)), 0, 0), 1e-5);
    }
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(Geometry, AlignFailuresLeaveTheMatrixAlone) {
  const MAT3 sentinel{{{9, 9, 9}, {9, 9, 9}, {9, 9, 9}}};
  VEC3 zero = v(0, 0, 0), x = v(1, 0, 0), tiny = v(0, 0.005f, 0), p = v(1, 1, 1);
  struct Case {
    const char* what;
    const VEC3 *p1, *p2, *p3, *p4;
    std::int16_t code;
    std::vector<std::string> trace;
  } cases[] = {
      {"zero first direction",
       nullptr,
       &zero,
       nullptr,
       &x,
       ERR_ZERO_LENGTH_VECTOR,
       {"UTL_GEOM_VNORM", "UTL_GEOM_ALIGN"}},
      {"coincident second points",
       nullptr,
       &x,
       &p,
       &p,
       ERR_ZERO_LENGTH_VECTOR,
       {"UTL_GEOM_VUNIT", "UTL_GEOM_ALIGN"}},
      {"short second direction", nullptr, &x, nullptr, &tiny, ERR_SMALL_DIST, {"UTL_GEOM_ALIGN"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    utl_error_reset();
    MAT3 r = sentinel;
    EXPECT_EQ(UTL_GEOM_ALIGN(tc.p1, tc.p2, tc.p3, tc.p4, &r), 0);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(r.m[i / 3][i % 3], 9.0f);
    EXPECT_EQ(UTL_ERROR_CODE(), tc.code);
    std::vector<std::string> trace;
    for (int s = 0; s < utl_error_trace_count(); ++s) trace.push_back(utl_error_trace_name(s));
    EXPECT_EQ(trace, tc.trace);
  }
  utl_error_reset();
  MAT3 r = sentinel;
  EXPECT_EQ(UTL_GEOM_ALIGNX(&p, &p, &r), 0);
  EXPECT_EQ(r.m[0][0], 9.0f);
  EXPECT_EQ(std::string(utl_error_trace_name(1)), "UTL_GEOM_ALIGNX");
}

TEST_F(Geometry, AlignXFrames) {
  MAT3 r;
  const float h = float(1 / std::sqrt(2.0));
  VEC3 z = v(0, 0, 1), x = v(1, 0, 0);
  ASSERT_EQ(UTL_GEOM_ALIGNX(nullptr, &z, &r), 1);
  expect_rows(r, {v(0, 0, 1), v(h, h, 0), v(-h, h, 0)});
  ASSERT_EQ(UTL_GEOM_ALIGNX(nullptr, &x, &r), 1);
  expect_rows(r, {v(1, 0, 0), v(0, h, h), v(0, -h, h)});
  // From two points, any direction: it goes onto +X.
  VEC3 a = v(1, 1, 1), b = v(0.2f, 1.9f, 0.7f);
  ASSERT_EQ(UTL_GEOM_ALIGNX(&a, &b, &r), 1);
  expect_rotation(r);
  VEC3 d = v(b.x - a.x, b.y - a.y, b.z - a.z);
  expect_near(apply(r, d), v(float(UTL_GEOM_VLEN(&d)), 0, 0), 1e-5);
  EXPECT_TRUE(errors().empty());
}

}  // namespace
