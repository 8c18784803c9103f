// molwb: the resident host. `molwb run SCRIPT` plays a scripted session and writes
// its transcript to standard output.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "host/core/cif2cry.h"
#include "host/core/host_core.h"
#include "host/script/script_runner.h"
#include "host/web/serve.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: molwb run SCRIPT [--data DIR] [--memory BYTES] [--drives C=/;D=DIR] "
               "[--session FILE] [--verbose]\n"
               "       molwb serve [--port N] [--data DIR] [--memory BYTES] (the web page)\n"
               "       molwb cif2cry IN.cif OUT.CRY [--p1]\n");
}

std::string own_directory() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  return std::filesystem::path(buf).parent_path().string();
}

int run_script(int argc, char** argv) {
  std::string script;
  molwb::HostOptions opts;
  opts.data_dir = MOLWB_DATA_DIR;
  opts.module_dir = own_directory();
  bool verbose = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--verbose") {
      verbose = true;
    } else if ((a == "--data" || a == "--memory" || a == "--drives" || a == "--session") &&
               i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "--session") {
        opts.session_file = v;
      } else if (a == "--data") {
        opts.data_dir = v;
      } else if (a == "--drives") {
        opts.drives = v;
      } else {
        char* end = nullptr;
        unsigned long long n = std::strtoull(v.c_str(), &end, 10);
        if (*end != '\0' || n < 8192 || n > 0xFFFFF000ull) {
          std::fprintf(stderr, "molwb: --memory takes a byte count from 8192 to 4294963200\n");
          return 2;
        }
        opts.memory_bytes = static_cast<std::uint32_t>(n);
      }
    } else if (script.empty() && a[0] != '-') {
      script = a;
    } else {
      usage();
      return 2;
    }
  }
  if (script.empty()) {
    usage();
    return 2;
  }
  std::ifstream in(script);
  if (!in) {
    std::fprintf(stderr, "molwb: cannot open script %s\n", script.c_str());
    return 2;
  }
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);

  molwb::Transcript transcript(&std::cout);
  transcript.set_verbose(verbose);
  try {
    molwb::HostCore core(opts, transcript);
    molwb::ScriptRunner runner(core);
    return runner.run(lines);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "molwb: %s\n", e.what());
    return 2;
  }
}

// `molwb cif2cry IN.cif OUT.CRY [--p1]`: a crystal file for the crystal module.
int cif2cry(int argc, char** argv) {
  std::vector<std::string> files;
  bool p1 = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--p1") {
      p1 = true;
    } else if (!a.empty() && a[0] != '-') {
      files.push_back(a);
    } else {
      usage();
      return 2;
    }
  }
  if (files.size() != 2) {
    usage();
    return 2;
  }
  std::string error;
  if (!molwb::cif_to_cry(files[0], files[1], p1, error)) {
    std::fprintf(stderr, "molwb cif2cry: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "run") return run_script(argc, argv);
  if (argc >= 2 && std::string(argv[1]) == "cif2cry") return cif2cry(argc, argv);
  if (argc >= 2 && std::string(argv[1]) == "serve")
    return molwb::web::serve_main(argc - 1, argv + 1, own_directory());
  usage();
  return 2;
}
