// The message area: four lines of 80 columns that modules write with request 8 (at y
// 23, 16, 9 and 2; x in units of 1/7 of a character from x 5), cleared by request 9,
// and the report log: request 38 keeps the text last written on line 2, the report line.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace molwb {

class MessageArea {
 public:
  static constexpr int kLines = 4;
  static constexpr int kColumns = 80;
  static constexpr int kReportLine = 2;
  using Lines = std::array<std::string, kLines>;

  // The line nearest to y.
  static int line_of(int y);

  // Writes text at (x, y) over what the line holds; newlines frame report lines and
  // are not shown.
  void show(int x, int y, std::string_view text);
  // A text of request 8: shown, and kept for the report log when on the report line.
  void text(int x, int y, std::string_view text);
  void clear();
  // Request 38: the report line's last text joins the log; that text.
  const std::string& report();

  const std::string& line(int k) const { return lines_[static_cast<std::size_t>(k)]; }
  const Lines& lines() const { return lines_; }
  const std::vector<std::string>& reports() const { return reports_; }
  const std::string& last_report() const { return last_report_; }

  // The area as saved (undo, the session file); the log only from the session file.
  void restore(Lines lines, std::string last_report);
  void restore_reports(std::vector<std::string> reports) { reports_ = std::move(reports); }

 private:
  Lines lines_;
  std::vector<std::string> reports_;
  std::string last_report_;  // the text last written on the report line
};

}  // namespace molwb
