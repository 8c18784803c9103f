// optimize, the geometry clean-up module: minimises the main molecule with the
// session's Open Babel force field (MMFF94 unless the user chose another with the
// forcefield program; UFF where that one has no parameters) by limited-memory BFGS to
// convergence, showing step and energy as it goes. Atom ids, types and
// bonds stay as they are; unfilled valences stand in as hydrogens and stay unfilled.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace optimize {

struct Outcome {
  bool ok = false;
  int steps = 0;
  double energy = 0.0;  // kcal/mol
  const char* field = "";
  std::string refusal;  // why not, when ok is false; the atoms are then as they were
};

// Minimises molecule mol with kFields[field] (the session's choice when field is -1);
// progress(step, energy) is called between rounds of steps, after the coordinates so
// far were written to the atom records.
Outcome minimise(std::int16_t mol, const std::function<void(int, double)>& progress,
                 int field = -1);

// The module: 0, or 255 after an error.
int run();

}  // namespace optimize
