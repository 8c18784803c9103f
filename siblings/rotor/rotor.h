// rotor, the TWIST program: turns the main molecule about any bond that is in no
// ring. The user picks the bond, then drags the handle (held events, 5 degrees each)
// or types an angle; the smaller side turns. A scan sets the torsion in 10-degree
// steps, takes the force-field energy at each and hands the profile to the host, which
// plots it beside the windows; GO TO MINIMUM sets the torsion of the scan's lowest energy.
#pragma once

#include <cstdint>
#include <vector>

#include "siblings/common/sibling.h"

namespace rotor {

enum Item : std::int16_t {
  kTypeAngle = 1,
  kScan = 2,
  kGoToMinimum = 3,
  kNewBond = 4,
  kDone = 5,
};

// A bond to turn about: the torsion ref1-first-second-ref2 (1-based ids) is the one
// reported, and `side` (0-based flags) the atoms that move.
struct Rotatable {
  std::int16_t first = 0, second = 0, ref1 = 0, ref2 = 0;
  bool second_moves = true;
  std::vector<bool> side;
};
// False when the bond is in a ring (or the atoms are not bonded).
bool rotatable(const siblings::Context& ctx, std::int16_t mol, std::int16_t a, std::int16_t b,
               Rotatable* out);
// The torsion in degrees, IUPAC sense.
double torsion(std::int16_t mol, const Rotatable& r);
// Adds `degrees` to the torsion by turning the moving side.
void turn(std::int16_t mol, const Rotatable& r, double degrees);

struct ScanPoint {
  double torsion = 0.0, energy = 0.0;
};
// The torsion from -180 to 170 in 10-degree steps with the force-field energy at each;
// the coordinates are as before afterwards. Empty when no force field takes the
// molecule.
std::vector<ScanPoint> scan(std::int16_t mol, const Rotatable& r);

int run();

}  // namespace rotor
