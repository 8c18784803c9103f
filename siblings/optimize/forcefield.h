// The main molecule as Open Babel sees it, for its force fields: the one the user chose
// for the session (MMFF94 unless another was chosen), UFF where that one has no
// parameters. Unfilled valences ("~", "*") stand in as hydrogens; atoms without an
// element (dummies, lone pairs) are left out. Aromatic bonds are given a Kekule
// structure, and the charges the bonds imply (OM as O-, four-bonded N as N+).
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

// The force fields a user may choose, by the names Open Babel gives them.
constexpr const char* kFields[] = {"MMFF94", "MMFF94s", "UFF", "GAFF", "Ghemical"};
constexpr int kFieldCount = static_cast<int>(sizeof kFields / sizeof kFields[0]);
// The session's choice, kept in the communication area: an index into kFields (0 when
// none was made, or the area holds no valid one).
int session_field();
void set_session_field(int field);

class ForceField {
 public:
  // Reads molecule mol from the molecule store and sets up force field kFields[field]
  // on it, UFF where that one has no parameters. ok() is false when neither takes the
  // molecule, or it is too large (why: error()).
  explicit ForceField(std::int16_t mol, int field = 0);
  ~ForceField();
  ForceField(const ForceField&) = delete;
  ForceField& operator=(const ForceField&) = delete;

  bool ok() const;
  const std::string& error() const;
  const char* name() const;  // of kFields
  // The energy (kcal/mol) of the coordinates as they are in the molecule store.
  double energy_of_store();
  // Moves every atom by up to `amount` angstrom (the same moves on every run), so that
  // a start on a symmetric saddle (planar biphenyl) is not kept for a minimum.
  void nudge(double amount);
  // Why the force field can give this geometry no meaningful energy (two atoms almost
  // at one point, an energy or gradient that is not a finite number); empty when it can.
  std::string unfit();
  // Limited-memory BFGS until the RMS gradient is below rms_gradient (kcal/mol/A) or
  // max_steps are taken. progress(step, energy) is called every `every` steps with the
  // atom records at that step's coordinates. The final energy and step count are
  // energy() and steps(); false when the energy stopped being a finite number on the
  // way (the atom records are then as they were before).
  bool minimise(int max_steps, double rms_gradient, int every,
                const std::function<void(int, double)>& progress);
  // The energy (kcal/mol) at the force field's coordinates and its gradient
  // (kcal/mol/A, 3 per atom of the force field's molecule). Open Babel's analytic
  // gradient of the out-of-plane term of MMFF94, MMFF94s and UFF is wrong away from
  // planarity (by up to 14 kcal/mol/A on penicillin G): that term's gradient is taken
  // by central differences of its energy, every other term's analytically.
  double energy_and_gradient(std::vector<double>* gradient);
  double energy() const;
  int steps() const;
  // The RMS gradient (kcal/mol/A) at the force field's coordinates.
  double rms_gradient();
  // The force field's coordinates (3 per atom of its molecule, in its order), and a
  // way to set them: what the tests check the gradient with.
  std::vector<double> coordinates() const;
  void set_coordinates(const std::vector<double>& x);
  // Writes the force field's coordinates back into the atom records. An unfilled
  // valence keeps its distance from its atom, along the direction it took.
  void write_back();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace optimize
