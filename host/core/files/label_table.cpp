// The label table from data/LABELS.TAB: one label text a line, '#' starts a comment
// line, blank lines are skipped. Label index i (the byte a molecule's `labels` holds
// for an atom) names the i-th text, so the order of the file is the numbering.
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/core/files/tables.h"
#include "host/core/host_core.h"
#include "host/core/host_error.h"
#include "lib/display_records.h"
#include "lib/molstore.h"

namespace molwb {

namespace {

constexpr std::size_t kMaxLabelChars = 80;
constexpr std::size_t kMaxLabels = 32767;  // the count is a 16-bit word

}  // namespace

void load_label_table(HostCore& core) {
  const auto found = core.data_file("LABELS.TAB");
  if (!found) return;  // no table: find_label answers null for every index
  const std::string& path = *found;
  std::ifstream in(path);
  if (!in) throw HostError(path + ": cannot be read");
  std::vector<std::string> texts;
  int line_no = 0;
  for (std::string line; std::getline(in, line);) {
    ++line_no;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line.size() > kMaxLabelChars)
      throw HostError(path + ":" + std::to_string(line_no) + ": a label of at most " +
                      std::to_string(kMaxLabelChars) + " characters expected");
    if (texts.size() == kMaxLabels)
      throw HostError(path + ":" + std::to_string(line_no) + ": at most " +
                      std::to_string(kMaxLabels) + " labels expected");
    texts.push_back(line);
  }

  HostMemory& mem = core.memory();
  std::uint32_t desc = mem.alloc_zero(sizeof(LABEL_TABLE), 1);
  std::uint32_t entries =
      texts.empty() ? 0
                    : mem.alloc_zero(static_cast<std::int64_t>(texts.size()), sizeof(LABEL_ENTRY));
  if (!desc || (!texts.empty() && !entries))
    throw HostError(path + ": host memory is too small for the label table");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::uint32_t text = mem.alloc(texts[i].size() + 1);
    if (!text) throw HostError(path + ": host memory is too small for the label table");
    std::memcpy(mem.base() + text, texts[i].c_str(), texts[i].size() + 1);
    FarPtr<LABEL_ENTRY>(entries).at(static_cast<std::int64_t>(i))->text = FarPtr<char>(text);
  }
  FarPtr<LABEL_TABLE> table(desc);
  table->count = static_cast<std::int16_t>(texts.size());
  table->entries = FarPtr<LABEL_ENTRY>(entries);
  core.comm()->label_table = FarAddr(desc);
}

}  // namespace molwb
