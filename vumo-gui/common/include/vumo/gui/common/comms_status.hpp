#pragma once
// The voice room's shared state: one lock over the status text the operator
// reads, the in-room flag and the recently heard speakers. The main thread
// and the voice threads share it by reference count.

#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace vumo::gui::common {

inline constexpr std::string_view kVoiceOffStatus = "voice off \u2014 Join to listen";

struct VoiceShared {
  std::string status{kVoiceOffStatus};
  std::map<std::string, std::chrono::steady_clock::time_point> speakers;
  bool in_room = false;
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
  // A copy of the status text, taken under the lock.
  std::string status();

 private:
  std::mutex mu_;
  bool poisoned_ = false;
  VoiceShared data_;
};

// Replaces the status text with an exact copy of `text`; once the state is
// poisoned the old text stays and nothing is reported.
void set_comms_status(SharedVoiceState& state, std::string text);

// Main-thread world resource of the voice room (absent with JAXO_COMMS=0).
struct Comms {
  std::shared_ptr<SharedVoiceState> voice = std::make_shared<SharedVoiceState>();
};

}  // namespace vumo::gui::common
