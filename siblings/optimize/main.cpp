// optimize: the geometry clean-up module.
#include "siblings/optimize/optimize.h"

int main() {
  return optimize::run();
}
