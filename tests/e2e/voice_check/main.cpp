// vumo-voice-check: joins the board's voice room as the desktop client
// would, with fake audio devices: publishes a tone (unless --no-mic), keeps
// what it plays out, prints every status text as it changes
//   [voice-check] status: <text>
// and last one JSON line (onset_ms: from the later of this session coming up
// and the participant's broadcast being announced to its first audio)
//   {"event":"summary","principal":…,"heard":{<principal>:{"frames":N,"dominant_hz":F,"onset_ms":T}},
//    "last_status":…}
// It leaves after --seconds, or as soon as the session has ended by itself.
// Exit status: 0 when a session came up, 1 otherwise, 2 on bad arguments.
// With --dictate it runs one dictation instead (dictate.cpp).

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "number_arg.hpp"

#include "vumo/base/thread.hpp"
#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/voice/session.hpp"

namespace {

using namespace vumo::gui;
using Clock = std::chrono::steady_clock;

struct Args {
  std::string engine, bearer;
  double tone = 440;
  bool no_mic = false;
  uint32_t rate = 48000;
  uint16_t channels = 1;
  double seconds = 0;
  std::optional<std::string> record;
};

const char kUsage[] =
    "usage: vumo-voice-check --engine URL --bearer TOKEN [--tone HZ] [--no-mic] [--rate HZ] [--channels N]\n"
    "                        --seconds S [--record OUT.wav]\n";

std::optional<Args> parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const char* v = (i + 1 < argc) ? argv[i + 1] : nullptr;
    auto number = [&](double lo, double hi) { return number_arg(argc, argv, i, lo, hi); };
    if (arg == "--no-mic") {
      a.no_mic = true;
    } else if (arg == "--engine" && v) {
      a.engine = argv[++i];
    } else if (arg == "--bearer" && v) {
      a.bearer = argv[++i];
    } else if (arg == "--record" && v) {
      a.record = argv[++i];
    } else if (arg == "--tone") {
      auto n = number(1, 20000);
      if (!n) return std::nullopt;
      a.tone = *n;
    } else if (arg == "--rate") {
      auto n = number(8000, 192000);
      if (!n) return std::nullopt;
      a.rate = static_cast<uint32_t>(*n);
    } else if (arg == "--channels") {
      auto n = number(1, 8);
      if (!n) return std::nullopt;
      a.channels = static_cast<uint16_t>(*n);
    } else if (arg == "--seconds") {
      auto n = number(0.1, 600);
      if (!n) return std::nullopt;
      a.seconds = *n;
    } else {
      return std::nullopt;
    }
  }
  if (a.engine.empty() || a.seconds <= 0) return std::nullopt;
  return a;
}

