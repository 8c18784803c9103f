// The host's menu file reader on any bytes: the menu loaded, shown and released.
#include "fuzz/fuzz_support.h"
#include "host/core/views/dumps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool copied = [] {
    std::filesystem::create_directories(fuzz::work_dir() / "data");
    return true;
  }();
  (void)copied;
  fuzz::write_input("data/FUZZ.MEN", data, size);
  fuzz::FreshHost host((fuzz::work_dir() / "data").string());
  if (const auto path = host.core->data_file("FUZZ.MEN")) host.core->menus().load_file(*path);
  (void)molwb::dump_menu(*host.core);
  return 0;
}
