// The cost of keeping the undo history in the session file: the bytes written and the
// time of each step (a LOAD, a module run, a delete) in a session that holds 10 and one
// that holds 10,000 other molecules, with the history in the file and, as the peers,
// the same step with the history in memory beside a session file and in host memory
// only (no session file, no history: a script without an undo line); and the copy
// taken before a step, an undo and a redo. The bytes a step writes should follow what
// it changed, not the molecules held.
// usage: history_bench; prints one JSON object a line.
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/host_core.h"
#include "host/core/memory/history_file.h"
#include "host/script/script_runner.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Bytes this process handed to write calls so far (the history file's; the arena and
// the host's state are written through the mapping and do not count).
std::uint64_t bytes_written() {
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    std::uint64_t v = 0;
    io >> v;
    if (key == "wchar:") return v;
  }
  return 0;
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

molwb::HostOptions options(const std::string& session) {
  molwb::HostOptions o;
  o.memory_bytes = 128u << 20;
  o.data_dir = MOLWB_DATA_DIR;
  o.module_dir = MOLWB_BIN_DIR;
  o.session_file = session;
  return o;
}

struct Figures {
  double ms = 0;
  std::uint64_t bytes = 0;
};

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / "molwb-history-bench";
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The molecule of every step, and the library held beside it.
  std::string record;
  {
    std::ostringstream sink;
    molwb::Transcript t(&sink);
    molwb::HostCore core(options(""), t);
    molwb::ScriptRunner r(core);
    r.run({"load smiles:CC(O)c1ccccc1", "save #1 " + (dir / "one.sdf").string()});
    std::ifstream in(dir / "one.sdf");
    record.assign(std::istreambuf_iterator<char>(in), {});
    std::ofstream one(dir / "one.sdf");
    one << "ONEMOL" << record.substr(record.find('\n'));
  }
  const std::vector<std::pair<const char*, std::vector<std::string>>> steps = {
      {"load", {"load " + (dir / "one.sdf").string() + " small"}},
      {"chiral", {"start chiral", "pick small ONEMOL 2", "menu -1"}},
      {"delete", {"start delmol", "pick small ONEMOL 1", "menu -1"}},
  };
  constexpr int kRounds = 3;
  for (std::size_t held : {std::size_t{10}, std::size_t{10000}}) {
    const fs::path lib = dir / ("lib" + std::to_string(held) + ".sdf");
    {
      std::ofstream out(lib);
      for (std::size_t i = 0; i < held; ++i) out << record;
    }
    // Modes: 0 host memory only (no session file), 1 a session file whose history
    // files cannot be made (the history kept in memory, as before it was kept in the
    // file), 2 the history in the file.
    constexpr int kModes = 3;
    std::vector<std::array<Figures, kModes>> step_figures(steps.size());
    std::array<Figures, kModes> take, undo, redo;
    std::uint64_t file_bytes = 0;
    for (int mode = 0; mode < kModes; ++mode) {
      const std::string session = mode > 0 ? (dir / "work.ses").string() : "";
      if (mode == 1)
        for (int k = 0; k < 2; ++k) fs::create_directories(molwb::HistoryFile::path_of(session, k));
      std::ostringstream sink;
      molwb::Transcript t(&sink);
      {
        molwb::HostCore core(options(session), t);
        molwb::ScriptRunner r(core);
        r.run({"load " + lib.string()});
        for (int k = 0; k < kRounds; ++k)
          for (std::size_t s = 0; s < steps.size(); ++s) {
            const std::uint64_t b0 = bytes_written();
            const auto t0 = Clock::now();
            if (r.run(steps[s].second) != 0)
              std::fprintf(stderr, "a step failed: %s\n", steps[s].first);
            step_figures[s][mode].ms += ms_since(t0) / kRounds;
            step_figures[s][mode].bytes += (bytes_written() - b0) / kRounds;
          }
        // The copy alone (the first one after the steps), and undo and redo of it.
        core.set_undo_wanted(true);
        for (auto [fig, op] : {std::pair{&take, 0}, {&undo, 1}, {&redo, 2}}) {
          const std::uint64_t b0 = bytes_written();
          const auto t0 = Clock::now();
          const bool ok = op == 0 ? core.snapshot("again") : op == 1 ? core.undo() : core.redo();
          if (!ok) std::fprintf(stderr, "nothing to undo or redo\n");
          (*fig)[mode].ms = ms_since(t0);
          (*fig)[mode].bytes = bytes_written() - b0;
        }
      }
      if (mode > 0) {
        for (int k = 0; k < 2; ++k) {
          const fs::path h = molwb::HistoryFile::path_of(session, k);
          if (mode == 2 && fs::exists(h)) file_bytes += fs::file_size(h);
          fs::remove_all(h);
        }
        fs::remove(session);
      }
    }
    auto line = [&](const char* kind, const char* name, const std::array<Figures, kModes>& f) {
      std::printf(
          "{\"held\": %zu, \"%s\": \"%s\", \"ms_memory_only\": %.3f, "
          "\"ms_session_file_history_in_memory\": %.3f, \"ms_history_in_file\": %.3f, "
          "\"history_bytes_written\": %llu}\n",
          held, kind, name, f[0].ms, f[1].ms, f[2].ms, static_cast<unsigned long long>(f[2].bytes));
    };
    for (std::size_t s = 0; s < steps.size(); ++s) line("step", steps[s].first, step_figures[s]);
    line("op", "copy before a step", take);
    line("op", "undo", undo);
    line("op", "redo", redo);
    std::printf("{\"held\": %zu, \"history_files_bytes\": %llu}\n", held,
                static_cast<unsigned long long>(file_bytes));
    std::fflush(stdout);
  }
  fs::remove_all(dir);
  return 0;
}
