// The program of one small molecule command: CMake builds it once per command, with
// MOLWB_COMMAND naming the command's routine.
#include "commands/commands.h"

int main() {
  return MOLWB_COMMAND();
}
