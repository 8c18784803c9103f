#include "lib/geometry.h"

#include <cmath>

#include "lib/math_checked.h"
#include "lib/runtime.h"

namespace {

constexpr double kDegToRadNumerator = 3.141592654;
constexpr double kRadToDeg = 57.29578;
constexpr float kRadToDegF = 57.29578f;

constexpr double kShortTorsionBond = 0.01;
// Degrees: well above the float rounding of a torsion's sine, far below what matters.
constexpr float kPlanarTorsion = 1e-4f;
constexpr double kShortAngleBond = 0.001;
constexpr double kShortFrameDirection = 0.01;
constexpr double kColinearFrame = 0.001;
constexpr double kUsableComponent = 0.01;

// The components as a plain array: VEC3 is packed, so its members are copied, never
// bound.
struct V3 {
  float c[3];
};

V3 load(const VEC3* v) {
  return V3{{v->x, v->y, v->z}};
}

void store(const V3& v, VEC3* out) {
  out->x = v.c[0];
  out->y = v.c[1];
  out->z = v.c[2];
}

float dot3(const V3& a, const V3& b) {
  float px = a.c[0] * b.c[0], py = a.c[1] * b.c[1], pz = a.c[2] * b.c[2];
  return static_cast<float>(static_cast<double>(px) + py + pz);
}

V3 cross3(const V3& a, const V3& b) {
  V3 r;
  float p, q;
  p = a.c[1] * b.c[2];
  q = a.c[2] * b.c[1];
  r.c[0] = p - q;
  p = a.c[2] * b.c[0];
  q = a.c[0] * b.c[2];
  r.c[1] = p - q;
  p = a.c[0] * b.c[1];
  q = a.c[1] * b.c[0];
  r.c[2] = p - q;
  return r;
}

double vlen3(const V3& v) {
  double y = v.c[1], z = v.c[2], x = v.c[0];
  return UTL_SQRT(y * y + z * z + x * x);
}

// The open windows around +1 and -1 in which two unit directions count as parallel.
bool near_unit_cosine(double c) {
  return (c > 0.9999 && c < 1.0001) || (c > -1.0001 && c < -0.9999);
}

// First or second direction of a frame: p -> q, or q itself when p is null.
double frame_direction(const VEC3* p, const VEC3* q, VEC3* out) {
  return p ? UTL_GEOM_VUNIT(p, q, out) : UTL_GEOM_VNORM(q, out);
}

// A unit vector perpendicular to the unit vector x, for directions too close to
// parallel to span a plane: x crossed with the axis it has least of, which keeps the
// cross product well away from zero for any x.
V3 perpendicular(const V3& x) {
  int k = 0;
  for (int i = 1; i < 3; ++i)
    if (std::fabs(x.c[i]) < std::fabs(x.c[k])) k = i;
  V3 e{{0.0f, 0.0f, 0.0f}};
  e.c[k] = 1.0f;
  V3 z = cross3(x, e);
  VEC3 zv;
  store(z, &zv);
  UTL_GEOM_VNORM(&zv, &zv);
  return load(&zv);
}

}  // namespace

double UTL_GEOM_VLEN(const VEC3* v) {
  return vlen3(load(v));
}

double UTL_GEOM_DIST2(const VEC3* a, const VEC3* b) {
  V3 p = load(a), q = load(b);
  float dx = p.c[0] - q.c[0], dy = p.c[1] - q.c[1], dz = p.c[2] - q.c[2];
  float sx = dx * dx, sy = dy * dy, sz = dz * dz;
  return static_cast<float>(static_cast<double>(sx) + sy + sz);
}

double UTL_GEOM_DIST(const VEC3* a, const VEC3* b) {
  float d2 = static_cast<float>(UTL_GEOM_DIST2(a, b));
  return static_cast<float>(UTL_SQRT(d2));
}

double UTL_GEOM_DOT(const VEC3* a, const VEC3* b) {
  return dot3(load(a), load(b));
}

double UTL_GEOM_CROSS(const VEC3* a, const VEC3* b, VEC3* out) {
  store(cross3(load(a), load(b)), out);
  return UTL_GEOM_VLEN(out);
}

double UTL_GEOM_VNORM(const VEC3* v, VEC3* out) {
  V3 p = load(v);
  float len = static_cast<float>(vlen3(p));
  if (len > 0.0f) {
    for (float& c : p.c) c = c / len;
    store(p, out);
  } else {
    store(V3{{0.0f, 0.0f, 0.0f}}, out);
    UTL_ERROR_SIGNAL(LIB_PC, FAC_UTL, SEV_F, ERR_ZERO_LENGTH_VECTOR, "UTL_GEOM_VNORM");
  }
  return len;
}

