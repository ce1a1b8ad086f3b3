#pragma once
// Sessions for the hosting tests: a started session whose terminal writes go
// to a recorder, and a clock the test moves.

#include <memory>
#include <mutex>
#include <string>

#include "vumo/gui/hosting/sessions.hpp"

namespace vumo::gui::hosting::testing {

struct Recorded {
  std::mutex mu;
  std::string bytes;
  std::string text() {
    std::lock_guard lock(mu);
    return bytes;
  }
};

class RecordingWriter final : public terminals::TermWriter {
 public:
  explicit RecordingWriter(std::shared_ptr<Recorded> into) : into_(std::move(into)) {}
  bool write(std::string_view bytes) override {
    std::lock_guard lock(into_->mu);
    into_->bytes.append(bytes);
    return true;
  }

 private:
  std::shared_ptr<Recorded> into_;
};

// Started, alive and painted, its last output at `at`.
inline AgentSession ready_session(std::shared_ptr<Recorded> into, Instant at) {
  AgentSession s = new_idle_session();
  s.started = true;
  s.shared.alive->store(true);
  s.shared.painted->store(true);
  *s.shared.writer->lock() = std::make_unique<RecordingWriter>(std::move(into));
  *s.shared.last_output_at->lock() = at;
  *s.shared.last_words_at->lock() = at;
  return s;
}

struct FakeClock {
  Instant now = Clock::now();
  void advance(Clock::duration d) { now += d; }
};

}  // namespace vumo::gui::hosting::testing
