// The host's table readers on any bytes: the first byte chooses which bundled table
// (atom types, bond parameters, geometry, labels) the rest replaces; a table the host
// refuses throws std::runtime_error with file and line, which is its answer.
#include <filesystem>
#include <stdexcept>

#include "fuzz/fuzz_support.h"

namespace {

const char* const kTables[] = {"ATOMTYPE.TAB", "BONDPARM.TAB", "GEOMDEF.TAB", "LABELS.TAB"};

// A copy of the bundled data, made once; each input replaces one table for its run.
const std::filesystem::path& data_copy() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path d = fuzz::work_dir() / "data";
    std::filesystem::copy(MOLWB_DATA_DIR, d, std::filesystem::copy_options::recursive);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string name = kTables[data[0] % 4];
  const std::filesystem::path file = data_copy() / name;
  std::filesystem::copy_file(std::filesystem::path(MOLWB_DATA_DIR) / name,
                             fuzz::work_dir() / "original",
                             std::filesystem::copy_options::overwrite_existing);
  fuzz::write_input("data/" + name, data + 1, size - 1);
  try {
    fuzz::FreshHost host(data_copy().string());
  } catch (const std::runtime_error&) {
  }
  std::filesystem::copy_file(fuzz::work_dir() / "original", file,
                             std::filesystem::copy_options::overwrite_existing);
  return 0;
}
