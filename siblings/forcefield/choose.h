// forcefield, the choice of the force field that optimize and TWIST's scan use for the
// rest of the session: a menu of Open Babel's force fields, the one in use marked; a
// choice is kept in the communication area, quitting keeps the one there was.
#pragma once

namespace forcefield {

// The module: 0, or 255 after an error.
int run();

}  // namespace forcefield
