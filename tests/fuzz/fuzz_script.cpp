// The script runner on any lines, with no module programs to start. Lines naming a
// path (a slash or backslash) are left out: the runner would load and save files
// wherever they point, and the fuzzer is no user to trust with that.
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/script/script_runner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A molecule file in the folder, for `load BENZENE.FRG`.
  static const bool copied = std::filesystem::copy_file(
      MOLWB_DATA_DIR "/fragments/BENZENE.FRG", fuzz::work_dir() / "BENZENE.FRG",
      std::filesystem::copy_options::overwrite_existing);
  (void)copied;
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i <= size && lines.size() < 64; ++i) {
    if (i == size || data[i] == '\n') {
      if (line.find_first_of("/\\") == std::string::npos) lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(data[i]);
    }
  }
  // A fresh core: the script's own load and undo lines take and use the undo copy.
  fuzz::FreshHost host(MOLWB_DATA_DIR);
  molwb::ScriptRunner runner(*host.core);
  runner.run(lines);
  fuzz::check_store(*host.core);
  return 0;
}
