// The host's menu file reader on any bytes: the menu loaded, shown and released.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool copied = [] {
    std::filesystem::create_directories(fuzz::work_dir() / "data");
    return true;
  }();
  (void)copied;
  fuzz::write_input("data/FUZZ.MEN", data, size);
  fuzz::FreshHost host((fuzz::work_dir() / "data").string());
  host.core->load_menu("FUZZ.MEN");
  (void)host.core->dump_menu();
  return 0;
}
