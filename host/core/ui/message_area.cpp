#include "host/core/ui/message_area.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace molwb {

namespace {

constexpr int kLineY[MessageArea::kLines] = {23, 16, 9, 2};

// x is in units of 1/7 of a character from x 5.
int column_of(int x) {
  return x <= 5 ? 0 : (x - 5) / 7;
}

}  // namespace

int MessageArea::line_of(int y) {
  int best = 0;
  for (int k = 1; k < kLines; ++k)
    if (std::abs(y - kLineY[k]) < std::abs(y - kLineY[best])) best = k;
  return best;
}

void MessageArea::show(int x, int y, std::string_view text) {
  // Newlines frame the report lines; the area shows the characters between them.
  constexpr std::size_t kLineMax = 2 * kColumns;
  std::string& line = lines_[static_cast<std::size_t>(line_of(y))];
  std::size_t col = static_cast<std::size_t>(column_of(x));
  if (col >= static_cast<std::size_t>(kColumns)) return;
  if (!std::memchr(text.data(), '\n', text.size()) &&
      !std::memchr(text.data(), '\r', text.size())) {  // the usual text: one copy
    const std::size_t n = std::min(text.size(), kLineMax - col);
    if (line.size() < col + n) line.resize(col + n, ' ');
    if (n) std::memcpy(line.data() + col, text.data(), n);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return;
  }
  for (char c : text) {
    if (c == '\n' || c == '\r') continue;
    if (col >= kLineMax) break;
    if (line.size() <= col) line.resize(col + 1, ' ');
    line[col++] = c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
}

void MessageArea::text(int x, int y, std::string_view text) {
  show(x, y, text);
  if (line_of(y) == kReportLine) last_report_.assign(text);
}

void MessageArea::clear() {
  for (auto& l : lines_) l.clear();
}

const std::string& MessageArea::report() {
  reports_.push_back(last_report_);
  return last_report_;
}

void MessageArea::restore(Lines lines, std::string last_report) {
  lines_ = std::move(lines);
  last_report_ = std::move(last_report);
}

}  // namespace molwb
