#pragma once
// Dictation into a node's editor. The dictation button calls
// toggle_dictation with the node whose editor is open; one capture thread
// records, encodes and transcribes one clip (dictation_capture.hpp) and
// sends its result back. Each frame the side panel runs poll_dictation; the
// editor of the same node then takes the transcript and inserts it at its
// caret. Failures reach the operator as the panel's one status text.
//
//   SttPanel& stt = world.init_resource<SttPanel>();
//   toggle_dictation(stt, node_id);                      // the button, or the shortcut
//   poll_dictation(stt);                                 // once per frame
//   if (auto t = take_dictation_transcript(stt, node_id))
//     std::tie(draft, caret) = insert_at_caret(draft, caret, *t);
//
// Promises: at most one capture runs; the speech-to-text key and the
// service address are read from the environment at each start and never
// kept; a transcript is handed out without control characters other than
// line feed and tab.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "vumo/base/channel.hpp"
#include "vumo/gui/common/inbox.hpp"
#include "vumo/gui/ui/painter.hpp"
#include "vumo/gui/voice/dictation_capture.hpp"
#include "vumo/gui/voice/mic_access.hpp"

namespace vumo::gui::voice {

inline constexpr const char* kSttKeyVar = "ELEVENLABS_API_KEY";
inline constexpr const char* kSttBaseUrlVar = "VUMO_STT_BASE_URL";

inline constexpr std::string_view kNoSttKey = "no ElevenLabs key in this build";
inline constexpr std::string_view kNothingTranscribed = "nothing transcribed \u2014 was the mic muted?";
inline constexpr std::string_view kTranscriptDiscarded =
    "transcript discarded \u2014 the panel changed while transcribing";

struct DictationIdle {
  bool operator==(const DictationIdle&) const = default;
};
struct DictationRecording {
  std::string node_id;
  SteadyClock::time_point started;
};
struct DictationTranscribing {
  std::string node_id;
};
using DictationState = std::variant<DictationIdle, DictationRecording, DictationTranscribing>;

struct DictationTranscript {
  std::string node_id;
  std::string text;  // as the service returned it
};
struct DictationFailed {
  std::string error;
};
using DictationResult = std::variant<DictationTranscript, DictationFailed>;

struct SttPanel {
  common::Inbox<DictationResult> results;
  std::optional<base::Sender<DictationStop>> stop_tx;          // only while recording
  std::optional<std::pair<std::string, std::string>> pending;  // node id, transcript
  std::optional<std::string> status;
  DictationState state = DictationIdle{};
  std::shared_ptr<DictationMeter> meter = std::make_shared<DictationMeter>();
  // The microphone; PortAudio's default host when none is set at the first
  // start or the first check.
  std::shared_ptr<AudioHost> audio;
  // Whether the microphone can be had (mic_access.hpp).
  MicCheck mic;
  // Checks: told the length of each recorded clip, on the capture thread.
  std::function<void(double clip_seconds)> clip_tap;
};

void toggle_dictation(SttPanel& panel, const std::string& node_id);
void poll_dictation(SttPanel& panel);
std::optional<std::string> take_dictation_transcript(SttPanel& panel, const std::string& node_id);

// The node the panel records or transcribes for, if any.
const std::string* dictation_node(const SttPanel& panel);

// Carets count Unicode scalar values. The insertion is stripped of white
// space and set off from its neighbours by one space where they are not
// white space; the new caret lands after it.
std::pair<std::string, size_t> insert_at_caret(std::string_view text, size_t caret, std::string_view insertion);

// The key, stripped of white space; none when unset, not UTF-8 or blank.
std::optional<std::string> stt_api_key();
// The service's base URL: the setting, else the public endpoint.
std::string stt_base_url();

// The last answer of the panel's microphone check, a new check started when
// due; none while this panel's dictation has the device. Never blocks.
const MicAccess& mic_access(SttPanel& panel, SteadyClock::time_point now);

}  // namespace vumo::gui::voice
