// The cost of one molecule's LOAD, chirality run and SAVE in a session that holds 10
// and one that holds 10,000 other molecules (the figures should not grow with the
// count), and of a plain LOAD of N records against N (its growth exponent); beside them
// the host's walks of the table around a run, each alone.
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
#include "host/core/memory/cell_table.h"
#include "host/core/memory/mass_numbers.h"
#include "host/core/memory/mol_table.h"
#include "host/core/modules/scratch_molecules.h"
#include "host/script/script_runner.h"
#include "lib/molstore.h"
#include "lib/run_touched.h"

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

// Microseconds of one call of f, the best of a few.
template <typename F>
double us_of(F f) {
  double best = 1e30;
  for (int k = 0; k < 20; ++k) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  return best;
}

// What the host walks around a module run, each alone: the headers listed at its start,
// the whole-table check (done after a run cut short) and the check of what a run
// listed, the ids of the table, the checks
// of the mass numbers and cells, a molecule found by name.
void print_walks(molwb::HostCore& core, std::size_t held) {
  molwb::HostMemory& mem = core.memory();
  const double listed = us_of([&] { (void)molwb::listed_headers(core); });
  const double check = us_of([&] { (void)molwb::mend_mol_table(mem, core.comm()); });
  const double ids = us_of([&] { (void)molwb::mol_ids(core.comm()); });
  const double masses = us_of([&] { molwb::mend_mass_numbers(mem, core.comm_addr()); });
  const double cells = us_of([&] { molwb::mend_cells(mem, core.comm_addr()); });
  const double by_name = us_of([&] { (void)molwb::find_mol(mem, core.comm(), "ONEMOL"); });
  // The check after a run that ended by itself having changed one molecule.
  molwb::RUN_TOUCHED one{};
  one.count = 1;
  const std::uint32_t hdr = molwb::find_mol(mem, core.comm(), "ONEMOL").value_or(0);
  for (FarPtr<MOL_TABLE> t = core.comm()->mol_table; t; t = t->next)
    for (int i = 0; i < kMolsPerTable; ++i)
      if (t->entry[i].addr == hdr && hdr != 0)
        one.entry[0] = t.addr + static_cast<std::uint32_t>(offsetof(MOL_TABLE, entry)) + 4u * i;
  bool sound = false;
  const double touched = us_of(
      [&] { sound = molwb::touched_entries_sound(mem, core.comm(), one, core.comm()->cur_mol); });
  if (!sound) std::fprintf(stderr, "session_growth: the one molecule's check failed\n");
  std::printf(
      "{\"held\": %zu, \"listed_headers_us\": %.1f, \"whole_table_check_us\": %.1f, "
      "\"mol_ids_us\": %.1f, \"mass_numbers_check_us\": %.1f, \"cells_check_us\": %.1f, "
      "\"find_by_name_us\": %.1f, \"touched_check_us\": %.1f}\n",
      held, listed, check, ids, masses, cells, by_name, touched);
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
    ms_of(r, {"load " + (dir / "one.sdf").string() + " small"});
    print_walks(core, held);
    ms_of(r, {"start delmol", "pick small ONEMOL 1", "menu -1"});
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
    // The check of the mass numbers and charges once a molecule holds a charge.
    ms_of(r, {"load " + (dir / "one.sdf").string() + " small"});
    if (auto hdr = molwb::find_mol(core.memory(), core.comm(), "ONEMOL"))
      molwb::set_formal_charge(core.memory(), core.comm_addr(), FarPtr<MOL_HDR>(*hdr)->id, 1, 1);
    const double charged =
        us_of([&] { molwb::mend_mass_numbers(core.memory(), core.comm_addr()); });
    std::printf("{\"held\": %zu, \"mass_numbers_check_with_a_charge_us\": %.1f}\n", held, charged);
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
