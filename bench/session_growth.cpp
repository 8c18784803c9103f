// The cost of one molecule's LOAD, chirality run and SAVE in a session that holds 10
// and one that holds 10,000 other molecules (the figures should not grow with the
// count), and of a plain LOAD of N records against N (its growth exponent).
// usage: session_growth LIBRARY.sdf [N...]; prints one JSON object a line.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/host_core.h"
#include "host/script/script_runner.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<std::string> records(const std::string& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  std::string rec;
  for (std::string l; std::getline(in, l);) {
    rec += l + "\n";
    if (l.rfind("$$$$", 0) == 0) {
      out.push_back(rec);
      rec.clear();
    }
  }
  return out;
}

fs::path write_library(const std::vector<std::string>& recs, std::size_t n, const fs::path& dir) {
  const fs::path f = dir / ("lib" + std::to_string(n) + ".sdf");
  std::ofstream out(f);
  for (std::size_t i = 0; i < n; ++i) out << recs[i % recs.size()];
  return f;
}

double ms_of(molwb::ScriptRunner& r, const std::vector<std::string>& lines) {
  const auto t0 = Clock::now();
  if (r.run(lines) != 0)
    std::fprintf(stderr, "session_growth: a step failed: %s\n", lines[0].c_str());
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

molwb::HostOptions options(std::uint32_t memory) {
  molwb::HostOptions o;
  o.memory_bytes = memory;
  o.data_dir = MOLWB_DATA_DIR;
  o.module_dir = MOLWB_BIN_DIR;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: session_growth LIBRARY.sdf [N...]\n");
    return 2;
  }
  const std::vector<std::string> recs = records(argv[1]);
  const fs::path dir = fs::temp_directory_path() / "molwb-session-growth";
  fs::create_directories(dir);
  {
    std::ofstream one(dir / "one.sdf");
    one << "ONEMOL" << recs[0].substr(recs[0].find('\n'));
  }
  // One molecule's steps beside 10 and 10,000 held (memory enough for both).
  for (std::size_t held : {std::size_t{10}, std::size_t{10000}}) {
    const fs::path lib = write_library(recs, held, dir);
    std::ostringstream sink;
    molwb::Transcript t(&sink);
    molwb::HostCore core(options(512u << 20), t);
    molwb::ScriptRunner r(core);
    ms_of(r, {"load " + lib.string()});
    double load = 0, run = 0, save = 0;
    constexpr int kRounds = 5;
    for (int k = 0; k < kRounds; ++k) {
      load += ms_of(r, {"load " + (dir / "one.sdf").string() + " small"});
      run += ms_of(r, {"start chiral", "pick small ONEMOL 1", "menu -1"});
      save += ms_of(r, {"save ONEMOL " + (dir / "one-out.sdf").string()});
      ms_of(r, {"start delmol", "pick small ONEMOL 1", "menu -1"});
    }
    // The copy an undo would put back, taken before each LOAD and module start of a
    // session that can undo (the page's; a script with an undo line).
    core.set_undo_wanted(true);
    const auto t0 = Clock::now();
    for (int k = 0; k < kRounds; ++k) core.snapshot();
    const double snap =
        std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kRounds;
    std::printf(
        "{\"held\": %zu, \"load_ms\": %.3f, \"chiral_ms\": %.3f, \"save_ms\": %.3f, "
        "\"undo_copy_ms\": %.3f}\n",
        held, load / kRounds, run / kRounds, save / kRounds, snap);
    std::fflush(stdout);
  }
  // A plain LOAD of N records.
  std::vector<std::size_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
  if (sizes.empty()) sizes = {1000, 2000, 5000, 10000};
  double first_n = 0, first_s = 0;
  for (std::size_t n : sizes) {
    const fs::path lib = write_library(recs, n, dir);
    std::ostringstream sink;
    molwb::Transcript t(&sink);
    molwb::HostCore core(options(512u << 20), t);
    molwb::ScriptRunner r(core);
    const double s = ms_of(r, {"load " + lib.string()}) / 1000;
    std::printf("{\"load_records\": %zu, \"seconds\": %.3f", n, s);
    if (first_n > 0)
      std::printf(", \"exponent_from_first\": %.3f", std::log(s / first_s) / std::log(n / first_n));
    std::printf("}\n");
    std::fflush(stdout);
    if (first_n == 0) first_n = static_cast<double>(n), first_s = s;
  }
  fs::remove_all(dir);
  return 0;
}
