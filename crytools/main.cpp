// crytools, the crystal tools module's program; its routines are molwb_crytools.
#include "crytools/crytools.h"

int main() {
  return crytools::crytools_main();
}
