#include "host/batch/job_text.h"

#include <filesystem>
#include <fstream>

namespace molwb::batch {

namespace {

void replace_all(std::string& s, const std::string& what, const std::string& with) {
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + with.size()))
    s.replace(p, what.size(), with);
}

}  // namespace

bool read_job(const std::string& file, std::vector<std::string>& lines) {
  std::ifstream in(file);
  if (!in) return false;
  lines.clear();
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return true;
}

std::vector<std::string> fill_in(const std::vector<std::string>& lines, const std::string& mol,
                                 const std::string& out) {
  std::vector<std::string> filled = lines;
  const std::string dir = std::filesystem::path(mol).parent_path().string();
  for (std::string& l : filled) {
    replace_all(l, "$MOLDIR", dir);
    replace_all(l, "$MOL", mol);
    replace_all(l, "$OUT", out);
  }
  return filled;
}

}  // namespace molwb::batch
