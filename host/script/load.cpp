#include "host/script/load.h"

#include <unistd.h>

#include <filesystem>

#include "host/core/in_process.h"
#include "lib/display.h"
#include "lib/molreader.h"
#include "lib/molstore.h"
#include "lib/runtime.h"

namespace molwb {

int host_load(HostCore& core, const std::string& file, int window, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path path = fs::absolute(file, ec);
  if (ec || !fs::is_regular_file(path, ec)) {
    error = "no file " + file;
    return 0;
  }
  InProcessHost link(core);
  utl_error_reset();
  if (!PC_GET_COMM_PTR(nullptr)) {
    error = "no communication area";
    return 0;
  }
  // The reader names the molecule after the file name it is given: the bare name,
  // read from the file's own directory.
  fs::path start = fs::current_path(ec);
  if (ec || chdir(path.parent_path().c_str()) != 0) {
    error = "cannot enter the directory of " + file;
    return 0;
  }
  const std::int16_t id = PC_EFILE_READ_MOL(path.filename().c_str());
  if (chdir(start.c_str()) != 0) error = "cannot return to " + start.string();
  if (!id) {
    // The user sees why: the host's notice, then the reader's error report.
    error = "cannot read " + file;
    core.notice("*** CANNOT READ " + path.filename().string() + " ***");
    UTL_ERROR_REPORT();
    UTL_ERROR_CLEAR();
    return 0;
  }
  if (window == 1 || window == 2) {
    const std::int16_t seg = PC_MOL_BLD_DSP(id, 1);
    FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
    if (!seg || !hdr || !core.show_segment(window, seg)) {
      error = "cannot show " + file;
      UTL_ERROR_CLEAR();
      return id;
    }
    hdr->dsp_mode = static_cast<std::int16_t>(window);
    core.set_current_segment(seg);
  }
  UTL_ERROR_CLEAR();
  return id;
}

}  // namespace molwb
