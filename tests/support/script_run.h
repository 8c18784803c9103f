// Runs `molwb run` on a script and reads its transcript, for the scripted tests (tests/scripted).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/files.h"

namespace molwb::testing {

using json = nlohmann::ordered_json;

// A run of `molwb run` on a script: its exit status, transcript and error output.
struct ScriptRun {
  int status = -1;            // exit status of molwb
  std::vector<json> records;  // the transcript, a record a line
  std::string stderr_text;

  // The records whose "ev" is ev, in order.
  std::vector<json> of(const std::string& ev) const {
    std::vector<json> out;
    for (const json& r : records)
      if (r.value("ev", "") == ev) out.push_back(r);
    return out;
  }
  // The texts that the modules wrote, in order.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const json& r : records)
      if (r.value("ev", "") == "text") out.push_back(r["text"].get<std::string>());
    return out;
  }
  // The report log as request 38 recorded it.
  std::vector<std::string> reports() const {
    std::vector<std::string> out;
    for (const json& r : records)
      if (r.value("ev", "") == "report") out.push_back(r["text"].get<std::string>());
    return out;
  }
};

// The last record whose "ev" is ev; null when there is none.
inline json last(const ScriptRun& s, const std::string& ev) {
  auto r = s.of(ev);
  return r.empty() ? json() : r.back();
}

// The first exit record of module; null when it did not end.
inline json exit_of(const ScriptRun& s, const std::string& module) {
  for (const json& r : s.of("exit"))
    if (r["module"] == module) return r;
  return json();
}

// How often the modules wrote text.
inline int count_text(const ScriptRun& s, const std::string& text) {
  auto t = s.texts();
  return static_cast<int>(std::count(t.begin(), t.end(), text));
}
inline bool has_text(const ScriptRun& s, const std::string& text) {
  return count_text(s, text) > 0;
}

inline std::string bin_dir() {
  return MOLWB_BIN_DIR;
}
inline std::string source_dir() {
  return MOLWB_SOURCE_DIR;
}

// Runs the script text with extra molwb arguments ("--memory 65536"), as a user's host
// does: only the modules may be started.
inline ScriptRun run_script_as_user(const std::string& script, const std::string& args = "") {
  std::filesystem::path dir = temp_dir("session");
  write_file(dir / "session.mwb", script);
  std::string cmd = bin_dir() + "/molwb run " + (dir / "session.mwb").string() + " " + args +
                    " > " + (dir / "out.jsonl").string() + " 2> " + (dir / "err.txt").string();
  ScriptRun s;
  int rc = std::system(cmd.c_str());
  s.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  std::ifstream out(dir / "out.jsonl");
  for (std::string line; std::getline(out, line);)
    if (!line.empty()) s.records.push_back(json::parse(line, nullptr, false));
  std::ifstream err(dir / "err.txt");
  s.stderr_text.assign(std::istreambuf_iterator<char>(err), {});
  std::filesystem::remove_all(dir);
  return s;
}

// Runs the script text with extra molwb arguments; the test modules may be started.
inline ScriptRun run_script(const std::string& script, const std::string& args = "") {
  return run_script_as_user(script, "--allow-test-modules " + args);
}

}  // namespace molwb::testing
