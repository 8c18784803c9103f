// `molwb batch` end to end: its results against a serial `molwb run` of the same job on
// each molecule, the molecules that crash, hang or cannot be read, and a job killed
// outright (a worker, then the whole job) that --resume finishes with every molecule
// exactly once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "support/script_run.h"

extern char** environ;

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> sdf_records(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string rec;
  for (std::string line; std::getline(in, line);) {
    rec += line + "\n";
    if (line.rfind("$$$$", 0) == 0) {
      out.push_back(rec);
      rec.clear();
    }
  }
  return out;
}

// The record with its title line replaced.
std::string retitled(const std::string& rec, const std::string& title) {
  return title + rec.substr(rec.find('\n'));
}

// The reference library: 22 chiral molecules with 3D coordinates and hydrogens.
std::vector<std::string> reference_records() {
  const fs::path sdf = fs::path(MOLWB_SHARED_DATA_DIR) / "cip" / "molecules.sdf";
  if (!fs::is_regular_file(sdf)) return {};
  return sdf_records(read_file(sdf));
}

int run(const std::string& command) {
  const int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string batch_command(const std::string& args) {
  return bin_dir() + "/molwb batch " + args;
}

std::vector<json> read_lines(const fs::path& file) {
  std::vector<json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(json::parse(line, nullptr, false));
  return out;
}

// An SDF file with its writer's stamp (program and time, line 2 of each record) cut, as
// two saves a minute apart differ there and nowhere else.
std::string without_stamps(const std::string& text) {
  std::string out;
  int line_of_record = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    ++line_of_record;
    if (line_of_record == 2 && line.size() >= 20) line = line.substr(0, 2) + line.substr(20);
    out += line + "\n";
    if (line.rfind("$$$$", 0) == 0) line_of_record = 0;
  }
  return out;
}

json labels_of(const std::vector<json>& records) {
  json out = json::array();
  for (const json& r : records)
    if (r.value("ev", "") == "labels") out.push_back(r);
  return out;
}

TEST(Batch, ResultsEqualASerialRunOfEachMolecule) {
  const std::vector<std::string> records = reference_records();
  ASSERT_FALSE(records.empty()) << "no reference library in " << MOLWB_SHARED_DATA_DIR;
  const fs::path dir = temp_dir("batch-serial");
  std::string lib;
  for (const std::string& r : records) lib += r;
  write_file(dir / "library.sdf", lib);
  const std::string job = source_dir() + "/data/jobs/chirality.mwb";
  ASSERT_EQ(run(batch_command(job + " " + (dir / "library.sdf").string() + " --out " +
                              (dir / "res").string() + " -j 3 2> " + (dir / "err.txt").string())),
            0)
      << read_file(dir / "err.txt");
  const std::vector<json> results = read_lines(dir / "res" / "results.jsonl");
  ASSERT_EQ(results.size(), records.size());

  const std::string job_text = read_file(job);
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i + 1));
    EXPECT_EQ(results[i]["index"], i);
    EXPECT_EQ(results[i]["status"], "ok") << results[i].dump();
    // The same job played alone on the record, from a file of the same name.
    const fs::path one = dir / "serial" / std::to_string(i);
    fs::create_directories(one / "out");
    write_file(one / "library.sdf", records[i]);
    std::string script = job_text;
    for (auto [var, value] :
         {std::pair<std::string, std::string>{"$MOL", (one / "library.sdf").string()},
          {"$OUT", (one / "out").string()}})
      for (std::size_t p; (p = script.find(var)) != std::string::npos;)
        script.replace(p, var.size(), value);
    const ScriptRun s = run_script_as_user(script);
    ASSERT_EQ(s.status, 0) << s.stderr_text;
    EXPECT_EQ(labels_of(s.records), labels_of(results[i]["dumps"].get<std::vector<json>>()));
    const json labels = labels_of(s.records);
    ASSERT_EQ(labels.size(), 1u);
    const fs::path saved = dir / "res" / "mols" / std::to_string(i) / "mol.sdf";
    EXPECT_EQ(results[i]["saved"], json::array({saved.string()}));
    EXPECT_EQ(without_stamps(read_file(saved)), without_stamps(read_file(one / "out" / "mol.sdf")));
  }

  // One SDF in input order, its R/S labels an SD field that RDKit reads.
  const fs::path py = dir / "read.py";
  write_file(py,
             "import json, sys\n"
             "from rdkit import Chem\n"
             "out = []\n"
             "for m in Chem.SDMolSupplier(sys.argv[1], removeHs=False):\n"
             "    out.append([m.GetProp('_Name'), m.GetProp('molwb.source'),\n"
             "                m.GetProp('molwb.cip_labels'), m.GetNumAtoms()])\n"
             "print(json.dumps(out))\n");
  ASSERT_EQ(run("/usr/bin/python3 " + py.string() + " " + (dir / "res" / "results.sdf").string() +
                " > " + (dir / "rdkit.json").string() + " 2> " + (dir / "rdkit.err").string()),
            0)
      << "RDKit (Debian's python3-rdkit) cannot read the SDF: " << read_file(dir / "rdkit.err");
  const json read_back = json::parse(read_file(dir / "rdkit.json"));
  ASSERT_EQ(read_back.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(read_back[i][0], results[i]["name"]);
    EXPECT_EQ(read_back[i][1], "library.sdf:" + std::to_string(i + 1));
    std::string expected;
    const json dumped = labels_of(results[i]["dumps"].get<std::vector<json>>());
    for (const json& l : dumped[0]["labels"]) {
      const std::string t = l["text"];
      if (t == "R" || t == "S" || t == "r" || t == "s")
        expected +=
            (expected.empty() ? "" : " ") + std::to_string(l["point"].get<int>() + 1) + ":" + t;
    }
    EXPECT_EQ(read_back[i][2], expected.empty() ? "none" : expected);
  }
  // And the host's own reader (Open Babel's) loads every record back.
  const ScriptRun back =
      run_script_as_user("load " + (dir / "res" / "results.sdf").string() + "\ndump mols\n");
  ASSERT_EQ(back.status, 0);
  EXPECT_EQ(last(back, "mols")["mols"].size(), records.size());

  const json summary = json::parse(read_file(dir / "res" / "summary.json"));
  EXPECT_EQ(summary["molecules"], records.size());
  EXPECT_EQ(summary["by_status"]["ok"], records.size());
  EXPECT_GT(summary["module_ms"]["chiral"].get<double>(), 0);
  fs::remove_all(dir);
}

