// Where a crystal's unit cell is now: the cell keeps its frame relative to the atoms
// the crystal was made with, and goes with them by the best rigid fit of where they
// are now, so that it turns and moves with the crystal (a module's turn, a centring, a
// relaxation) and not only slides with its first atom.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace molwb::web {

// A point of a segment's own frame, in display units (1/400 angstrom).
using Point = std::array<int, 3>;

// A rigid motion: the point p goes to R p + t (R row-major, t in display units).
struct RigidMotion {
  std::array<double, 9> r{1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::array<double, 3> t{0, 0, 0};
};

// What is kept of one crystal to place its cell.
struct CellTrack {
  // The atoms' points when the crystal was made: its cell's origin was then the
  // frame's, with a along x and b in the xy plane.
  std::vector<Point> made;
  // For each atom now, which of those it is (an index into made), -1 for one added
  // since; and the points when last looked at, to tell which atoms went when the
  // molecule gains or loses some.
  std::vector<int> made_of;
  std::vector<Point> last;
};

// A track for a crystal just made of these points.
CellTrack track_made(const std::vector<Point>& points);

// Follows the atoms to their points now; true when which atom is which changed (the
// molecule lost or gained atoms), so that the track is worth keeping again. A molecule
// that lost or gained atoms without moving the rest keeps its atoms by their places;
// one that gained atoms and moved them all keeps them by their order, and one that
// lost atoms and moved the rest in one step knows none of them.
bool follow(CellTrack& track, const std::vector<Point>& now);

// The rigid motion that takes the atoms from where they were made to where they are
// now, by least squares over those that moved together: atoms far off the first fit
// (those one side of a bond turned away from, say) are left out of the next, so that
// the cell goes with most of the crystal; a relaxed crystal keeps it where the fit of
// all its atoms puts it. Nullopt when fewer than three of the atoms made are known.
std::optional<RigidMotion> fit_made(const CellTrack& track, const std::vector<Point>& now);

}  // namespace molwb::web
