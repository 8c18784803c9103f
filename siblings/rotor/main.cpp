// rotor: the TWIST program the build module hands off to.
#include "siblings/rotor/rotor.h"

int main() {
  return rotor::run();
}
