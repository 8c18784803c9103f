// The crystal module's file reader on any bytes: cell constants, atom records, the
// bond search and the unfilled valences, with the default tolerance typed.
#include <cstdio>
#include <cstring>

#include "crystal/crystal.h"
#include "fuzz/fuzz_support.h"
#include "lib/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Host host;
  fuzz::write_input("FUZZ.CRY", data, size);
  UTL_GET_PATH(start_path, sizeof start_path);
  std::snprintf(data_path, sizeof data_path, "%s", start_path);
  host.link->lines.push_back(std::string());  // the default tolerance
  load_crystal_file("FUZZ.CRY");
  UTL_ERROR_CLEAR();
  fuzz::check_store(host.core);
  return 0;
}
