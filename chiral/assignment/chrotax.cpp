// CHROTAX: the rotation by the angle of cosine c and sine s about the unit axis w,
// acting on column vectors (CHXFORM applies its transpose).
#include "chiral/chiral.h"

std::int16_t CHROTAX(MAT3* M, double c, double s, const VEC3* w) {
  const float fc = static_cast<float>(c), fs = static_cast<float>(s);
  const float t = static_cast<float>(1.0 - c);
  const float x = w->x, y = w->y, z = w->z;
  auto f = [](double v) { return static_cast<float>(v); };
  const float xx = f(x * x), yy = f(y * y), zz = f(z * z);
  M->m[0][0] = f(xx + f(f(1.0f - xx) * fc));
  M->m[1][1] = f(yy + f(f(1.0f - yy) * fc));
  M->m[2][2] = f(zz + f(f(1.0f - zz) * fc));
  const float xyt = f(f(x * y) * t), yzt = f(f(y * z) * t), xzt = f(f(x * z) * t);
  M->m[1][0] = f(xyt + f(z * fs));
  M->m[0][1] = f(xyt - f(z * fs));
  M->m[2][1] = f(yzt + f(x * fs));
  M->m[1][2] = f(yzt - f(x * fs));
  M->m[0][2] = f(xzt + f(y * fs));
  M->m[2][0] = f(xzt - f(y * fs));
  return 1;
}
