// As Open Babel's gen3d does it in short: explicit hydrogens, the builder's
// fragment-based coordinates, then a few hundred steps of a force field to take out
// the strain where fragments meet.
#include "host/core/files/smiles_3d.h"

#include <omp.h>
#include <openbabel/atom.h>
#include <openbabel/builder.h>
#include <openbabel/forcefield.h>
#include <openbabel/mol.h>
#include <openbabel/obiter.h>

#include <cmath>

#include "host/core/host_error.h"

namespace molwb {

namespace {

constexpr int kCleanUpSteps = 250;
constexpr double kCleanUpConvergence = 1e-4;  // kcal/mol between steps

bool placed(OpenBabel::OBMol& mol) {
  bool apart = mol.NumAtoms() < 2;
  const OpenBabel::vector3 first = mol.GetAtom(1)->GetVector();
  FOR_ATOMS_OF_MOL(a, mol) {
    const OpenBabel::vector3 p = a->GetVector();
    if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || !std::isfinite(p.z())) return false;
    apart = apart || p.distSq(first) > 1e-6;
  }
  return apart;
}

}  // namespace

void build_3d(OpenBabel::OBMol& mol) {
  if (mol.NumAtoms() == 0) throw HostError("no atoms to build");
  mol.AddHydrogens();
  OpenBabel::OBBuilder builder;
  if (!builder.Build(mol) || !placed(mol))
    throw HostError("Open Babel's builder cannot embed it in 3D");
  mol.SetDimension(3);
  // The force field's loops are parallel; for a molecule of a few dozen atoms the
  // threads cost far more than they save, and on a busy machine they spin for seconds.
  omp_set_num_threads(1);
  // MMFF94 has no parameters for some elements and for isotopes; UFF has them all.
  for (const char* name : {"MMFF94", "UFF"}) {
    OpenBabel::OBForceField* ff = OpenBabel::OBForceField::FindForceField(name);
    if (!ff || !ff->Setup(mol)) continue;
    ff->ConjugateGradients(kCleanUpSteps, kCleanUpConvergence);
    ff->GetCoordinates(mol);
    break;
  }
  if (!placed(mol)) throw HostError("the force field's clean-up left no 3D coordinates");
}

}  // namespace molwb
