// crystal, the crystal import module's program; its routines are the library
// molwb_crystal.
#include "crystal/crystal.h"

int main() {
  return crystal_main();
}
