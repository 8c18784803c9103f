// ALIGNVEC: the turn that carries unit vector u onto unit vector v, as applied by
// CHXFORM; nearly (anti)parallel vectors get the identity or a half turn about Y.
#include "chiral/chiral.h"
#include "lib/geometry.h"

std::int16_t ALIGNVEC(const VEC3* u, const VEC3* v, MAT3* M) {
  const double kLow = 0.9999, kHigh = 1.0001;
  const float c = static_cast<float>(UTL_GEOM_DOT(u, v));
  if (c > -kHigh && c < -kLow) {
    *M = MAT3{{{-1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, -1.0f}}};
    return 1;
  }
  if (c > kLow && c < kHigh) {
    *M = MAT3{{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}};
    return 1;
  }
  VEC3 w, x;
  UTL_GEOM_CROSS(u, v, &w);
  UTL_GEOM_VNORM(&w, &w);
  UTL_GEOM_CROSS(v, &w, &x);
  const float s = static_cast<float>(-UTL_GEOM_DOT(u, &x));
  return CHROTAX(M, c, s, &w);
}
