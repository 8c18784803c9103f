// The profile a module hands the host to keep and show beside the windows (request
// 97): a title, the axis names and the (x, y) points; no points when none is set.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace molwb {

struct ProfileView {
  std::string title, x_label, y_label;
  std::vector<std::array<float, 2>> points;
  bool operator==(const ProfileView&) const = default;
};

}  // namespace molwb
