// The main molecule as Open Babel sees it, for its force fields: MMFF94, or UFF where
// MMFF94 has no parameters. Unfilled valences ("~", "*") stand in as hydrogens; atoms
// without an element (dummies, lone pairs) are left out. Aromatic bonds are given a
// Kekule structure, and the charges the bonds imply (OM as O-, four-bonded N as N+).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace optimize {

// The most atoms the force fields take: their lists of atom pairs grow with the square
// of the count (3000 atoms take 1.7 GB and five seconds to set up).
constexpr int kMaxAtoms = 1000;
constexpr const char* kTooLarge = "Sorry, the force field takes molecules of at most 1000 atoms";
// Whether molecule mol has more atoms than the force fields take.
bool too_large(std::int16_t mol);

class ForceField {
 public:
  // Reads molecule mol from the molecule store and sets up a force field on it.
  // ok() is false when neither force field takes the molecule, or it is too large
  // (why: error()).
  explicit ForceField(std::int16_t mol);
  ~ForceField();
  ForceField(const ForceField&) = delete;
  ForceField& operator=(const ForceField&) = delete;

  bool ok() const;
  const std::string& error() const;
  const char* name() const;  // "MMFF94" or "UFF"
  // The energy (kcal/mol) of the coordinates as they are in the molecule store.
  double energy_of_store();
  // Moves every atom by up to `amount` angstrom (the same moves on every run), so that
  // a start on a symmetric saddle (planar biphenyl) is not kept for a minimum.
  void nudge(double amount);
  // Limited-memory BFGS on the force field's analytic gradient until the RMS gradient
  // is below rms_gradient (kcal/mol/A) or max_steps are taken. progress(step, energy)
  // is called every `every` steps with the atom records at that step's coordinates.
  // The final energy and step count are energy() and steps().
  void minimise(int max_steps, double rms_gradient, int every,
                const std::function<void(int, double)>& progress);
  double energy() const;
  int steps() const;
  // The RMS gradient (kcal/mol/A) at the force field's coordinates.
  double rms_gradient();
  // Writes the force field's coordinates back into the atom records. An unfilled
  // valence keeps its distance from its atom, along the direction it took.
  void write_back();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace optimize
