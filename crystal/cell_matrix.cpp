// The cell matrix: fractional coordinates to Cartesian ones, with the x axis along a
// and b in the xy plane (the common crystallographic setting, Giacovazzo,
// Fundamentals of Crystallography, ch. 2). Cosines, sine and elements are kept as
// 32-bit floats, as the coordinates they produce are.
#include <cmath>

#include "crystal/crystal.h"

namespace {

constexpr double kDegToRad = 3.141592654 / 180.0;

}  // namespace

std::int16_t cell_matrix(const float constants[6], MAT3* M) {
  const double a = constants[0], b = constants[1], c = constants[2];
  const float ca = static_cast<float>(std::cos(constants[3] * kDegToRad));
  const float cb = static_cast<float>(std::cos(constants[4] * kDegToRad));
  const float cg = static_cast<float>(std::cos(constants[5] * kDegToRad));
  const float sg = static_cast<float>(std::sin(constants[5] * kDegToRad));
  // (V / abc)^2: positive exactly when the three angles span a volume.
  const double v2 = 1.0 - static_cast<double>(ca) * ca - static_cast<double>(cb) * cb -
                    static_cast<double>(cg) * cg + 2.0 * ca * cb * cg;
  const bool cell = std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && a > 0.0 &&
                    b > 0.0 && c > 0.0 && std::isfinite(v2) && v2 > 0.0 && sg != 0.0f;
  const double s = sg != 0.0f ? sg : 1.0;

  M->m[0][0] = static_cast<float>(a);
  M->m[0][1] = static_cast<float>(b * cg);
  M->m[0][2] = static_cast<float>(c * cb);
  M->m[1][0] = 0.0f;
  M->m[1][1] = static_cast<float>(b * sg);
  M->m[1][2] = static_cast<float>(c * (ca - static_cast<double>(cb) * cg) / s);
  M->m[2][0] = 0.0f;
  M->m[2][1] = 0.0f;
  M->m[2][2] = static_cast<float>(v2 > 0.0 ? c * std::sqrt(v2) / s : 0.0);
  return cell ? 1 : 0;
}
