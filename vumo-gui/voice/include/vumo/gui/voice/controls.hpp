#pragma once
// The voice controls of the top bar: join, leave, who is speaking, the
// microphone switch and a relay's refusal, over the shared voice state.
//
//   // once per frame, inside the top bar, while an engine is known:
//   auto snap = take_voice_snapshot(comms);
//   ui::set_cursor_pos({right - voice_controls_width(snap), y});
//   apply_voice_intent(comms, voice_controls_view(snap), engine.base_url, engine.api_key);
//
// The bearer is the engine's own session or key for this engine (never
// the control plane's token). Join starts the "vumo-comms" worker; Leave
// never waits for it in the frame: it raises the run's stop latch and the
// worker registry joins the thread once it has ended. Until then Join reads
// "leaving…" and cannot be clicked, so a Join never overlaps a running thread.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/gui/voice/comms_status.hpp"
#include "vumo/gui/ui/painter.hpp"
#include "vumo/gui/voice/audio_devices.hpp"

namespace vumo::gui::common {
class HttpClient;
}

namespace vumo::gui::voice {

inline constexpr std::string_view kJoinText = "\U0001F50A voice";
inline constexpr std::string_view kJoinHover = "Join the board voice room (listen only \u2014 the mic stays off)";
inline constexpr std::string_view kLeaveText = "\u2715";
inline constexpr std::string_view kLeaveHover = "Leave voice";
inline constexpr std::string_view kMicLiveText = "\U0001F3A4 LIVE";
inline constexpr std::string_view kMicOffText = "\U0001F3A4 off";
inline constexpr std::string_view kLeavingHover = "waiting for the voice session to end";

// What one frame of the controls shows.
struct VoiceSnapshot {
  std::string status;
  bool connected = false;
  std::vector<std::string> heard;  // principals heard within the last second
  bool joined = false;
  bool leaving = false;  // the last Join's thread has not ended yet
  bool mic_live = false;
};

// Forgets who was heard 1 s or more ago, lets go of an ended comms thread
// and copies what the controls draw. A poisoned status reads empty.
VoiceSnapshot take_voice_snapshot(Comms& comms,
                                  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

enum class VoiceIntent { None, Join, Leave, ToggleMic };

// The row itself, from the cursor rightwards; what the operator clicked.
// Paints into the current window unless a painter is given.
VoiceIntent voice_controls_view(const VoiceSnapshot& snapshot, ui::Painter* paint = nullptr);
// How wide that row is for this snapshot, for a caller that right-aligns it.
float voice_controls_width(const VoiceSnapshot& snapshot);

// Where a Join's thread gets its HTTP client and audio devices; none: libcurl and PortAudio.
struct VoiceBackends {
  std::shared_ptr<common::HttpClient> http;
  std::shared_ptr<AudioHost> audio;
};

// The windowed client's backends: PortAudio, or fake devices when
// VUMO_VOICE_FAKE_TONE names a tone in Hz (a machine without a sound card:
// that tone as the microphone, a speaker that discards what it plays).
// Dictation records from the same microphone. VUMO_VOICE_FAKE_SPEECH_SECONDS
// (0 to 290) makes it fall silent after that many seconds of the tone for
// 30 s, and start again, so a dictation stops by its silence rule.
VoiceBackends client_voice_backends();

void apply_voice_intent(Comms& comms, VoiceIntent intent, std::string_view base_url, std::string_view bearer,
                        const VoiceBackends& backends = {});

}  // namespace vumo::gui::voice
