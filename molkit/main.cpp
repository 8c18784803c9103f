// molkit, the build module's program; its routines are the library molwb_molkit.
#include "molkit/molkit.h"

int main() {
  molkit::build_main();
}
