// What the fuzz targets share: a scratch folder that is current for the whole run
// (removed at exit), the input written there as a file, and a fresh host core with
// the bundled tables, linked to the library through the direct transport, per input.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "host/core/host_core.h"
#include "host/core/memory/mol_table.h"
#include "host/core/modules/in_process.h"
#include "host/core/views/dumps.h"
#include "lib/runtime.h"
#include "lib/transport.h"

namespace fuzz {

inline const std::filesystem::path& work_dir() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "molwb-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    std::filesystem::path d = std::filesystem::canonical(tmpl);
    std::filesystem::current_path(d);
    static const std::string keep = d.string();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(keep, ec);
    });
    return d;
  }();
  return dir;
}

inline std::filesystem::path write_input(const std::string& name, const std::uint8_t* data,
                                         std::size_t size) {
  const std::filesystem::path p = work_dir() / name;
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return p;
}

// A host core with the bundled tables, made once per process (reading the tables is
// most of the time of a fresh one); every input starts from host memory and state as
// they were when it was made, put back by the core's own undo. With `linked`, the
// library in this process is the core's module for the input (host_load and the
// script runner link themselves).
class Host {
 public:
  explicit Host(bool linked = true) : core(shared()) {
    if (!core.snapshot()) std::abort();
    if (!linked) return;
    link = std::make_unique<molwb::InProcessHost>(core);
    utl_error_reset();
    if (!PC_GET_COMM_PTR(nullptr)) std::abort();
  }
  ~Host() {
    link.reset();
    g_comm = {};
    core.undo();
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  molwb::HostCore& core;
  std::unique_ptr<molwb::InProcessHost> link;

 private:
  static molwb::HostCore& shared() {
    static molwb::Transcript transcript{nullptr, false};
    static molwb::HostCore* core = [] {
      molwb::HostOptions opts;
      opts.memory_bytes = 4u << 20;
      opts.data_dir = MOLWB_DATA_DIR;
      opts.module_dir = work_dir().string();  // no module programs: nothing is started
      return new molwb::HostCore(opts, transcript);
    }();
    return *core;
  }
};

// A fresh host core on a data folder (the table and menu readers, the script runner).
struct FreshHost {
  explicit FreshHost(const std::string& data_dir) {
    work_dir();
    molwb::HostOptions opts;
    opts.memory_bytes = 1u << 20;
    opts.data_dir = data_dir;
    opts.module_dir = work_dir().string();
    core = std::make_unique<molwb::HostCore>(opts, transcript);
  }
  molwb::Transcript transcript{nullptr, false};
  std::unique_ptr<molwb::HostCore> core;
};

// What no input may leave behind: an atom of the store at no place (a coordinate
// that is nan or infinite). Read through the core's own records of the store.
inline void check_store(const molwb::HostCore& core) {
  const auto mols = molwb::dump_mols(core);
  for (const auto& m : mols["mols"]) {
    const std::uint32_t hdr =
        molwb::find_mol(core.memory(), core.comm(), "#" + std::to_string(m["id"].get<int>()))
            .value_or(0u);
    if (!hdr) continue;
    const auto mol = molwb::dump_mol(core, hdr, true);
    for (const auto& a : mol["atoms"])
      for (const char* c : {"x", "y", "z"})
        if (!a[c].is_number() || !std::isfinite(a[c].get<double>())) {
          std::fprintf(stderr, "atom %d of molecule %d is at no place\n", a["id"].get<int>(),
                       m["id"].get<int>());
          std::abort();
        }
  }
}

}  // namespace fuzz
