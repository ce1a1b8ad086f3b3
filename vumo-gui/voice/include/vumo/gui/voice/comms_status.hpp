#pragma once
// The voice room's shared state: one lock over the status text the operator
// reads, whether a relay session is up and the recently heard speakers; the
// atomic room and microphone flags; and the latest Join's comms thread. The
// main thread and the voice threads share it by reference count.

#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace vumo::gui::voice {

inline constexpr std::string_view kVoiceOffStatus = "voice off \u2014 Join to listen";

struct VoiceShared {
  std::string status{kVoiceOffStatus};
  std::map<std::string, std::chrono::steady_clock::time_point> speakers;  // when each was last heard
  bool connected = false;                                                 // a relay session is up
};

// A thread that leaves the lock by an exception marks the state poisoned:
// from then on nothing more is written, since the state it left may be torn.
class SharedVoiceState {
 public:
  // Runs f(VoiceShared&) under the lock; false (f not run) once poisoned.
  template <class F>
  bool with_lock(F&& f) {
    std::lock_guard lock(mu_);
    if (poisoned_) return false;
    const int in_flight = std::uncaught_exceptions();
    struct Mark {
      bool& poisoned;
      int in_flight;
      ~Mark() {
        if (std::uncaught_exceptions() > in_flight) poisoned = true;
      }
    } mark{poisoned_, in_flight};
    std::forward<F>(f)(data_);
    return true;
  }

 private:
  std::mutex mu_;
  bool poisoned_ = false;
  VoiceShared data_;
};

// Replaces the status text with an exact copy of `text`; once the state is
// poisoned the old text stays and nothing is reported.
void set_comms_status(SharedVoiceState& state, std::string text);

// One Join's comms thread as the controls know it. `stop` is latched: a
// Leave during the token request or the dial is seen as soon as the session
// comes up; `cancel` cuts a room-token request short. `ended` is the
// thread's last write.
struct CommsRun {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::stop_source cancel;
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};

// Main-thread world resource of the voice room (absent with JAXO_COMMS=0).
struct Comms {
  std::shared_ptr<SharedVoiceState> voice = std::make_shared<SharedVoiceState>();
  std::shared_ptr<std::atomic<bool>> mic_live = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> in_room = std::make_shared<std::atomic<bool>>(false);
  std::optional<CommsRun> run;  // the latest Join's thread until it has ended
  bool joined = false;          // the controls' own view
};

}  // namespace vumo::gui::voice
