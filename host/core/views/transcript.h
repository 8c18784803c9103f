// The session transcript: one JSON object a line, the record of everything a module
// showed and asked for. Long runs of message texts (a progress loop issues one per
// atom pair) are folded: the first 100 of a run are kept as they are, the rest as one
// "texts" record with their count and the last text at each position.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace molwb {

using json = nlohmann::ordered_json;

class Transcript {
 public:
  static constexpr int kTextsKept = 100;

  // Records go to out (may be null) and are kept in memory when keep is set.
  explicit Transcript(std::ostream* out = nullptr, bool keep = false) : out_(out), keep_(keep) {}

  void set_verbose(bool v) { verbose_ = v; }
  bool verbose() const { return verbose_; }

  // Any record; a pending run of texts is written first.
  void record(json rec);
  // A request as it arrives (request code), for --verbose and for folding text runs.
  void request(std::int16_t code);
  // A message text of request 8.
  void text(int x, int y, std::string_view text);
  // Ends a run of texts: writes the folded remainder, if any.
  void end_text_run();

  // Records nothing while it lives.
  class Muted {
   public:
    explicit Muted(Transcript& t) : t_(t), was_(t.muted_) { t_.muted_ = true; }
    ~Muted() { t_.muted_ = was_; }
    Muted(const Muted&) = delete;
    Muted& operator=(const Muted&) = delete;

   private:
    Transcript& t_;
    bool was_;
  };

  const std::vector<json>& kept() const { return kept_; }
  void clear_kept() { kept_.clear(); }

 private:
  void write(const json& rec);

  std::ostream* out_;
  bool keep_;
  bool verbose_ = false;
  bool muted_ = false;
  int run_count_ = 0;                                    // texts in the current run
  std::map<std::pair<int, int>, std::string> run_last_;  // beyond the first 100
  std::vector<json> kept_;
};

}  // namespace molwb
