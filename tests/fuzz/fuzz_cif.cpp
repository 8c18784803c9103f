// The CIF to crystal file converter on any bytes, as the sites are listed and
// expanded to the whole cell.
#include <string>

#include "fuzz/fuzz_support.h"
#include "host/core/files/cif2cry.h"
#include "host/core/host_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = fuzz::write_input("FUZZ.CIF", data, size);
  for (bool p1 : {false, true}) try {
      molwb::cif_to_cry_text(file, p1);
    } catch (const molwb::HostError&) {
    }
  return 0;
}
