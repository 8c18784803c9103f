// chiral, the chirality module's program; its routines are the library molwb_chiral.
#include "chiral/chiral.h"

int main() {
  return chiral_main();
}
