// The host's LOAD of molecule files on any bytes: the first byte chooses the format
// (SDF, MOL2, PDB, XYZ, FRG), the rest is the file. What loads is shown and saved
// again in its own format, so that the writers see what the readers let through.
#include "fuzz/fuzz_support.h"
#include "host/core/files/load.h"
#include "host/core/memory/mol_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kExtensions[] = {".SDF", ".MOL2", ".PDB", ".XYZ", ".FRG"};
  const std::string ext = kExtensions[data[0] % 5];
  fuzz::Host host(false);
  const std::string file = fuzz::write_input("FUZZ" + ext, data + 1, size - 1).string();
  const molwb::LoadResult r = molwb::host_load(host.core, file, 1);
  for (int id : r.ids)
    if (std::uint32_t hdr =
            molwb::find_mol(host.core.memory(), host.core.comm(), "#" + std::to_string(id))
                .value_or(0u))
      molwb::host_save(host.core, hdr, "SAVED" + ext);
  fuzz::check_store(host.core);
  return 0;
}
