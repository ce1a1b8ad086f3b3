#pragma once
// One Join's voice room, on the comms thread: the room token, the schema
// check, the voice runtime (one worker thread, "vumo-comms-io"), the
// microphone and the speaker, then one relay session until it ends. Every
// outcome reaches the operator as the one status text.
//
//   spawn_worker("vumo-comms", [args](std::stop_token) { run_comms_io(args); });
//
// A session ends at the first of: the run's stop latch (Leave), `in_room`
// cleared, the relay closing it. Without a microphone the session stays up
// to listen. The status writes of a run stop once its stop latch is raised,
// so a Leave's own text is never overwritten by a thread winding down.

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <stop_token>
#include <thread>
#include <vector>

#include "vumo/gui/voice/comms_status.hpp"
#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/voice/audio_devices.hpp"
#include "vumo/gui/voice/audio_format.hpp"
#include "vumo/gui/voice/mixer.hpp"
#include "vumo/gui/voice/room_token.hpp"

namespace vumo::gui::voice {

inline constexpr std::chrono::milliseconds kDialTimeout{10000};

class RunStatus {
 public:
  RunStatus(std::shared_ptr<SharedVoiceState> state, std::shared_ptr<std::atomic<bool>> stop)
      : state_(std::move(state)), stop_(std::move(stop)) {}
  void set_text(std::string text);
  // Session up: connected, "in room — mic off", under one hold of the lock.
  void session_up();
  // Session ended: connected cleared, and the text replaced when given.
  void session_down(std::optional<std::string> text);
  void heard(const std::string& principal);
  bool stopped() const { return stop_->load(std::memory_order_acquire); }

 private:
  template <class F>
  void write(F&& f);
  std::shared_ptr<SharedVoiceState> state_;
  std::shared_ptr<std::atomic<bool>> stop_;
};

// An io_context with one worker thread; objects handed to keep() outlive the
// worker, so nothing it may still run refers to a destroyed object.
class VoiceRuntime {
 public:
  static base::Result<std::unique_ptr<VoiceRuntime>> start();
  ~VoiceRuntime();
  boost::asio::io_context& io() { return io_; }
  void keep(std::shared_ptr<void> object) { kept_.push_back(std::move(object)); }
  void shutdown();

 private:
  VoiceRuntime() = default;
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::shared_ptr<void>> kept_;
  std::jthread worker_;
};

enum class SessionEnd { NotUp, Stop, Publish, Listen, Closed };

// What a test program may watch of a run, on the voice runtime's thread:
// the room token once it is checked, each participant as the relay
// announces it, and its decoded samples.
struct VoiceTaps {
  std::function<void(const RoomTokenResp& token)> token;
  std::function<void(const std::string& principal)> announced;
  std::function<void(const std::string& principal, std::span<const float> samples)> decoded;
};

struct VoiceSessionArgs {
  RoomTokenResp token;
  RunStatus status;
  std::shared_ptr<std::atomic<bool>> in_room;
  std::shared_ptr<FrameChannel> frames;
  std::shared_ptr<VoiceMixer> mixer;
  std::chrono::milliseconds dial_timeout = kDialTimeout;
  VoiceTaps taps;
};

// Dials the relay and runs the session on the runtime's worker; returns
// once it has ended.
SessionEnd run_voice_session(VoiceRuntime& runtime, VoiceSessionArgs args);

struct CommsIoArgs {
  std::string base_url;
  std::string bearer;
  std::shared_ptr<SharedVoiceState> status;
  std::shared_ptr<std::atomic<bool>> mic_live;
  std::shared_ptr<std::atomic<bool>> in_room;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<common::HttpClient> http;
  std::shared_ptr<AudioHost> audio;
  std::chrono::milliseconds dial_timeout = kDialTimeout;
  VoiceTaps taps{};
  std::stop_token cancel{};  // the client's exit: cancels the room-token request
};

// The comms thread's body; every result goes to the status.
void run_comms_io(CommsIoArgs args);

}  // namespace vumo::gui::voice
