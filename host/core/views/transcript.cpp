#include "host/core/views/transcript.h"

namespace molwb {

void Transcript::write(const json& rec) {
  if (muted_) return;
  if (out_) {
    // Module texts are bytes, not always UTF-8: replace what is not.
    *out_ << rec.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
    out_->flush();
  }
  if (keep_) kept_.push_back(rec);
}

void Transcript::record(json rec) {
  end_text_run();
  write(rec);
}

void Transcript::request(std::int16_t code) {
  if (code != 8) end_text_run();
  if (verbose_ && (code != 8 || run_count_ < kTextsKept))
    write(json{{"ev", "request"}, {"code", code}});
}

void Transcript::text(int x, int y, std::string_view text) {
  if (muted_) return;
  if (run_count_ < kTextsKept)
    write(json{{"ev", "text"}, {"x", x}, {"y", y}, {"text", text}});
  else
    run_last_[{x, y}].assign(text);
  ++run_count_;
}

void Transcript::end_text_run() {
  // Every request but a text ends a run: most find none open.
  if (run_count_ == 0) return;
  if (run_count_ > kTextsKept) {
    json last = json::array();
    for (auto& [pos, text] : run_last_)
      last.push_back(json{{"x", pos.first}, {"y", pos.second}, {"text", text}});
    write(json{{"ev", "texts"}, {"count", run_count_ - kTextsKept}, {"last", last}});
  }
  run_count_ = 0;
  run_last_.clear();
}

}  // namespace molwb