double UTL_GEOM_VUNIT(const VEC3* a, const VEC3* b, VEC3* out) {
  V3 p = load(a), q = load(b);
  float d = static_cast<float>(UTL_GEOM_DIST(a, b));
  V3 u{{0.0f, 0.0f, 0.0f}};
  if (d != 0.0f) {
    for (int i = 0; i < 3; ++i) {
      float diff = q.c[i] - p.c[i];
      u.c[i] = diff / d;
    }
  } else {
    UTL_ERROR_SIGNAL(LIB_PC, FAC_UTL, SEV_F, ERR_ZERO_LENGTH_VECTOR, "UTL_GEOM_VUNIT");
  }
  store(u, out);
  return d;
}

double UTL_GEOM_THETA(const VEC3* a, const VEC3* b, const VEC3* c) {
  float d1 = static_cast<float>(UTL_GEOM_DIST(b, a));
  float d2 = static_cast<float>(UTL_GEOM_DIST(b, c));
  if (d1 < kShortAngleBond || d2 < kShortAngleBond) {
    UTL_ERROR_SIGNAL(LIB_PC, FAC_UTL, SEV_W, ERR_SMALL_DIST, "UTL_GEOM_THETA");
    return 0.0;
  }
  V3 pa = load(a), pb = load(b), pc = load(c);
  float s = 0.0f;
  for (int i = 0; i < 3; ++i) {
    float u = pa.c[i] - pb.c[i], v = pc.c[i] - pb.c[i];
    float term = u * v;
    s = s + term;
  }
  float cosine = static_cast<float>(s / (static_cast<double>(d1) * d2));
  // Rounding can carry the cosine of three colinear points just past +-1.
  if (cosine > 1.0f) cosine = 1.0f;
  if (cosine < -1.0f) cosine = -1.0f;
  return UTL_ACOS(cosine) * kRadToDeg;
}

double UTL_GEOM_TAU(const VEC3* a, const VEC3* b, const VEC3* c, const VEC3* d) {
  const VEC3* ends[4] = {a, b, c, d};
  VEC3 u[3];
  for (int k = 0; k < 3; ++k) {
    if (UTL_GEOM_VUNIT(ends[k], ends[k + 1], &u[k]) <= kShortTorsionBond) {
      UTL_ERROR_SIGNAL(LIB_PC, FAC_UTL, SEV_W, ERR_SMALL_DIST, "UTL_GEOM_TAU");
      return 0.0;
    }
  }
  if (near_unit_cosine(UTL_GEOM_DOT(&u[0], &u[1])) ||
      near_unit_cosine(UTL_GEOM_DOT(&u[1], &u[2]))) {
    UTL_ERROR_SIGNAL(LIB_PC, FAC_UTL, SEV_F, ERR_COLINEAR, "UTL_GEOM_TAU");
    return 0.0;
  }
  VEC3 n1, n2, m;
  UTL_GEOM_CROSS(&u[0], &u[1], &n1);
  UTL_GEOM_VNORM(&n1, &n1);
  UTL_GEOM_CROSS(&u[1], &u[2], &n2);
  UTL_GEOM_VNORM(&n2, &n2);
  // The sine from the cross product keeps its precision where the cosine has none
  // (near 0 and 180): a torsion of 179.5 reads 179.5.
  const auto cos_tau = static_cast<float>(UTL_GEOM_DOT(&n1, &n2));
  UTL_GEOM_CROSS(&n1, &n2, &m);
  const auto sin_tau = static_cast<float>(UTL_GEOM_DOT(&m, &u[1]));
  const float tau = static_cast<float>(UTL_ATAN2(sin_tau, cos_tau)) * kRadToDegF;
  // What rounding of planar coordinates leaves (millionths of a degree) reads exact,
  // and trans as +180, never -180.
  if (std::fabs(tau) > 180.0f - kPlanarTorsion) return 180.0;
  if (std::fabs(tau) < kPlanarTorsion) return 0.0;
  return tau;
}

