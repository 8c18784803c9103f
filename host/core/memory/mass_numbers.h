// The host's side of the mass-number table (lib/mass_numbers.h): LOAD gives a
// molecule its mass numbers, and after every module run (and when a session is
// reopened) the table is brought in line with what the modules made of the molecules,
// so that no entry outlives its atom or lands on an atom that took its id.
#pragma once

#include <cstdint>
#include <vector>

#include "host/core/memory/host_memory.h"

namespace molwb {

struct AtomMass {
  std::int16_t atom = 0;    // atom id
  std::int16_t mass = 0;    // mass number; 0 natural
  std::int16_t charge = 0;  // formal charge; 0 none given
};

// Gives molecule mol exactly these mass numbers and formal charges (natural masses
// and no charge left out), its earlier ones dropped. The table goes when it is left
// empty, and is made only when there is something to keep. False when host memory is full; the
// table is then as it was.
bool set_mass_numbers(HostMemory& mem, std::uint32_t comm, std::int16_t mol,
                      const std::vector<AtomMass>& masses);

// After modules changed molecules: an entry whose molecule is gone is dropped; one
// whose molecule kept its atom types in order, or only gained atoms after them, stays
// on its atom (which may have moved); otherwise it follows the one atom of its type
// still at its position (ids shift down when an earlier atom is deleted) or is
// dropped. A table that is no sound table of the host's is let go.
void mend_mass_numbers(HostMemory& mem, std::uint32_t comm);

// Gives atom `atom` of molecule mol the formal charge (0: none), its mass number and
// the molecule's other entries kept; the table is first brought in line with what a
// module did so far (mend_mass_numbers). False when there is no such atom, the charge
// lies outside -15 to 15, or host memory is full.
bool set_formal_charge(HostMemory& mem, std::uint32_t comm, std::int16_t mol, std::int16_t atom,
                       std::int16_t charge);

// Molecule mol's entries as set_mass_numbers takes them, in atom order.
std::vector<AtomMass> atom_marks(const HostMemory& mem, std::uint32_t comm, std::int16_t mol);

// The table's block, 0 when there is none: the host's own, not the modules' to free.
std::uint32_t mass_table_block(const HostMemory& mem, std::uint32_t comm);

}  // namespace molwb
