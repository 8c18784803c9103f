#include "host/batch/outputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/batch/job_text.h"
#include "host/core/host_error.h"

namespace molwb::batch {

namespace fs = std::filesystem;

namespace {

// Written whole or not at all: a reader never sees half a file.
void write_atomically(const fs::path& file, const std::string& text) {
  const fs::path tmp = file.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::error_code ec;
  fs::rename(tmp, file, ec);
}

std::string read_text(const fs::path& file) {
  std::string text;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// The member, or an empty one of the kind when the record has none.
const json& member(const json& r, const char* key, const json& empty) {
  const auto it = r.find(key);
  return it == r.end() ? empty : *it;
}
const json kNoList = json::array(), kNoObject = json::object();

std::string chomp(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

// The R/S labels of the last labels dump: "3:R 7:S" (atoms 1-based, in file order).
std::string cip_labels(const json& rec) {
  const json* last = nullptr;
  for (const json& d : member(rec, "dumps", kNoList))
    if (d.value("ev", "") == "labels") last = &d;
  if (!last) return {};
  std::vector<std::pair<int, std::string>> found;
  for (const json& l : member(*last, "labels", kNoList)) {
    const std::string t = l.value("text", "");
    if (t == "R" || t == "S" || t == "r" || t == "s")
      found.emplace_back(l.value("point", 0) + 1, t);
  }
  std::sort(found.begin(), found.end());
  std::string out;
  for (const auto& [atom, t] : found)
    out += (out.empty() ? "" : " ") + std::to_string(atom) + ":" + t;
  return out.empty() ? "none" : out;
}

// The SD data fields a molecule's saved records carry.
std::string sd_fields(const json& rec) {
  std::string f;
  auto field = [&](const std::string& name, const std::string& value) {
    f += "> <" + name + ">\n" + value + "\n\n";
  };
  field("molwb.source", fs::path(rec.value("file", "")).filename().string() + ":" +
                            std::to_string(rec.value("record", 0)));
  field("molwb.status", rec.value("status", ""));
  if (const std::string l = cip_labels(rec); !l.empty()) field("molwb.cip_labels", l);
  if (rec.contains("energy")) {
    char text[40];
    std::snprintf(text, sizeof text, "%.4f", rec["energy"].get<double>());
    field("molwb.energy_kcal_mol", text);
  }
  return f;
}

// The records of a saved SDF or MOL file with the fields added before each $$$$, to
// the end of out; line ends made "\n".
void append_with_fields(std::string& out, const std::string& text, const std::string& fields) {
  std::string record;
  bool any = false;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = next;
    if (line.starts_with("$$$$")) {
      out += record;
      out += fields;
      out += "$$$$\n";
      record.clear();
      any = true;
      continue;
    }
    record += line;
    record += '\n';
  }
  if (record.find_first_not_of(" \t\r\n") != std::string::npos || !any)
    if (!record.empty()) {
      out += record;
      out += fields;
      out += "$$$$\n";
    }
}

bool is_sd_file(const std::string& f) {
  const std::string ext = lower_extension(f);
  return ext == ".sdf" || ext == ".sd" || ext == ".mol";
}

}  // namespace

std::string journal_name(bool sharded, int shard, int shards) {
  if (!sharded) return "journal.jsonl";
  return "journal." + std::to_string(shard) + "-of-" + std::to_string(shards) + ".jsonl";
}

void check_job_folder(const fs::path& job_file, const json& identity, bool resume,
                      bool has_journal) {
  if (!fs::exists(job_file)) return;
  const std::string dir = job_file.parent_path().string();
  std::ifstream in(job_file);
  const json held = json::parse(in, nullptr, false);
  if (!held.is_object() || held.value("job", "") != identity.at("job") ||
      held.value("inputs", json()) != identity.at("inputs"))
    throw HostError(dir + " holds another job or library; give another --out");
  if (!resume && has_journal)
    throw HostError(dir + " holds this job's results; --resume goes on from them");
}

void Journal::open(const std::string& file) {
  std::string text = read_text(file);
  std::size_t keep = text.rfind('\n');
  keep = keep == std::string::npos ? 0 : keep + 1;
  std::istringstream in(text.substr(0, keep));
  for (std::string line; std::getline(in, line);) {
    const json r = json::parse(line, nullptr, false);
    if (r.is_object() && r.contains("index")) done_.insert(r["index"].get<std::int64_t>());
  }
  fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0 || (keep != text.size() && ftruncate(fd_, static_cast<off_t>(keep)) != 0))
    throw HostError("cannot write the journal " + file);
}

Journal::~Journal() {
  if (fd_ >= 0) {
    fsync(fd_);
    close(fd_);
  }
}

bool Journal::append(const json& rec) {
  const std::string line = rec.dump() + "\n";
  // One write of the whole line: O_APPEND keeps it in one piece.
  if (write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
  done_.insert(rec["index"].get<std::int64_t>());
  return true;
}

std::map<std::int64_t, JournalLine> read_journals(const std::string& dir) {
  std::map<std::int64_t, JournalLine> all;
  std::vector<fs::path> journals;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("journal", 0) == 0 && lower_extension(n) == ".jsonl") journals.push_back(e.path());
  }
  std::sort(journals.begin(), journals.end());
  for (const fs::path& j : journals) {
    std::ifstream in(j);
    for (std::string line; std::getline(in, line);) {
      json r = json::parse(line, nullptr, false);
      if (!r.is_object() || !r.contains("index")) continue;
      const std::int64_t index = r["index"].get<std::int64_t>();
      // Journal::append wrote the line as dump() writes the record: kept as it is.
      all.emplace(index, JournalLine{std::move(r), std::move(line)});
    }
  }
  return all;
}

