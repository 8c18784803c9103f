// optimize, the geometry clean-up module: minimises the main molecule with Open
// Babel's MMFF94 force field (UFF where MMFF94 has no parameters) by conjugate
// gradients to convergence, showing step and energy as it goes. Atom ids, types and
// bonds stay as they are; unfilled valences stand in as hydrogens and stay unfilled.
#pragma once

#include <cstdint>
#include <functional>

namespace optimize {

struct Outcome {
  bool ok = false;
  int steps = 0;
  double energy = 0.0;  // kcal/mol
  const char* field = "";
};

// Minimises molecule mol; progress(step, energy) is called between rounds of steps,
// after the coordinates so far were written to the atom records.
Outcome minimise(std::int16_t mol, const std::function<void(int, double)>& progress);

// The module: 0, or 255 after an error.
int run();

}  // namespace optimize