void UTL_GEOM_AXISMAT(const VEC3* a, const VEC3* b, MAT3* K, MAT3* S) {
  VEC3 uv;
  UTL_GEOM_VUNIT(a, b, &uv);
  V3 u = load(&uv);
  float x = u.c[0], y = u.c[1], z = u.c[2];
  float k[3][3] = {{0.0f, z, -y}, {-z, 0.0f, x}, {y, -x, 0.0f}};
  float xx = x * x, yy = y * y, zz = z * z, xy = x * y, xz = x * z, yz = y * z;
  float s[3][3] = {{-(yy + zz), xy, xz}, {xy, -(xx + zz), yz}, {xz, yz, -(xx + yy)}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      K->m[i][j] = k[i][j];
      S->m[i][j] = s[i][j];
    }
}

void UTL_GEOM_ROTMAT(const VEC3* a, const VEC3* b, double angle, MAT3* R) {
  MAT3 K, S;
  UTL_GEOM_AXISMAT(a, b, &K, &S);
  double r = angle * kDegToRadNumerator / 180.0;
  float s = static_cast<float>(UTL_SIN(r));
  float c1 = static_cast<float>(1.0 - UTL_COS(r));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double identity = i == j ? 1.0 : 0.0;
      R->m[i][j] = static_cast<float>(static_cast<double>(S.m[i][j]) * c1 +
                                      static_cast<double>(K.m[i][j]) * s + identity);
    }
}

void UTL_GEOM_XFORM(const VEC3* c, const MAT3* M, VEC3* p) {
  V3 centre = load(c), point = load(p), d;
  for (int i = 0; i < 3; ++i) d.c[i] = point.c[i] - centre.c[i];
  V3 r;
  for (int i = 0; i < 3; ++i) {
    float acc = centre.c[i];
    for (int j = 0; j < 3; ++j) {
      float term = M->m[i][j] * d.c[j];
      acc = acc + term;
    }
    r.c[i] = acc;
  }
  store(r, p);
}

void UTL_GEOM_MATMUL(const MAT3* A, const MAT3* B, MAT3* C) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      float acc = A->m[i][0] * B->m[0][j];
      for (int k = 1; k < 3; ++k) {
        float term = A->m[i][k] * B->m[k][j];
        acc = acc + term;
      }
      C->m[i][j] = acc;
    }
}

std::int16_t UTL_GEOM_ALIGN(const VEC3* p1, const VEC3* p2, const VEC3* p3, const VEC3* p4,
                            MAT3* R) {
  VEC3 xv, wv;
  double l1 = frame_direction(p1, p2, &xv);
  if (l1 == 0.0) {
    UTL_ERROR_ADD_TRACE("UTL_GEOM_ALIGN");
    return 0;
  }
  double l2 = frame_direction(p3, p4, &wv);
  if (l2 == 0.0) {
    UTL_ERROR_ADD_TRACE("UTL_GEOM_ALIGN");
    return 0;
  }
  if (l1 < kShortFrameDirection || l2 < kShortFrameDirection) {
    UTL_ERROR_SIGNAL(LIB_PC, FAC_UTL, SEV_W, ERR_SMALL_DIST, "UTL_GEOM_ALIGN");
    return 0;
  }
  VEC3 zv;
  if (UTL_GEOM_CROSS(&xv, &wv, &zv) >= kColinearFrame)
    UTL_GEOM_VNORM(&zv, &zv);
  else
    store(perpendicular(load(&xv)), &zv);
  VEC3 yv;
  UTL_GEOM_CROSS(&zv, &xv, &yv);
  const V3 rows[3] = {load(&xv), load(&yv), load(&zv)};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) R->m[i][j] = rows[i].c[j];
  return 1;
}

std::int16_t UTL_GEOM_ALIGNX(const VEC3* p1, const VEC3* p2, MAT3* R) {
  VEC3 xv;
  if (frame_direction(p1, p2, &xv) == 0.0) {
    UTL_ERROR_ADD_TRACE("UTL_GEOM_ALIGNX");
    return 0;
  }
  // Any w perpendicular to x: solve x . w = 0 for the first usable component.
  V3 x = load(&xv), w{{1.0f, 1.0f, 1.0f}};
  for (int k = 0; k < 3; ++k) {
    if (std::fabs(x.c[k]) > kUsableComponent) {
      float others = x.c[(k + 1) % 3] + x.c[(k + 2) % 3];
      w.c[k] = -others / x.c[k];
      break;
    }
  }
  VEC3 wv;
  store(w, &wv);
  if (!UTL_GEOM_ALIGN(nullptr, &xv, nullptr, &wv, R)) {
    UTL_ERROR_ADD_TRACE("UTL_GEOM_ALIGNX");
    return 0;
  }
  return 1;
}
