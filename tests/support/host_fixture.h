// A real host core in the test process, with the library linked to it through the
// direct transport: library tests run against the host exactly as a module does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "host/core/host_core.h"
#include "host/core/modules/in_process.h"
#include "lib/molstore.h"
#include "lib/runtime.h"

namespace molwb::testing {

// The error of the current level as the stack holds it, with its trace names.
struct Error {
  std::int16_t code, severity, facility;
  std::vector<std::string> trace;
};

inline Error current_error() {
  ErrorLevelView l = utl_error_level_view(utl_error_level());
  Error e{l.code, l.severity, l.facility, {}};
  for (int i = 0; i < l.n_trace; ++i) e.trace.push_back(utl_error_trace_name(l.trace_base + i));
  return e;
}

class HostFixture : public ::testing::Test {
 protected:
  // Host memory size; a test may lower it before SetUp (in its constructor).
  std::uint32_t memory_bytes = 4u << 20;
  std::string data_dir;  // empty: no bundled tables

  void SetUp() override { start_host(); }
  void TearDown() override { stop_host(); }

  void start_host() {
    HostOptions opts;
    opts.memory_bytes = memory_bytes;
    opts.data_dir = data_dir;
    transcript = std::make_unique<Transcript>(nullptr, true);
    core = std::make_unique<HostCore>(opts, *transcript);
    link = std::make_unique<InProcessHost>(*core);
    utl_error_reset();
    ASSERT_EQ(PC_GET_COMM_PTR(nullptr), 1);
    transcript->clear_kept();
  }
  void stop_host() {
    link.reset();
    core.reset();
    g_comm = {};
  }

  // The texts written at the report line since the last call.
  std::vector<std::string> take_reports() {
    std::vector<std::string> out;
    for (const auto& r : transcript->kept())
      if (r.value("ev", "") == "report") out.push_back(r["text"].get<std::string>());
    transcript->clear_kept();
    return out;
  }

  COMM_AREA& comm() { return *core->comm(); }

  struct TypeRow {
    const char* name;
    std::int16_t color, atomic_no, gtype;
  };
  // A small atom type table of the test's own in host memory.
  void install_atom_types(std::initializer_list<TypeRow> rows) {
    std::uint32_t n = static_cast<std::uint32_t>(rows.size());
    std::uint32_t addr = core->memory().alloc_zero(n * sizeof(ATYPE_REC), 1);
    FarPtr<ATYPE_REC> table(addr);
    int i = 0;
    for (const TypeRow& r : rows) {
      ATYPE_REC rec{};
      std::memcpy(rec.name, r.name, std::min(sizeof rec.name, std::strlen(r.name)));
      rec.color = r.color;
      rec.atomic_no = r.atomic_no;
      rec.gtype = r.gtype;
      *table.at(i++) = rec;
    }
    comm().atom_types = table;
    comm().n_atom_types = static_cast<std::int16_t>(n);
  }

  std::unique_ptr<Transcript> transcript;
  std::unique_ptr<HostCore> core;
  std::unique_ptr<InProcessHost> link;
};

}  // namespace molwb::testing
