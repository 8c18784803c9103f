// joiner: the FUSE program the build module hands off to.
#include "siblings/joiner/joiner.h"

int main() {
  return joiner::run();
}
