// What a job leaves in its output folder: the append-only journal (the commit point of
// each molecule), the re-runnable failures, and the outputs gathered from the journals
// at the end of a run or by `molwb batch --merge`: results.jsonl and results.sdf in input
// order, summary.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "host/batch/records.h"

namespace molwb::batch {

using json = nlohmann::ordered_json;

// The journal of a run: journal.jsonl, or journal.I-of-N.jsonl for a shard.
std::string journal_name(bool sharded, int shard, int shards);

// The job a folder holds (job.json: the job's text and its inputs), where it holds one:
// a folder of another job or library is refused, and one with this job's journal
// unless the run resumes. Throws HostError naming the folder.
void check_job_folder(const std::filesystem::path& job_file, const json& identity, bool resume,
                      bool has_journal);

class Journal {
 public:
  // Opens the journal for appending; a torn last line (a run killed while writing it)
  // is cut off first. The indices it holds are in done().
  void open(const std::string& file);
  ~Journal();
  // Appends one molecule's line and hands it to the kernel: after this the molecule
  // is done for --resume, whatever happens to the run.
  bool append(const json& rec);
  const std::set<std::int64_t>& done() const { return done_; }

 private:
  int fd_ = -1;
  std::set<std::int64_t> done_;
};

// Every complete line of the journals in the folder, by index (the first of a repeat).
struct JournalLine {
  json record;
  std::string text;  // as in the journal
};
std::map<std::int64_t, JournalLine> read_journals(const std::string& dir);

// Writes failed/INDEX/: the input record under its file's name, job.mwb (the job with
// $MOL and $OUT filled in for that folder, so `molwb run failed/INDEX/job.mwb` plays it
// again) and error.json (status, error, the transcript's last records).
void write_failure(const std::string& dir, const Record& rec, const std::vector<std::string>& job,
                   const json& result);

// Writes results.jsonl, results.sdf and summary.json from the folder's journals, with
// this_run (the figures of the run that ends, if any: molecules, elapsed_s, mol_per_s,
// workers, worker_peak_rss_kb) beside the totals. The summary.
json merge_outputs(const std::string& dir, const json& this_run = json());

// The title a record gives its molecule (SDF and XYZ first lines, MOL2 name line).
std::string record_title(const Record& rec);

}  // namespace molwb::batch