// The strength of `hz` in the samples (Goertzel).
double power_at(const std::vector<float>& s, double hz, double rate) {
  const double w = 2 * std::numbers::pi * hz / rate;
  const double k = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (float x : s) {
    const double s0 = x + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// The strongest frequency between 50 Hz and 4 kHz: 5 Hz steps, then 0.1 Hz.
double dominant_hz(const std::vector<float>& s, double rate) {
  if (s.empty()) return 0;
  auto best_in = [&](double from, double to, double step) {
    double best = from, best_p = -1;
    for (double f = from; f <= to; f += step) {
      const double p = power_at(s, f, rate);
      if (p > best_p) best_p = p, best = f;
    }
    return best;
  };
  const double coarse = best_in(50, 4000, 5);
  return std::round(best_in(coarse - 5, coarse + 5, 0.1) * 10) / 10;
}

struct Heard {
  uint64_t frames = 0;
  std::optional<Clock::time_point> announced;  // the first announcement of its broadcast
  std::optional<Clock::time_point> first;
  std::vector<float> tail;  // the latest second, for the frequency
};

}  // namespace

int run_dictate(int argc, char** argv);

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--dictate") return run_dictate(argc, argv);
  const auto args = parse(argc, argv);
  if (!args) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const auto started = Clock::now();
  voice::FakeAudioOptions devices;
  devices.input = args->no_mic ? std::nullopt : std::optional(voice::StreamConfig{args->channels, args->rate});
  devices.output = voice::StreamConfig{args->channels, args->rate};
  devices.tone_hz = args->tone;
  auto audio = std::make_shared<voice::FakeAudioHost>(devices);

  voice::Comms comms;
  comms.in_room->store(true);
  comms.mic_live->store(!args->no_mic);
  voice::set_comms_status(*comms.voice, "dialing\u2026");

  std::mutex mu;
  std::string principal;
  std::map<std::string, Heard> heard;
  voice::CommsIoArgs io{args->engine,
                        args->bearer,
                        comms.voice,
                        comms.mic_live,
                        comms.in_room,
                        std::make_shared<std::atomic<bool>>(false),
                        common::curl_http_client(),
                        audio};
  const auto stop = io.stop;
  io.taps.token = [&](const voice::RoomTokenResp& t) {
    std::lock_guard lock(mu);
    principal = t.principal_id;
  };
  io.taps.announced = [&](const std::string& who) {
    std::lock_guard lock(mu);
    if (!heard[who].announced) heard[who].announced = Clock::now();
  };
  io.taps.decoded = [&](const std::string& who, std::span<const float> pcm) {
    std::lock_guard lock(mu);
    Heard& h = heard[who];
    ++h.frames;
    if (!h.first) h.first = Clock::now();
    h.tail.insert(h.tail.end(), pcm.begin(), pcm.end());
    if (h.tail.size() > 2 * voice::kVoiceRate) h.tail.erase(h.tail.begin(), h.tail.end() - voice::kVoiceRate);
  };
  std::atomic<bool> ended{false};
  std::jthread thread = vumo::base::spawn_named("vumo-comms", [&] {
    voice::run_comms_io(io);
    ended.store(true);
  });

  std::string last;
  std::optional<Clock::time_point> up;
  const auto deadline = started + std::chrono::milliseconds(static_cast<int64_t>(args->seconds * 1000));
  auto watch = [&] {
    std::string text;
    bool connected = false;
    comms.voice->with_lock([&](voice::VoiceShared& s) {
      text = s.status;
      connected = s.connected;
    });
    if (connected && !up) up = Clock::now();
    if (text != last) {
      std::printf("[voice-check] status: %s\n", text.c_str());
      std::fflush(stdout);
      last = text;
    }
  };
  while (Clock::now() < deadline && !ended.load()) {
    watch();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  watch();
  // Leave, as the controls do; the thread ends through the session's stop.
  const std::string before_leave = last;
  comms.in_room->store(false);
  comms.mic_live->store(false);
  stop->store(true);
  thread.join();
  watch();

  if (args->record) {
    if (auto wrote = voice::write_wav(*args->record, args->rate, audio->played()); !wrote) {
      std::fprintf(stderr, "[voice-check] %s\n", wrote.error().c_str());
    }
  }
  nlohmann::json summary{{"event", "summary"}, {"last_status", before_leave}};
  {
    std::lock_guard lock(mu);
    summary["principal"] = principal;
    summary["heard"] = nlohmann::json::object();
    for (const auto& [who, h] : heard) {
      if (!h.first) continue;  // announced, never heard
      // From when both ends were there: this session up and the participant announced.
      const auto since = std::max(up.value_or(started), h.announced.value_or(started));
      summary["heard"][who] = {
          {"frames", h.frames},
          {"dominant_hz",
           dominant_hz(
               std::vector<float>(h.tail.end() - std::min<size_t>(h.tail.size(), voice::kVoiceRate), h.tail.end()),
               voice::kVoiceRate)},
          {"onset_ms", std::chrono::duration_cast<std::chrono::milliseconds>(*h.first - since).count()}};
    }
  }
  std::printf("%s\n", summary.dump().c_str());
  return up ? 0 : 1;
}