TEST(Batch, ACrashAHangAndAnUnreadableRecordCostOnlyThemselves) {
  const std::vector<std::string> records = reference_records();
  ASSERT_GE(records.size(), 8u) << "no reference library in " << MOLWB_SHARED_DATA_DIR;
  const fs::path dir = temp_dir("batch-faults");
  // Records 2, 4 and 6 misbehave: a crash, a hang, a counts line of atoms that are not there.
  std::string lib;
  for (int i = 0; i < 8; ++i) {
    if (i == 2)
      lib += retitled(records[static_cast<std::size_t>(i)], "CRASH");
    else if (i == 4)
      lib += retitled(records[static_cast<std::size_t>(i)], "HANG");
    else if (i == 6)
      lib +=
          "BROKEN\n  molwb\n\n  5  4  0  0  0  0  0  0  0  0999 V2000\n    0.0 C\nM  END\n$$$$\n";
    else
      lib += records[static_cast<std::size_t>(i)];
  }
  write_file(dir / "lib.sdf", lib);
  write_file(dir / "job.mwb", "load $MOL\nstart batchmod\ntype 0\nsave #1 $OUT/mol.sdf\n");
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(run(batch_command((dir / "job.mwb").string() + " " + (dir / "lib.sdf").string() +
                              " --out " + (dir / "res").string() +
                              " -j 2 --timeout 2 --allow-test-modules --progress json 2> " +
                              (dir / "err.txt").string())),
            0)
      << read_file(dir / "err.txt");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  const std::vector<json> results = read_lines(dir / "res" / "results.jsonl");
  ASSERT_EQ(results.size(), 8u);
  std::map<std::string, int> by_status;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const std::string status = results[i]["status"];
    ++by_status[status];
    const std::string want = i == 2 ? "crashed" : i == 4 ? "timeout" : i == 6 ? "failed" : "ok";
    EXPECT_EQ(status, want) << results[i].dump();
    if (want == "ok") {
      EXPECT_TRUE(fs::is_regular_file(dir / "res" / "mols" / std::to_string(i) / "mol.sdf"));
      continue;
    }
    // Each failure is kept with its record, and its job plays again with `molwb run`.
    const fs::path failed = dir / "res" / "failed" / std::to_string(i);
    ASSERT_TRUE(fs::is_regular_file(failed / "job.mwb")) << i;
    EXPECT_EQ(read_file(failed / "lib.sdf"), sdf_records(lib)[i]);
    const json error = json::parse(read_file(failed / "error.json"));
    EXPECT_EQ(error["status"], want);
    EXPECT_FALSE(error["error"].get<std::string>().empty());
  }
  // Each record once in the journal: those handed to a worker behind the crash and the
  // hang went to the next worker, neither lost nor done twice.
  std::map<std::int64_t, int> journaled;
  for (const json& line : read_lines(dir / "res" / "journal.jsonl"))
    ++journaled[line["index"].get<std::int64_t>()];
  EXPECT_EQ(journaled.size(), 8u);
  for (const auto& [index, times] : journaled) EXPECT_EQ(times, 1) << "record " << index;
  EXPECT_EQ(results[2]["modules"][0]["signal"], SIGABRT) << results[2].dump();
  EXPECT_NE(results[6]["error"].get<std::string>().find("LIB.SDF"), std::string::npos)
      << results[6].dump();
  // The unreadable record fails alike when its kept job is played again.
  const fs::path again = dir / "res" / "failed" / "6" / "job.mwb";
  const ScriptRun replay = run_script(read_file(again));
  ASSERT_FALSE(replay.of("load").empty());
  EXPECT_TRUE(replay.of("load")[0].contains("error"));
  // The crash plays again too: the module ends by the same signal.
  const ScriptRun crash = run_script(read_file(dir / "res" / "failed" / "2" / "job.mwb"));
  EXPECT_EQ(exit_of(crash, "batchmod")["signal"], SIGABRT);

  const json summary = json::parse(read_file(dir / "res" / "summary.json"));
  EXPECT_EQ(summary["by_status"], json({{"ok", 5}, {"crashed", 1}, {"timeout", 1}, {"failed", 1}}));
  // Progress as JSON lines, the last one the whole count.
  std::vector<json> progress;
  std::istringstream err(read_file(dir / "err.txt"));
  for (std::string line; std::getline(err, line);)
    progress.push_back(json::parse(line, nullptr, false));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back()["done"], 8);
  EXPECT_EQ(progress.back()["total"], 8);
  fs::remove_all(dir);
}

