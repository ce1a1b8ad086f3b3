// vumo-voice-check --dictate: one dictation as the dictation button runs it,
// with a fake microphone (the tone for --speech-seconds, then silence), the
// real capture and upload to VUMO_STT_BASE_URL with ELEVENLABS_API_KEY.
// Prints "[voice-check] transcript: <text>" or "[voice-check] status: <text>",
// last one JSON line
//   {"event":"dictation","state":…,"status":…,"transcript":…,"clip_seconds":F}
// Exit status: 0 with a transcript, 1 without, 2 on bad arguments.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "number_arg.hpp"

#include "vumo/gui/voice/dictation.hpp"

namespace {

using namespace vumo::gui;

struct DictateArgs {
  double tone = 440;
  double speech_seconds = 2;
  std::string node = "dictation-node";
  uint32_t rate = 48000;
  uint16_t channels = 1;
};

std::optional<DictateArgs> parse(int argc, char** argv) {
  DictateArgs a;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const char* v = (i + 1 < argc) ? argv[i + 1] : nullptr;
    auto number = [&](double lo, double hi) { return number_arg(argc, argv, i, lo, hi); };
    std::optional<double> n;
    if (arg == "--dictate") continue;
    if (arg == "--node" && v) {
      a.node = argv[++i];
    } else if (arg == "--tone" && (n = number(1, 20000))) {
      a.tone = *n;
    } else if (arg == "--speech-seconds" && (n = number(0, 290))) {
      a.speech_seconds = *n;
    } else if (arg == "--rate" && (n = number(8000, 192000))) {
      a.rate = static_cast<uint32_t>(*n);
    } else if (arg == "--channels" && (n = number(1, 8))) {
      a.channels = static_cast<uint16_t>(*n);
    } else {
      return std::nullopt;
    }
  }
  return a;
}

std::string state_name(const voice::DictationState& s) {
  if (std::holds_alternative<voice::DictationRecording>(s)) return "Recording";
  if (std::holds_alternative<voice::DictationTranscribing>(s)) return "Transcribing";
  return "Idle";
}

}  // namespace

int run_dictate(int argc, char** argv) {
  const auto args = parse(argc, argv);
  if (!args) {
    std::fputs(
        "usage: vumo-voice-check --dictate [--tone HZ --speech-seconds S] [--node ID] [--rate HZ]"
        " [--channels N]\n",
        stderr);
    return 2;
  }
  // The speech, then more silence than the capture waits for before it stops.
  voice::FakeAudioOptions mic;
  mic.input = voice::StreamConfig{args->channels, args->rate};
  mic.output = std::nullopt;
  mic.input_samples = voice::tone_then_silence(args->tone, args->speech_seconds, args->rate);
  voice::SttPanel panel;
  panel.audio = std::make_shared<voice::FakeAudioHost>(mic);
  std::atomic<double> clip_seconds{0};
  panel.clip_tap = [&clip_seconds](double s) { clip_seconds.store(s); };

  voice::toggle_dictation(panel, args->node);
  // Bounded by the capture's cap and the upload's time-out.
  const auto deadline =
      std::chrono::steady_clock::now() + voice::kDictationCap + voice::kTranscribeTimeout + std::chrono::seconds(10);
  while (!std::holds_alternative<voice::DictationIdle>(panel.state) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    voice::poll_dictation(panel);
  }
  const auto transcript = voice::take_dictation_transcript(panel, args->node);
  if (transcript) {
    std::printf("[voice-check] transcript: %s\n", transcript->c_str());
  } else {
    std::printf("[voice-check] status: %s\n", panel.status.value_or("").c_str());
  }
  nlohmann::json line{{"event", "dictation"},
                      {"state", state_name(panel.state)},
                      {"status", panel.status ? nlohmann::json(*panel.status) : nlohmann::json(nullptr)},
                      {"transcript", transcript ? nlohmann::json(*transcript) : nlohmann::json(nullptr)},
                      {"clip_seconds", std::round(clip_seconds.load() * 1000) / 1000}};
  std::printf("%s\n", line.dump().c_str());
  return transcript ? 0 : 1;
}
