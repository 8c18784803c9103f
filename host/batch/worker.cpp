// The pool's worker: one resident process that runs the job script for one molecule
// after another on one host core, put back before each molecule to its state right
// after start (so that a molecule's results are those of a `molwb run` of the same
// script on it alone, without reading the tables again), with the modules as its
// children as usual. Files of the field are read in this process: the worker is the
// crash boundary the reader child would be, and a one-molecule read costs no process
// start. The pool kills the worker's whole process session past the time limit.
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <streambuf>

#include "host/batch/batch_options.h"
#include "host/batch/job_text.h"
#include "host/batch/linked_modules.h"
#include "host/core/files/bounded_read.h"
#include "host/core/host_core.h"
#include "host/core/modules/module_process.h"
#include "host/script/script_runner.h"
#include "lib/channel.h"

namespace molwb::batch {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Notes the time each transcript line is completed, so that a module's time is the
// span from its start record to its exit record.
class LineTimes : public std::streambuf {
 public:
  std::vector<Clock::time_point> times;

 protected:
  int overflow(int c) override {
    if (c == '\n') times.push_back(Clock::now());
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i)
      if (s[i] == '\n') times.push_back(Clock::now());
    return n;
  }
};

// Writes text over the file's bytes, then cuts what is left beyond it.
void write_in_place(const fs::path& file, const std::string& text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;  // the job's load tells of the missing file
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n =
        ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (::ftruncate(fd, static_cast<off_t>(done)) != 0) {
    // A record cut short is read as such by the job's load.
  }
  ::close(fd);
}

bool is_dump(const std::string& ev) {
  // A "menu" record is what a module showed, not a dump one can tell apart.
  return ev == "mol" || ev == "mols" || ev == "labels" || ev == "screen" || ev == "comm" ||
         ev == "profile" || ev == "view";
}

// The worker's host core, started once, and the transcript it records into, begun
// anew for each molecule.
struct Resident {
  LineTimes times;
  std::ostream timed{&times};
  Transcript transcript{&timed, true};
  std::unique_ptr<HostCore> core;
  std::string start_error;  // the core would not start: every molecule fails with it
};

json run_one(const json& task, const std::vector<std::string>& job, Resident& resident) {
  const auto t0 = Clock::now();
  const fs::path mol = task.at("mol").get<std::string>();
  const fs::path out = task.at("out").get<std::string>();
  std::error_code ec;
  fs::remove_all(out, ec);
  fs::create_directories(out, ec);
  // The record's folder holds it alone (a job may list it: the crystal module's menu).
  // It is made once and the record written over in place: making and removing a
  // folder, or truncating a file, for every molecule costs more than the molecule's
  // own work on a disk that discards the blocks freed.
  fs::create_directories(mol.parent_path(), ec);
  for (const fs::directory_entry& e : fs::directory_iterator(mol.parent_path(), ec))
    if (e.path().filename() != mol.filename()) fs::remove_all(e.path(), ec);
  write_in_place(mol, task.at("text").get_ref<const std::string&>());
  json result{{"index", task.at("index")}};
  LineTimes& times = resident.times;
  Transcript& transcript = resident.transcript;
  times.times.clear();
  transcript = Transcript(&resident.timed, true);
  int exit_status = 2;
  std::string error = resident.start_error;
  if (resident.core) {
    try {
      if (!resident.core->back_to_start_point())
        throw std::runtime_error("the worker's host core cannot be put back to its start");
      ScriptRunner runner(*resident.core);
      exit_status = runner.run(fill_in(job, mol.string(), out.string()));
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  const std::vector<json>& recs = transcript.kept();
  json modules = json::array(), dumps = json::array(), saved = json::array();
  json module_ms = json::object();
  std::string status = exit_status == 0 && error.empty() ? "ok" : "failed";
  Clock::time_point started{};
  for (std::size_t i = 0; i < recs.size(); ++i) {
    const json& r = recs[i];
    const std::string ev = r.value("ev", "");
    const Clock::time_point at = i < times.times.size() ? times.times[i] : Clock::now();
    if (ev == "start") started = at;
    if (ev == "exit") {
      modules.push_back(r);
      const std::string name = r.value("module", "");
      const double ms = std::chrono::duration<double, std::milli>(at - started).count();
      module_ms[name] = module_ms.value(name, 0.0) + ms;
      if (r.contains("signal")) {
        status = "crashed";
        if (error.empty()) error = name + " ended by signal " + r["signal"].dump();
      } else if (r.value("status", 0) != 0 && status == "ok") {
        status = "failed";
        error = name + " exited with status " + r["status"].dump();
      }
    }
    if (is_dump(ev)) dumps.push_back(r);
    if (ev == "save" && !r.contains("error")) saved.push_back(r.value("file", ""));
    if (ev == "load" && r.contains("error") && status == "ok") {
      status = "failed";
      error = r["error"].get<std::string>();
    }
    if (ev == "error" && error.empty()) error = r.value("message", "");
    // The force field's last word: "MMFF94: 12 STEPS, ENERGY 23.4567 KCAL/MOL".
    if (ev == "text" || ev == "report") {
      const std::string text = r.value("text", "");
      const std::size_t word = text.find("ENERGY ");
      if (word != std::string::npos) {
        char* end = nullptr;
        const double e = std::strtod(text.c_str() + word + 7, &end);
        if (end != text.c_str() + word + 7) result["energy"] = e;
      }
    }
  }
  if (status != "ok" && error.empty()) error = "the script did not run to its end";
  json tail = json::array();
  for (std::size_t i = recs.size() > 12 ? recs.size() - 12 : 0; i < recs.size(); ++i)
    tail.push_back(recs[i]);
  result["status"] = status;
  result["exit"] = exit_status;
  result["modules"] = modules;
  if (!error.empty()) result["error"] = error;
  result["dumps"] = dumps;
  result["saved"] = saved;
  result["module_ms"] = module_ms;
  result["ms"] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  result["tail"] = tail;
  if (fs::is_empty(out, ec)) fs::remove(out, ec);
  return result;
}

}  // namespace

int worker_main(const std::string& job_file, const HostOptions& options, int spin_us,
                bool module_processes) {
  HostOptions host = options;
  if (!module_processes) host.linked_modules = linked_modules();
  // A pool killed outright takes its workers along (they run in sessions of their own,
  // out of reach of the terminal's signals); the host's handler ends the module.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() == 1) return 1;
  read_molecules_with("");
  // The pool runs a worker a core: a wait for the module's next request that spins
  // would take the core the module computes on.
  channel::set_spin_time(std::chrono::microseconds(spin_us));
  std::vector<std::string> job;
  if (!read_job(job_file, job)) {
    std::fprintf(stderr, "molwb batch-worker: cannot read %s\n", job_file.c_str());
    return 2;
  }
  FILE* results = fdopen(3, "w");
  if (!results) return 2;
  Resident resident;
  try {
    resident.core = std::make_unique<HostCore>(host, resident.transcript);
    resident.core->take_start_point();
  } catch (const std::exception& e) {
    resident.core.reset();
    resident.start_error = e.what();
  }
  for (std::string line; std::getline(std::cin, line);) {
    const json task = json::parse(line, nullptr, false);
    if (task.is_discarded() || !task.is_object()) continue;
    json result = run_one(task, job, resident);
    // A module left waiting inside this process: the next molecule gets a new worker.
    const bool ends = ModuleProcess::linked_module_abandoned();
    if (ends) result["worker_ends"] = true;
    std::fprintf(results, "%s\n", result.dump().c_str());
    std::fflush(results);
    if (ends) break;
  }
  return 0;
}

}  // namespace molwb::batch
