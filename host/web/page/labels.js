// The words the page uses for the system's modules: the command bar's names and the
// help overlay's line on each.

// The command bar names the system's modules in words; the program is the tooltip.
export const MODULE_LABELS = {
  molkit: 'Build',
  chiral: 'Chirality',
  crystal: 'Crystal import',
  crytools: 'Crystal tools',
  delmol: 'Delete molecule',
  ctrmol: 'Centre molecule',
  ctratom: 'Centre on atom',
  optimize: 'Optimize geometry',
  forcefield: 'Force field',
  edit: 'Edit atoms and bonds',
};
// What each module does, for the help overlay.
export const MODULE_HELP = {
  molkit: 'make and change molecules: fragments, atoms, groups, bonds, twists',
  chiral: 'label the stereo centres R and S',
  crystal: 'read a crystal file (CRY, or a CIF opened) into a molecule in its unit cell',
  delmol: 'delete the molecule clicked on',
  ctrmol: 'put the centre of the molecule clicked on in the middle of the window',
  ctratom: 'put the atom clicked on in the middle of the window',
  optimize: 'minimise the energy of a molecule with a force field',
  edit: 'change elements, charges and bond orders in place; add or remove hydrogens',
};
export const moduleLabel = (name) => MODULE_LABELS[name] || name.charAt(0).toUpperCase() + name.slice(1);