void write_failure(const std::string& dir, const Record& rec, const std::vector<std::string>& job,
                   const json& result) {
  const fs::path here = fs::path(dir) / "failed" / std::to_string(rec.index);
  std::error_code ec;
  fs::remove_all(here, ec);
  fs::create_directories(here / "out", ec);
  const fs::path mol = here / fs::path(rec.file).filename();
  write_atomically(mol, rec.text);
  std::string script;
  for (const std::string& l : fill_in(job, mol.string(), (here / "out").string()))
    script += l + "\n";
  write_atomically(here / "job.mwb", script);
  json e{{"index", rec.index},
         {"file", rec.file},
         {"record", rec.record},
         {"status", result.value("status", "")},
         {"error", result.value("error", "")}};
  if (result.contains("signal")) e["signal"] = result["signal"];
  e["tail"] = member(result, "tail", kNoList);
  write_atomically(here / "error.json", e.dump(2) + "\n");
}

json merge_outputs(const std::string& dir, const json& this_run) {
  const std::map<std::int64_t, JournalLine> all = read_journals(dir);
  std::string results, sdf;
  json by_status = json::object(), by_reason = json::object(), module_ms = json::object();
  double first_start = 0, last_end = 0;
  for (const auto& [index, line] : all) {
    const json& rec = line.record;
    results += line.text;
    results += '\n';
    const std::string status = rec.value("status", "");
    by_status[status] = by_status.value(status, 0) + 1;
    if (status != "ok") {
      std::string reason = rec.value("error", "");
      if (reason.size() > 120) reason = reason.substr(0, 120);
      by_reason[reason] = by_reason.value(reason, 0) + 1;
    }
    for (const auto& [name, ms] : member(rec, "module_ms", kNoObject).items())
      module_ms[name] = module_ms.value(name, 0.0) + ms.get<double>();
    const double t = rec.value("t", 0.0), ms = rec.value("ms", 0.0);
    if (first_start == 0 || t - ms / 1000 < first_start) first_start = t - ms / 1000;
    last_end = std::max(last_end, t);
    const std::string fields = sd_fields(rec);
    for (const json& f : member(rec, "saved", kNoList)) {
      const std::string file = f.get<std::string>();
      if (is_sd_file(file)) append_with_fields(sdf, read_text(file), fields);
    }
  }
  write_atomically(fs::path(dir) / "results.jsonl", results);
  write_atomically(fs::path(dir) / "results.sdf", sdf);
  // Over the whole job, resumed runs and shards included: from the first molecule's
  // start to the last one's end.
  const double elapsed_s = last_end - first_start;
  json total;
  {
    std::ifstream in(fs::path(dir) / "job.json");
    const json job = json::parse(in, nullptr, false);
    if (job.is_object()) total = job.value("molecules", json());
  }
  json summary{{"molecules", all.size()}};
  if (total.is_number())
    summary["not_done"] = total.get<std::int64_t>() - static_cast<std::int64_t>(all.size());
  summary["by_status"] = by_status;
  summary["by_reason"] = by_reason;
  summary["elapsed_s"] = elapsed_s;
  summary["mol_per_s"] = elapsed_s > 0 ? static_cast<double>(all.size()) / elapsed_s : 0.0;
  summary["module_ms"] = module_ms;
  if (!this_run.is_null()) summary["this_run"] = this_run;
  write_atomically(fs::path(dir) / "summary.json", summary.dump(2) + "\n");
  return summary;
}

std::string record_title(const Record& rec) {
  std::istringstream in(rec.text);
  std::string line;
  const std::string ext = lower_extension(rec.file);
  if (ext == ".mol2" || ext == ".ml2") {
    while (std::getline(in, line))
      if (chomp(line).rfind("@<TRIPOS>MOLECULE", 0) == 0) break;
    std::getline(in, line);
  } else if (ext == ".xyz") {
    std::getline(in, line);
    std::getline(in, line);
  } else if (ext == ".smi" || ext == ".smiles") {
    std::getline(in, line);
    const std::size_t sp = line.find_first_of(" \t");
    const std::size_t name = sp == std::string::npos ? sp : line.find_first_not_of(" \t", sp);
    line = name == std::string::npos ? "" : line.substr(name);
  } else if (ext == ".sdf" || ext == ".sd" || ext == ".mol") {
    std::getline(in, line);
  } else {
    line = fs::path(rec.file).stem().string();
  }
  line = chomp(line);
  const std::size_t a = line.find_first_not_of(" \t");
  return a == std::string::npos ? "" : line.substr(a, line.find_last_not_of(" \t") - a + 1);
}

}  // namespace molwb::batch
