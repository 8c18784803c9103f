// The command line of every subcommand: each lists its options under --help (the ones
// they share named alike), a faulty line exits with 2 and a message naming the option
// and what it takes, an option given twice takes its last value, and `run --config`
// reads the paths CONFIGURE SYSTEM kept.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/script_run.h"

namespace molwb::testing {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

struct Invocation {
  int status = -1;
  std::string out, err;
};

Invocation molwb(const std::string& args) {
  const fs::path dir = temp_dir("cli");
  const std::string cmd = "cd " + dir.string() + " && " + bin_dir() + "/molwb " + args + " > " +
                          (dir / "out").string() + " 2> " + (dir / "err").string();
  Invocation r;
  const int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  std::ifstream out(dir / "out"), err(dir / "err");
  r.out.assign(std::istreambuf_iterator<char>(out), {});
  r.err.assign(std::istreambuf_iterator<char>(err), {});
  fs::remove_all(dir);
  return r;
}

TEST(CommandLine, EverySubcommandListsItsOptionsUnderHelp) {
  const std::string host_options[] = {"--data",    "--memory", "--drives",
                                      "--session", "--config", "--verbose"};
  for (const char* sub : {"run", "serve"}) {
    SCOPED_TRACE(sub);
    const Invocation r = molwb(std::string(sub) + " --help");
    EXPECT_EQ(r.status, 0);
    for (const std::string& o : host_options) EXPECT_THAT(r.out, HasSubstr(o));
    EXPECT_THAT(r.out, HasSubstr("a byte count from 8192 to 4294963200"));
  }
  EXPECT_THAT(molwb("serve --help").out, HasSubstr("--port"));
  EXPECT_THAT(molwb("serve --help").out, HasSubstr("--pause-ms"));
  const Invocation cif = molwb("cif2cry --help");
  EXPECT_EQ(cif.status, 0);
  EXPECT_THAT(cif.out, HasSubstr("--p1"));
  EXPECT_THAT(molwb("--help").out, HasSubstr("cif2cry"));
}

TEST(CommandLine, AFaultyLineExitsWithTwoNamingTheOptionAndWhatItTakes) {
  struct Case {
    const char* args;
    const char* says;
  };
  const Case cases[] = {
      {"run s.mwb --memory 12", "--memory: takes a byte count from 8192 to 4294963200, not '12'"},
      {"run s.mwb --memory lots", "--memory: takes a byte count from 8192 to 4294963200"},
      {"serve --memory 4294967296", "--memory: takes a byte count from 8192 to 4294963200"},
      {"serve --port 70000", "--port: takes a port number from 0 (any free port) to 65535"},
      {"serve --pause-ms -5", "--pause-ms: takes milliseconds from 0 to 600000"},
      {"serve --data", "--data"},
      {"run s.mwb --bogus", "--bogus"},
      {"run s.mwb --port 80", "--port"},  // serve's own
      {"run", "SCRIPT is required"},
      {"cif2cry in.cif", "OUT.CRY is required"},
      {"", "A subcommand is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Invocation r = molwb(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr(c.says));
  }
}

// The build module reads the fragment path at its start and says when it is bad,
// which shows the path the host took.
TEST(CommandLine, RunReadsTheConfigurationFileAndTheLastOfAnOptionGivenTwice) {
  const fs::path dir = temp_dir("cli-config");
  write_file(dir / "first", "# molwb configuration (CONFIGURE SYSTEM)\nfragpath=/no/such/first\n");
  write_file(dir / "second", "fragpath=/no/such/second\nmolpath=/no/such/mols\n");
  struct Case {
    std::string args;
    const char* path;  // the fragment path molkit is given; null: the default
  };
  const Case cases[] = {
      {"--config " + (dir / "first").string(), "/no/such/first"},
      {"--config " + (dir / "first").string() + " --config " + (dir / "second").string(),
       "/no/such/second"},
      {"--config " + (dir / "none").string(), nullptr},  // a missing file changes nothing
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ScriptRun s = run_script("start molkit\nmenu -1\n", c.args);
    ASSERT_EQ(s.status, 0) << s.stderr_text;
    const std::string bad =
        c.path ? std::string("FRAGMENT FILE PATH ") + c.path + " IS BAD" : "FRAGMENT FILE PATH";
    bool said = false;
    for (const std::string& t : s.texts()) said = said || t.find(bad) != std::string::npos;
    EXPECT_EQ(said, c.path != nullptr);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace molwb::testing
