// A module for the batch tests: it misbehaves on the molecule's say-so. A first
// molecule named CRASH makes it abort, one named HANG makes it compute forever; any
// other is held for the milliseconds of the typed line and then reported by name.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/host_requests.h"
#include "lib/molstore.h"
#include "lib/runtime.h"
#include "tests/modules/module_menu.h"

int main() {
  UTL_MSG_CLEAR(0);
  if (!PC_GET_COMM_PTR(nullptr)) return 255;
  FarPtr<MOL_HDR> hdr = PC_FIND_FIRST_HDR();
  std::string name;
  if (hdr && hdr->name) {
    const char* n = hdr->name.get();
    for (int i = 0; i < 64 && n[i]; ++i) name += n[i];
  }
  if (name == "CRASH") std::abort();
  if (name == "HANG")
    for (;;) pause();
  char line[32] = {};
  HOST_READ_LINE(line, 60, sizeof line);
  const long ms = std::strtol(line, nullptr, 10);
  if (ms > 0) usleep(static_cast<useconds_t>(ms) * 1000);
  testmods::say("DONE %s", name.c_str());
  return 0;
}
