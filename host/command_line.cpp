// The subcommands and their options (see command_line.h), with CLI11.
#include "host/command_line.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdint>

#include "host/core/files/bounded_read.h"

namespace molwb {

namespace {

// A whole number from lo to hi; the fault says what the option takes, and what it got.
CLI::Validator whole_number(long long lo, long long hi, const std::string& what) {
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        long long n = 0;
        const char* end = text.data() + text.size();
        auto [p, ec] = std::from_chars(text.data(), end, n);
        if (ec == std::errc() && p == end && n >= lo && n <= hi) return {};
        return "takes " + what + ", not '" + text + "'";
      },
      what);
}

// The options of every subcommand that runs a host.
void add_host_options(CLI::App& cmd, HostOptions& host, std::string& config_file, bool& verbose,
                      std::uint64_t& memory) {
  cmd.add_option("--data", host.data_dir, "the data folder: tables, menus, help, fragments")
      ->type_name("DIR")
      ->capture_default_str();
  cmd.add_option("--memory", memory, "host memory in bytes (a new session; default 33554432)")
      ->type_name("BYTES")
      ->check(whole_number(8192, 0xFFFFF000, "a byte count from 8192 to 4294963200"));
  cmd.add_option("--drives", host.drives, "the modules' DOS drive letters (C=/;D=DIR)")
      ->type_name("C=/;D=DIR");
  cmd.add_option("--session", host.session_file, "keep host memory in FILE across runs")
      ->type_name("FILE");
  cmd.add_option("--config", config_file, "the file CONFIGURE SYSTEM keeps its paths in")
      ->type_name("FILE")
      ->capture_default_str();
  cmd.add_flag("--verbose", verbose, "record every request in the transcript");
  cmd.add_flag("--allow-test-modules", host.allow_test_modules,
               "let the test modules of the build be started (for the tests)");
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv, const std::string& module_dir) {
  CommandLine cl;
  CLI::App app{"molwb: the resident host of the molecular-modelling workbench", "molwb"};
  app.require_subcommand(1);
  app.fallthrough(false);
  // An option given twice takes its last value, so that a caller may override a default
  // it passed before.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  std::uint64_t run_memory = cl.run.host.memory_bytes, serve_memory = run_memory;
  cl.run.host.data_dir = cl.serve.web.host.data_dir = MOLWB_DATA_DIR;
  cl.run.host.module_dir = cl.serve.web.host.module_dir = module_dir;
  cl.serve.web.config_file = web::default_config_file();

  CLI::App* run = app.add_subcommand("run", "play a scripted session; its transcript to stdout");
  run->add_option("SCRIPT", cl.run.script, "the script, a user action a line")
      ->type_name("FILE")
      ->required();
  add_host_options(*run, cl.run.host, cl.run.config_file, cl.run.verbose, run_memory);

  CLI::App* serve = app.add_subcommand("serve", "serve the web page on 127.0.0.1");
  serve->add_option("--port", cl.serve.port, "the port to listen on")
      ->type_name("N")
      ->check(whole_number(0, 65535, "a port number from 0 (any free port) to 65535"));
  add_host_options(*serve, cl.serve.web.host, cl.serve.web.config_file, cl.serve.web.verbose,
                   serve_memory);
  serve
      ->add_option("--state-dir", cl.serve.state_dir,
                   "keep the session, its token, uploads and cells in DIR across restarts "
                   "(make run: $XDG_STATE_HOME/molwb)")
      ->type_name("DIR");
  serve->add_option("--groupdir", cl.serve.web.group_dir, "the folder modules start in")
      ->type_name("DIR");
  serve
      ->add_option("--molpath", cl.serve.web.mol_path,
                   "the molecule path, over the one CONFIGURE SYSTEM kept")
      ->type_name("DIR");
  serve->add_option("--pause-ms", cl.serve.web.pause_ms, "how long a pause waits for CONTINUE")
      ->type_name("N")
      ->capture_default_str()
      ->check(whole_number(0, 600000, "milliseconds from 0 to 600000"));

  CLI::App* cif = app.add_subcommand("cif2cry", "a crystal file for the crystal module");
  cif->add_option("IN.cif", cl.cif2cry.cif, "the CIF file")->type_name("FILE")->required();
  cif->add_option("OUT.CRY", cl.cif2cry.cry, "the crystal file written")
      ->type_name("FILE")
      ->required();
  cif->add_flag("--p1", cl.cif2cry.p1,
                "expand the sites by the symmetry operations into the whole cell (P1)");

  // The host's own reader child (see bounded_read.h), not for users: it reads the file
  // and ends here, before any host is set up.
  std::string reader_format, reader_file;
  CLI::App* reader = app.add_subcommand(kReaderCommand, "")->group("");
  reader->add_option("FORMAT", reader_format)->required();
  reader->add_option("FILE", reader_file)->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    cl.exit_status = app.exit(e);
    // A faulty line exits with 2, as the host's other usage faults do.
    if (cl.exit_status != 0) cl.exit_status = 2;
    return cl;
  }
  cl.run.host.memory_bytes = static_cast<std::uint32_t>(run_memory);
  cl.serve.web.host.memory_bytes = static_cast<std::uint32_t>(serve_memory);
  if (reader->parsed()) _exit(reader_child_main(reader_format, reader_file));
  // A host reads molecule files of the field in children of its own executable.
  read_molecules_with("/proc/self/exe");
  if (run->parsed()) cl.command = CommandLine::Command::Run;
  if (serve->parsed()) cl.command = CommandLine::Command::Serve;
  if (cif->parsed()) cl.command = CommandLine::Command::Cif2Cry;
  return cl;
}

}  // namespace molwb
