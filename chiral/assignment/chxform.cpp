// CHXFORM: turns n points in place about a centre point: p = c + M^T (p - c).
#include "chiral/chiral.h"

std::int16_t CHXFORM(std::int16_t n, const VEC3* c, VEC3* p, const MAT3* M) {
  const float cc[3] = {c->x, c->y, c->z};
  for (std::int16_t i = 0; i < n; ++i) {
    const float d[3] = {p[i].x - cc[0], p[i].y - cc[1], p[i].z - cc[2]};
    float out[3];
    for (int k = 0; k < 3; ++k) {
      float sum = 0.0f;
      for (int s = 0; s < 3; ++s) sum = sum + M->m[s][k] * d[s];
      out[k] = cc[k] + sum;
    }
    p[i] = VEC3{out[0], out[1], out[2]};
  }
  return 1;
}