pid_t spawn_batch(const std::vector<std::string>& args, const fs::path& err) {
  std::vector<std::string> a{bin_dir() + "/molwb", "batch"};
  a.insert(a.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::size_t lines_in(const fs::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

bool wait_for_lines(const fs::path& file, std::size_t n) {
  for (int i = 0; i < 600; ++i) {
    if (lines_in(file) >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The processes whose parent is pid.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == pid) out.push_back(std::stoi(name));
  }
  return out;
}

// Ended: no such process, or one that has ended and waits to be reaped.
bool gone(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const std::size_t close = stat.rfind(')');
    if (!in || close == std::string::npos || stat[close + 2] == 'Z' || stat[close + 2] == 'X')
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(Batch, KilledWorkerAndKilledJobThenResumeDoEveryMoleculeOnce) {
  const std::vector<std::string> records = reference_records();
  ASSERT_FALSE(records.empty()) << "no reference library in " << MOLWB_SHARED_DATA_DIR;
  const fs::path dir = temp_dir("batch-resume");
  constexpr int kMolecules = 48;
  std::string lib;
  for (int i = 0; i < kMolecules; ++i)
    lib += retitled(records[static_cast<std::size_t>(i) % records.size()], "M" + std::to_string(i));
  write_file(dir / "lib.sdf", lib);
  // Each molecule takes a tenth of a second, so that the kills find work in hand.
  write_file(dir / "job.mwb", "load $MOL\nstart batchmod\ntype 100\nsave #1 $OUT/mol.sdf\n");
  const std::vector<std::string> args{(dir / "job.mwb").string(),
                                      (dir / "lib.sdf").string(),
                                      "--out",
                                      (dir / "res").string(),
                                      "-j",
                                      "3",
                                      "--allow-test-modules",
                                      "--progress",
                                      "json"};
  const fs::path journal = dir / "res" / "journal.jsonl";
  const pid_t job = spawn_batch(args, dir / "err1.txt");
  ASSERT_GT(job, 0);
  ASSERT_TRUE(wait_for_lines(journal, 6));
  const std::vector<pid_t> workers = children_of(job);
  ASSERT_EQ(workers.size(), 3u);
  kill(workers[1], SIGKILL);
  ASSERT_TRUE(wait_for_lines(journal, 18));
  kill(job, SIGKILL);
  int status = 0;
  waitpid(job, &status, 0);
  // The workers go with the job (and their modules with them).
  for (int i = 0; i < 100 && !children_of(job).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (pid_t w : workers) EXPECT_TRUE(gone(w)) << "worker " << w << " outlived its job";
  const std::size_t done_before = lines_in(journal);
  ASSERT_LT(done_before, static_cast<std::size_t>(kMolecules));

  // Without --resume the folder is refused; with it, only what is not done is done.
  EXPECT_EQ(
      run(batch_command((dir / "job.mwb").string() + " " + (dir / "lib.sdf").string() + " --out " +
                        (dir / "res").string() + " --allow-test-modules 2> /dev/null")),
      2);
  std::string resume;
  for (const std::string& a : args) resume += " " + a;
  ASSERT_EQ(run(batch_command(resume + " --resume 2> " + (dir / "err2.txt").string())), 0)
      << read_file(dir / "err2.txt");
  const std::vector<json> progress_lines = [&] {
    std::vector<json> v;
    std::istringstream in(read_file(dir / "err2.txt"));
    for (std::string l; std::getline(in, l);) v.push_back(json::parse(l, nullptr, false));
    return v;
  }();
  ASSERT_FALSE(progress_lines.empty());
  EXPECT_EQ(progress_lines.back()["total"], kMolecules - static_cast<int>(done_before));

  const std::vector<json> results = read_lines(dir / "res" / "results.jsonl");
  ASSERT_EQ(results.size(), static_cast<std::size_t>(kMolecules));
  int crashed = 0;
  for (int i = 0; i < kMolecules; ++i) {
    EXPECT_EQ(results[static_cast<std::size_t>(i)]["index"], i);
    EXPECT_EQ(results[static_cast<std::size_t>(i)]["name"], "M" + std::to_string(i));
    const std::string s = results[static_cast<std::size_t>(i)]["status"];
    if (s == "crashed") {
      ++crashed;
      EXPECT_EQ(results[static_cast<std::size_t>(i)]["signal"], SIGKILL);
    } else {
      EXPECT_EQ(s, "ok");
    }
  }
  EXPECT_LE(crashed, 1);  // the molecule the killed worker had in hand, if any
  // The SDF holds each molecule that was saved, once, in input order.
  std::vector<std::string> titles;
  for (const std::string& r : sdf_records(read_file(dir / "res" / "results.sdf")))
    titles.push_back(r.substr(0, r.find('\n')));
  std::vector<std::string> want;
  for (const json& r : results)
    if (r["status"] == "ok") want.push_back(r["name"]);
  EXPECT_EQ(titles, want);
  fs::remove_all(dir);
}

// Ctrl+C (SIGINT to the job, as the terminal sends it) lets the molecules in hand
// finish, keeps every one of them, and --resume does the rest.
TEST(Batch, InterruptStopsAfterTheMoleculesInHand) {
  const std::vector<std::string> records = reference_records();
  ASSERT_FALSE(records.empty()) << "no reference library in " << MOLWB_SHARED_DATA_DIR;
  const fs::path dir = temp_dir("batch-interrupt");
  constexpr int kMolecules = 30;
  std::string lib;
  for (int i = 0; i < kMolecules; ++i)
    lib += retitled(records[static_cast<std::size_t>(i) % records.size()], "M" + std::to_string(i));
  write_file(dir / "lib.sdf", lib);
  write_file(dir / "job.mwb", "load $MOL\nstart batchmod\ntype 150\nsave #1 $OUT/mol.sdf\n");
  const std::vector<std::string> args{(dir / "job.mwb").string(),
                                      (dir / "lib.sdf").string(),
                                      "--out",
                                      (dir / "res").string(),
                                      "-j",
                                      "2",
                                      "--allow-test-modules"};
  const pid_t job = spawn_batch(args, dir / "err.txt");
  ASSERT_TRUE(wait_for_lines(dir / "res" / "journal.jsonl", 4));
  kill(job, SIGINT);
  int status = 0;
  waitpid(job, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  // The molecules in hand were finished, not cut: every line is a molecule done whole.
  const std::vector<json> done = read_lines(dir / "res" / "journal.jsonl");
  ASSERT_LT(done.size(), static_cast<std::size_t>(kMolecules));
  for (const json& r : done) EXPECT_EQ(r["status"], "ok") << r.dump();
  std::string resume;
  for (const std::string& a : args) resume += " " + a;
  ASSERT_EQ(run(batch_command(resume + " --resume 2> /dev/null")), 0);
  const std::vector<json> results = read_lines(dir / "res" / "results.jsonl");
  ASSERT_EQ(results.size(), static_cast<std::size_t>(kMolecules));
  for (int i = 0; i < kMolecules; ++i) {
    EXPECT_EQ(results[static_cast<std::size_t>(i)]["index"], i);
    EXPECT_EQ(results[static_cast<std::size_t>(i)]["status"], "ok");
  }
  fs::remove_all(dir);
}

// Every job of data/jobs over inputs of its kind, as it stands: each molecule done, and
// what it is for in the results (labels, energies, hydrogens, crystals, conversions).
TEST(Batch, TheReadyJobsRunAsTheyStand) {
  const std::vector<std::string> records = reference_records();
  ASSERT_GE(records.size(), 3u) << "no reference library in " << MOLWB_SHARED_DATA_DIR;
  const fs::path dir = temp_dir("batch-jobs");
  write_file(dir / "three.sdf", records[0] + records[1] + records[2]);
  fs::create_directories(dir / "fragments");
  for (const char* f : {"BENZENE.FRG", "CYCLOHEX.FRG"})
    fs::copy_file(source_dir() + "/data/fragments/" + f, dir / "fragments" / f);
  const std::string crystals = source_dir() + "/data/crystals";
  struct Case {
    std::string job, input;
    std::size_t molecules;
  } cases[] = {{"chirality", (dir / "three.sdf").string(), 3},
               {"optimise", (dir / "three.sdf").string(), 3},
               {"convert", (dir / "three.sdf").string(), 3},
               {"hydrogens", (dir / "fragments").string(), 2},
               {"crystals", crystals, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    const fs::path out = dir / ("res-" + c.job);
    ASSERT_EQ(run(batch_command(source_dir() + "/data/jobs/" + c.job + ".mwb " + c.input +
                                " --out " + out.string() + " -j 2 2> /dev/null")),
              0);
    const std::vector<json> results = read_lines(out / "results.jsonl");
    ASSERT_EQ(results.size(), c.molecules);
    for (const json& r : results) EXPECT_EQ(r["status"], "ok") << r.dump();
    const std::vector<std::string> saved = sdf_records(read_file(out / "results.sdf"));
    ASSERT_EQ(saved.size(), c.molecules);
    if (c.job == "optimise") {
      for (std::size_t i = 0; i < saved.size(); ++i) {
        EXPECT_NE(saved[i].find("> <molwb.energy_kcal_mol>"), std::string::npos);
        EXPECT_TRUE(results[i].contains("energy"));
      }
    }
    if (c.job == "hydrogens") {
      // Benzene's and cyclohexane's unfilled valences become hydrogens: C6H6, C6H12.
      EXPECT_EQ(results[0]["dumps"][0]["mols"][0]["natoms"], 12);
      EXPECT_EQ(results[1]["dumps"][0]["mols"][0]["natoms"], 18);
    }
    if (c.job == "crystals") {
      EXPECT_EQ(results[2]["name"], "HALITE");
      EXPECT_EQ(results[2]["dumps"][0]["mols"][0]["nbonds"], 12);
    }
  }
  fs::remove_all(dir);
}

// The records of a ready job's input, each under the name a worker gives its file: an
// SDF file's records, or a folder's files one each.
std::vector<std::pair<std::string, std::string>> records_of(const fs::path& input) {
  std::vector<std::pair<std::string, std::string>> out;
  if (fs::is_directory(input)) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::directory_iterator(input))
      if (e.path().extension() != ".md") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) out.emplace_back(f.filename().string(), read_file(f));
  } else {
    for (const std::string& r : sdf_records(read_file(input)))
      out.emplace_back(input.filename().string(), r);
  }
  return out;
}

// A job played by `molwb run` on one record alone, as a fresh host plays it: what it
// dumped and the texts of the files it saved (stamps cut), by file name.
struct AloneRun {
  std::vector<json> dumps;
  std::map<std::string, std::string> saved;
  json exits = json::array();
};

AloneRun run_alone(const std::string& job_text, const fs::path& dir, const std::string& name,
                   const std::string& record) {
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "out");
  write_file(dir / "in" / name, record);
  std::string script = job_text;
  for (auto [var, value] : {std::pair<std::string, std::string>{"$MOLDIR", (dir / "in").string()},
                            {"$MOL", (dir / "in" / name).string()},
                            {"$OUT", (dir / "out").string()}})
    for (std::size_t p; (p = script.find(var)) != std::string::npos;)
      script.replace(p, var.size(), value);
  const ScriptRun s = run_script_as_user(script);
  AloneRun a;
  for (const json& r : s.records) {
    const std::string ev = r.value("ev", "");
    if (ev == "mol" || ev == "mols" || ev == "labels" || ev == "screen" || ev == "comm")
      a.dumps.push_back(r);
    if (ev == "exit") a.exits.push_back(r);
  }
  for (const fs::directory_entry& e : fs::directory_iterator(dir / "out"))
    a.saved[e.path().filename().string()] = without_stamps(read_file(e.path()));
  return a;
}

// One worker does every molecule of each ready job, one after another, on the same host
// core put back between them (and, for the chirality module, inside itself): each
// molecule's dumps, module exits and saved files are those of a fresh `molwb run` on it.
TEST(Batch, OneWorkerGivesEachMoleculeWhatAFreshRunGives) {
  const std::vector<std::string> records = reference_records();
  ASSERT_GE(records.size(), 4u) << "no reference library in " << MOLWB_SHARED_DATA_DIR;
  const fs::path dir = temp_dir("batch-fresh");
  write_file(dir / "four.sdf", records[0] + records[1] + records[2] + records[3]);
  fs::create_directories(dir / "fragments");
  for (const char* f : {"BENZENE.FRG", "CYCLOHEX.FRG"})
    fs::copy_file(source_dir() + "/data/fragments/" + f, dir / "fragments" / f);
  // A job that leaves the chirality module waiting, which is then ended (a module killed:
  // crashed): the worker that ran it inside itself cannot go on, and ends after each
  // molecule for a new one to take the next.
  write_file(dir / "left.mwb", "load $MOL\nstart chiral\ndump labels #1\n");
  struct Case {
    std::string job;
    fs::path input;
    std::string status;
  } cases[] = {{source_dir() + "/data/jobs/chirality.mwb", dir / "four.sdf", "ok"},
               {source_dir() + "/data/jobs/optimise.mwb", dir / "four.sdf", "ok"},
               {source_dir() + "/data/jobs/convert.mwb", dir / "four.sdf", "ok"},
               {source_dir() + "/data/jobs/hydrogens.mwb", dir / "fragments", "ok"},
               {source_dir() + "/data/jobs/crystals.mwb", source_dir() + "/data/crystals", "ok"},
               {(dir / "left.mwb").string(), dir / "four.sdf", "crashed"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    const fs::path out = dir / ("res-" + std::to_string(n++));
    ASSERT_EQ(run(batch_command(c.job + " " + c.input.string() + " --out " + out.string() +
                                " -j 1 2> " + out.string() + ".err")),
              0)
        << read_file(out.string() + ".err");
    const std::vector<json> results = read_lines(out / "results.jsonl");
    const auto inputs = records_of(c.input);
    ASSERT_EQ(results.size(), inputs.size());
    const std::string job_text = read_file(c.job);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      SCOPED_TRACE("record " + std::to_string(i + 1));
      EXPECT_EQ(results[i]["status"], c.status) << results[i].dump();
      const AloneRun alone = run_alone(job_text, out.string() + "-alone/" + std::to_string(i),
                                       inputs[i].first, inputs[i].second);
      EXPECT_EQ(results[i]["dumps"], json(alone.dumps));
      EXPECT_EQ(results[i]["modules"], alone.exits);
      std::map<std::string, std::string> saved;
      for (const json& f : results[i]["saved"]) {
        const fs::path file = f.get<std::string>();
        saved[file.filename().string()] = without_stamps(read_file(file));
      }
      EXPECT_EQ(saved, alone.saved);
    }
  }
  fs::remove_all(dir);
}

TEST(Batch, FaultyCommandLinesAreRefused) {
  const fs::path dir = temp_dir("batch-cli");
  write_file(dir / "job.mwb", "load $MOL\n");
  write_file(dir / "a.txt", "x\n");
  const std::string job = (dir / "job.mwb").string(), out = " --out " + (dir / "res").string();
  for (const std::string& args :
       {job + out, job + " " + (dir / "nothing.sdf").string() + out,
        job + " " + (dir / "a.txt").string() + out, job + " " + job + out + " --shard 3/3",
        job + " " + job + out + " --shard x"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(run(batch_command(args + " 2> /dev/null")), 2);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace molwb::testing
