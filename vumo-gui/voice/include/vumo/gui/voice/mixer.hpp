#pragma once
// The room's playout: one queue of decoded 48 kHz samples per remote
// participant, mixed by the output device's callback. A queue holds back
// until it has 60 ms, plays until it runs dry, then waits for 60 ms again;
// it never holds more than 2 s (the oldest audio goes first). The mix is
// clamped to -1..1 and converted to the device's rate by a linear blend of
// the last two mixed samples.
//
//   auto mixer = std::make_shared<VoiceMixer>();
//   push_decoded_samples(*mixer, "alice", decoded);        // receive side
//   PlayoutState out = playout_state(mixer, 2, 44100);
//   on_playout_buffer(out, device_buffer);                 // device's playback thread

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace vumo::gui::voice {

struct SourceQueue {
  std::deque<float> samples;
  bool primed = false;
};

class VoiceMixer {
 public:
  // Runs f(map of principal id -> SourceQueue&) under the mixer's lock.
  template <class F>
  auto with_sources(F&& f) {
    std::lock_guard lock(mu_);
    return std::forward<F>(f)(sources_);
  }

 private:
  std::mutex mu_;
  std::map<std::string, SourceQueue, std::less<>> sources_;
};

void push_decoded_samples(VoiceMixer& mixer, std::string_view principal, std::span<const float> samples);

// One mixed 48 kHz sample, taken from the queues (the caller holds the lock).
float mix_one_sample(std::map<std::string, SourceQueue, std::less<>>& sources);

struct PlayoutState {
  std::shared_ptr<VoiceMixer> mixer;
  uint16_t channels = 1;
  double phase = 0;
  double step = 1;  // 48000 / device rate
  float prev = 0;
  float cur = 0;
};

PlayoutState playout_state(std::shared_ptr<VoiceMixer> mixer, uint16_t channels, uint32_t sample_rate);

// Fills one interleaved output buffer; samples past whole instants stay as they were.
void on_playout_buffer(PlayoutState& state, std::span<float> output);
// "[comms] playout error: {}" on standard error.
void on_playout_error(std::string_view error);

}  // namespace vumo::gui::voice
