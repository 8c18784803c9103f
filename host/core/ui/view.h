// The views of the two windows, kept by the host for every front end: the turns
// written into each shown segment's view transform (which modules read, as ALTER does
// to measure across molecules) and each window's zoom, which only the picture uses.
#pragma once

#include <array>
#include <cstdint>

#include "host/core/host_core.h"
#include "lib/display_records.h"

namespace molwb {

// 3 x 3, row-major, in double precision: the fixed-point view words hold 30 fraction
// bits, more than a float keeps.
struct Mat3d {
  std::array<double, 9> m{};

  static Mat3d identity() { return Mat3d{{1, 0, 0, 0, 1, 0, 0, 0, 1}}; }
  double operator()(int i, int j) const { return m[3 * i + j]; }
  double& operator()(int i, int j) { return m[3 * i + j]; }
};
using Vec3d = std::array<double, 3>;

Mat3d operator*(const Mat3d& a, const Mat3d& b);
Vec3d operator*(const Mat3d& a, const Vec3d& v);
Mat3d transpose(const Mat3d& a);
// Keeps a turned rotation a rotation: Gram-Schmidt on its rows.
Mat3d orthonormalised(Mat3d r);

enum class Axis { X, Y, Z };
// The rotation by degrees about a screen axis (right-handed).
Mat3d rotation_about(Axis axis, double degrees);
// What a drag turns: ax degrees about the screen's x axis, then ay about its y axis.
Mat3d drag_rotation(double ax_degrees, double ay_degrees);

// A segment's view: a point p is seen at R^T p + t (t in display units).
struct ViewTransform {
  Mat3d r = Mat3d::identity();
  Vec3d t{};
};

// The view words: 9 rotation terms of 32 bits with 30 fraction bits, high word
// first, then the translation in display units.
ViewTransform decode_view(const VIEW_XFORM& words);
void encode_view(VIEW_XFORM& words, const ViewTransform& view);

// The host's side of the windows' views.
class WindowViews {
 public:
  static constexpr double kMinZoom = 1.0 / 64, kMaxZoom = 64;

  explicit WindowViews(HostCore& core) : core_(core) {}

  // Turns every segment shown in the window (1 main, 2 small) about the window's
  // centre by q; false for a window that is neither.
  bool turn(int window, const Mat3d& q);
  // Puts the rotation of every segment in the window back to none.
  bool reset(int window);
  // Multiplies the window's zoom by factor (kept within kMinZoom..kMaxZoom); the zoom
  // it came to, or 0 for a window that is neither.
  double zoom_by(int window, double factor);
  double zoom(int window) const { return window == 1 || window == 2 ? zoom_[window - 1] : 0; }

  // {"ev": "view", "window": ..., "zoom": ..., "segments": [{seg, rotation, translation}]}
  json dump(int window) const;

 private:
  template <class F>
  bool each_view(int window, F change);

  HostCore& core_;
  double zoom_[2] = {1, 1};
};

}  // namespace molwb
