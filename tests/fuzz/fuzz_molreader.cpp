// The molecule file reader of the library (.FRG/.GRP columns) on any bytes, and the
// display of what it read.
#include "fuzz/fuzz_support.h"
#include "lib/display.h"
#include "lib/molreader.h"
#include "lib/molstore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Host host;
  fuzz::write_input("FUZZ.FRG", data, size);
  const std::int16_t id = PC_EFILE_READ_MOL("FUZZ.FRG");
  if (id) PC_MOL_DSP(id, 1);
  UTL_ERROR_CLEAR();
  fuzz::check_store(host.core);
  return 0;
}
