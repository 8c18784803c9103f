// filler: the ADD_UNF program the build module hands off to.
#include "siblings/filler/filler.h"

int main() {
  return filler::run();
}
