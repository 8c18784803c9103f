// forcefield: the session's choice of force field.
#include "siblings/forcefield/choose.h"

int main() {
  return forcefield::run();
}
