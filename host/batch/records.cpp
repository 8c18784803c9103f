#include "host/batch/records.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "host/core/host_error.h"

namespace molwb::batch {

namespace fs = std::filesystem;

namespace {

// How a file's records are told apart, by extension; "" for a file that is not one.
std::string kind_of(const std::string& file) {
  const std::string ext = lower_extension(file);
  if (ext == ".sdf" || ext == ".sd" || ext == ".mol") return "sdf";
  if (ext == ".mol2" || ext == ".ml2") return "mol2";
  if (ext == ".xyz") return "xyz";
  if (ext == ".pdb" || ext == ".ent") return "pdb";
  if (ext == ".smi" || ext == ".smiles") return "smi";
  if (ext == ".cry" || ext == ".cif" || ext == ".frg" || ext == ".grp") return "whole";
  return "";
}

bool blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

std::string chomp(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::string lower_extension(const std::string& file) {
  std::string ext = fs::path(file).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::vector<std::string> expand_inputs(const std::vector<std::string>& inputs) {
  std::vector<std::string> files;
  for (const std::string& in : inputs) {
    std::error_code ec;
    const fs::path p = fs::absolute(in, ec);
    if (fs::is_directory(p, ec)) {
      std::vector<std::string> here;
      for (const auto& e : fs::directory_iterator(p, ec))
        if (e.is_regular_file(ec) && !kind_of(e.path().string()).empty())
          here.push_back(e.path().string());
      std::sort(here.begin(), here.end());
      if (here.empty()) throw HostError("no molecule or crystal file in " + in);
      files.insert(files.end(), here.begin(), here.end());
    } else if (fs::is_regular_file(p, ec)) {
      if (kind_of(p.string()).empty())
        throw HostError(in +
                        ": not a file of molecules (.sdf .mol .mol2 .pdb .xyz .smi) or crystals");
      files.push_back(p.string());
    } else {
      throw HostError("no file or folder " + in);
    }
  }
  if (files.empty()) throw HostError("no input");
  return files;
}

bool RecordReader::open_next() {
  while (file_ < files_.size()) {
    in_ = std::ifstream(files_[file_], std::ios::binary);
    kind_ = kind_of(files_[file_]);
    record_ = 0;
    has_pending_ = false;
    if (in_) {
      open_ = true;
      return true;
    }
    ++file_;
  }
  return false;
}

bool RecordReader::next(Record& out) {
  for (;;) {
    if (!open_ && !open_next()) return false;
    out = Record{};
    bool got = false;
    if (kind_ == "sdf")
      got = read_sdf(out);
    else if (kind_ == "mol2")
      got = read_mol2(out);
    else if (kind_ == "xyz")
      got = read_xyz(out);
    else if (kind_ == "pdb")
      got = read_lines_until_end(out);
    else if (kind_ == "smi")
      got = read_line_record(out);
    else
      got = read_whole(out);
    if (got) {
      out.index = index_++;
      out.file = files_[file_];
      out.record = ++record_;
      return true;
    }
    open_ = false;
    ++file_;
  }
}

// A record ends with its $$$$ line; a last record without one (a lone .mol) counts.
bool RecordReader::read_sdf(Record& out) {
  std::string line;
  while (std::getline(in_, line)) {
    out.text += line;
    out.text += '\n';
    if (chomp(line).rfind("$$$$", 0) == 0) return true;
  }
  return !blank(out.text);
}

bool RecordReader::read_mol2(Record& out) {
  std::string line;
  if (has_pending_) {
    out.text = pending_;
    has_pending_ = false;
  }
  while (std::getline(in_, line)) {
    if (chomp(line).rfind("@<TRIPOS>MOLECULE", 0) == 0 && !blank(out.text) &&
        out.text.find("@<TRIPOS>MOLECULE") != std::string::npos) {
      pending_ = line + '\n';
      has_pending_ = true;
      return true;
    }
    out.text += line;
    out.text += '\n';
  }
  return !blank(out.text);
}

// An atom count line, a comment line and that many atom lines. A count that is no
// number takes the rest of the file as one record, which then fails to read.
bool RecordReader::read_xyz(Record& out) {
  std::string line;
  while (std::getline(in_, line) && blank(line)) {
  }
  if (!in_ && line.empty()) return false;
  out.text = line + '\n';
  long n = -1;
  try {
    std::size_t used = 0;
    n = std::stol(line, &used);
    if (!blank(line.substr(used))) n = -1;
  } catch (...) {
    n = -1;
  }
  for (long i = 0; (n < 0 || i < n + 1) && std::getline(in_, line); ++i) out.text += line + '\n';
  return true;
}

bool RecordReader::read_lines_until_end(Record& out) {
  std::string line;
  while (std::getline(in_, line)) {
    out.text += line;
    out.text += '\n';
    const std::string l = chomp(line);
    if (l == "END" || l.rfind("END ", 0) == 0) return true;
  }
  return !blank(out.text);
}

bool RecordReader::read_line_record(Record& out) {
  std::string line;
  while (std::getline(in_, line)) {
    if (blank(line)) continue;
    out.text = line + '\n';
    return true;
  }
  return false;
}

bool RecordReader::read_whole(Record& out) {
  if (record_ > 0) return false;
  out.text.assign(std::istreambuf_iterator<char>(in_), {});
  return true;
}

}  // namespace molwb::batch
