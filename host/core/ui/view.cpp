// The view turns and the window zoom (see view.h), and the codec of the view words
// segments carry in host memory.
#include "host/core/ui/view.h"

#include <algorithm>
#include <cmath>

namespace molwb {

namespace {

constexpr double kTermOne = 1073741824.0;  // 2^30: the rotation terms' 1.0
// Degrees to radians as the page has always turned; kept so that turns land on the
// same view words.
constexpr double kRadiansPerDegree = 3.141592654 / 180.0;

}  // namespace

Mat3d operator*(const Mat3d& a, const Mat3d& b) {
  Mat3d c;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += a(i, k) * b(k, j);
      c(i, j) = s;
    }
  return c;
}

Vec3d operator*(const Mat3d& a, const Vec3d& v) {
  Vec3d out{};
  for (int i = 0; i < 3; ++i) {
    double s = 0;
    for (int k = 0; k < 3; ++k) s += a(i, k) * v[k];
    out[i] = s;
  }
  return out;
}

Mat3d transpose(const Mat3d& a) {
  Mat3d t;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t(i, j) = a(j, i);
  return t;
}

Mat3d orthonormalised(Mat3d r) {
  auto dot = [&](int i, int j) {
    return r(i, 0) * r(j, 0) + r(i, 1) * r(j, 1) + r(i, 2) * r(j, 2);
  };
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < i; ++j) {
      const double d = dot(i, j);
      for (int k = 0; k < 3; ++k) r(i, k) -= d * r(j, k);
    }
    const double n = std::sqrt(dot(i, i));
    if (n > 1e-9)
      for (int k = 0; k < 3; ++k) r(i, k) /= n;
  }
  return r;
}

Mat3d rotation_about(Axis axis, double degrees) {
  const double a = degrees * kRadiansPerDegree, c = std::cos(a), s = std::sin(a);
  switch (axis) {
    case Axis::X:
      return Mat3d{{1, 0, 0, 0, c, -s, 0, s, c}};
    case Axis::Y:
      return Mat3d{{c, 0, s, 0, 1, 0, -s, 0, c}};
    case Axis::Z:
      break;
  }
  return Mat3d{{c, -s, 0, s, c, 0, 0, 0, 1}};
}

Mat3d drag_rotation(double ax_degrees, double ay_degrees) {
  return rotation_about(Axis::Y, ay_degrees) * rotation_about(Axis::X, ax_degrees);
}

ViewTransform decode_view(const VIEW_XFORM& words) {
  ViewTransform v;
  for (int k = 0; k < 9; ++k) v.r.m[k] = view_term(words, k);
  for (int k = 0; k < 3; ++k) v.t[k] = words.word[18 + k];
  return v;
}

void encode_view(VIEW_XFORM& words, const ViewTransform& view) {
  for (int k = 0; k < 9; ++k) {
    const double x = std::clamp(view.r.m[k], -1.999999999, 1.999999999) * kTermOne;
    const auto term = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(x)));
    words.word[2 * k] = static_cast<std::int16_t>(term >> 16);
    words.word[2 * k + 1] = static_cast<std::int16_t>(term & 0xFFFF);
  }
  for (int k = 0; k < 3; ++k)
    words.word[18 + k] =
        static_cast<std::int16_t>(std::clamp(std::lround(view.t[k]), -32768L, 32767L));
}

template <class F>
bool WindowViews::each_view(int window, F change) {
  if (window != 1 && window != 2) return false;
  for (std::int16_t n : core_.displays().window_segments(window)) {
    auto it = core_.displays().segments().find(n);
    if (it == core_.displays().segments().end()) continue;
    SEG_RECORD* rec = FarPtr<SEG_RECORD>(it->second.record).get();
    if (!rec) continue;
    VIEW_XFORM words = rec->view;
    ViewTransform v = decode_view(words);
    change(v);
    encode_view(words, v);
    rec->view = words;
  }
  return true;
}

// What is seen at R^T p + t is then seen at Q (R^T p + t): R := R Q^T, t := Q t.
bool WindowViews::turn(int window, const Mat3d& q) {
  const Mat3d qt = transpose(q);
  return each_view(window, [&](ViewTransform& v) {
    v.r = orthonormalised(v.r * qt);
    v.t = q * v.t;
  });
}

bool WindowViews::reset(int window) {
  return each_view(window, [](ViewTransform& v) { v.r = Mat3d::identity(); });
}

double WindowViews::zoom_by(int window, double factor) {
  if (window != 1 && window != 2) return 0;
  double& z = zoom_[window - 1];
  z = std::clamp(z * factor, kMinZoom, kMaxZoom);
  return z;
}

json WindowViews::dump(int window) const {
  json segs = json::array();
  for (std::int16_t n : core_.displays().window_segments(window)) {
    auto it = core_.displays().segments().find(n);
    if (it == core_.displays().segments().end()) continue;
    const SEG_RECORD* rec = FarPtr<SEG_RECORD>(it->second.record).get();
    if (!rec) continue;
    const ViewTransform v = decode_view(rec->view);
    segs.push_back(json{{"seg", n}, {"rotation", v.r.m}, {"translation", v.t}});
  }
  return json{{"ev", "view"},
              {"window", window == 1 ? "main" : "small"},
              {"zoom", zoom(window)},
              {"segments", segs}};
}

}  // namespace molwb
