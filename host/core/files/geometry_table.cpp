#include "host/core/files/geometry_table.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include "host/core/files/tables.h"
#include "host/core/host_core.h"
#include "host/core/host_error.h"
#include "host/core/modules/in_process.h"
#include "lib/geomtable.h"
#include "lib/runtime.h"
#include "lib/transport.h"

namespace molwb {

namespace {

// The data folder is current only while the table is read.
class CurrentDirectory {
 public:
  CurrentDirectory(const std::filesystem::path& dir, const std::string& file) {
    std::error_code ec;
    previous_ = std::filesystem::current_path(ec);
    if (!ec) std::filesystem::current_path(dir, ec);
    if (ec) throw HostError(file + ": cannot enter the data folder: " + ec.message());
  }
  ~CurrentDirectory() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
  }
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

// The step code of the reader's trace text "PC_GTAB_READ (k)", or -1.
int failed_step() {
  static const char kPrefix[] = "PC_GTAB_READ (";
  for (int slot = 0; slot < utl_error_trace_count(); ++slot) {
    const char* name = utl_error_trace_name(slot);
    if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) == 0)
      return std::atoi(name + sizeof kPrefix - 1);
  }
  return -1;
}

// What went wrong, from the error the reader left on the stack.
std::string describe_failure(const std::string& file) {
  std::int16_t code = UTL_ERROR_CODE();
  if (code == ERR_FILE_OPEN_ERROR) return file + ": cannot open the geometry definition table";
  const int step = failed_step();
  const std::string line = std::to_string(gtab_line_number());
  const std::string at = file + " line " + line + ": ";
  const std::string after = file + ": ends after line " + line + "; ";
  const std::string tag = " (PC_GTAB_READ step " + std::to_string(step) + ")";
  if (code == ERR_NO_MEMORY)
    return file + ": no host memory for the table" + (step == 8 ? "'s valences" : "") + tag;
  switch (step) {
    case 0:
      return after + "the descriptor count was expected" + tag;
    case 1:
      return at + "a descriptor count (a whole number, columns 1-5) was expected" + tag;
    case 2:
      return after + "a name line was expected" + tag;
    case 3:
      return at + "a name of 3 columns was expected" + tag;
    case 5:
      return after + "a valence count line was expected" + tag;
    case 6:
      return at + "a valence count (a whole number, columns 1-5) was expected" + tag;
    case 9:
      return after + "a valence line was expected" + tag;
    case 10:
      return at + "a bond type (a whole number, columns 1-5) was expected" + tag;
    case 11:
      return at + "x, y and z (reals, columns 6-15, 16-25, 26-35) were expected" + tag;
    default:
      return file + ": the geometry definition table could not be read (error " +
             std::to_string(code) + ")";
  }
}

}  // namespace

void load_geometry_table(HostCore& core, const std::filesystem::path& dir) {
  const std::string file = (dir / "GEOMDEF.TAB").string();
  // A data folder without the table gives none; modules then report that it was not read.
  std::error_code ec;
  if (!std::filesystem::exists(dir / "GEOMDEF.TAB", ec)) return;
  CurrentDirectory in_data(dir, file);
  InProcessHost link(core);
  if (module_link().request_size == 0)
    throw HostError(file + ": host memory too small to read the table");
  FarPtr<COMM_AREA> saved = g_comm;
  // The reader's errors stay on a level of their own, dropped once read.
  UTL_ERROR_PUSH();
  std::int16_t ok = PC_GET_COMM_PTR(nullptr) ? PC_GTAB_READ() : 0;
  std::string problem = ok ? std::string() : describe_failure(file);
  UTL_ERROR_POP();
  g_comm = saved;
  if (!ok) throw HostError(problem);
}

void load_geometry_table(HostCore& core) {
  load_geometry_table(core, core.options().data_dir);
}

}  // namespace molwb
