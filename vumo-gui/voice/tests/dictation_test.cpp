// Dictation: the panel's states, insertion at the caret, the WAV clip, the
// capture's stops (button, silence, cap) and the upload's answers, against a
// stand-in service on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "scoped_env.hpp"
#include "stt_stand_in.hpp"
#include "vumo/gui/voice/dictation.hpp"
#include "wait_until.hpp"

namespace vumo::gui::voice {
namespace {

using namespace std::chrono_literals;

// The fake host's microphone, counting the instants it has handed over: a
// check waits on what was recorded rather than on the time it takes.
class CountingMic final : public AudioHost {
 public:
  explicit CountingMic(FakeAudioOptions options = {}) : fake_(std::move(options)) {}
  std::optional<AudioDevice> default_input() override { return fake_.default_input(); }
  std::optional<AudioDevice> default_output() override { return fake_.default_output(); }
  base::Result<std::unique_ptr<AudioStream>> open_input(const StreamConfig& config, InputCallback data,
                                                        ErrorCallback error) override {
    const size_t channels = std::max<uint16_t>(config.channels, 1);
    return fake_.open_input(
        config,
        [this, channels, data = std::move(data)](std::span<const float> in) {
          data(in);
          instants_ += in.size() / channels;
        },
        std::move(error));
  }
  base::Result<std::unique_ptr<AudioStream>> open_output(const StreamConfig& config, OutputCallback data,
                                                         ErrorCallback error) override {
    return fake_.open_output(config, std::move(data), std::move(error));
  }
  // The seconds of audio at `rate` handed over so far.
  double delivered_seconds(uint32_t rate) const { return static_cast<double>(instants_.load()) / rate; }

 private:
  FakeAudioHost fake_;
  std::atomic<uint64_t> instants_{0};
};

TEST(GuiDictation, InsertAtCaretSetsTheTextOffByOneSpace) {
  struct Case {
    std::string text;
    size_t caret;
    std::string insertion;
    std::string want;
    size_t want_caret;
  };
  const Case cases[] = {
      {"hello world", 5, " there ", "hello there world", 11},
      {"", 3, "  hi\n", "hi", 2},
      {"abc", 99, "x", "abc x", 5},        // past the end is the end
      {"abc", 1, " \t\u00a0 ", "abc", 1},  // only white space
      {"abc", 99, "  ", "abc", 3},
      {"h\u00e9llo", 2, "X", "h\u00e9 X llo", 5},  // a two-byte character counts once
      {"a b", 1, "x", "a x b", 3},                 // a space already there
      {"a\u00a0", 2, "x", "a\u00a0x", 3},          // Unicode white space counts
  };
  for (const Case& c : cases) {
    const auto [text, caret] = insert_at_caret(c.text, c.caret, c.insertion);
    EXPECT_EQ(text, c.want) << c.text << " @" << c.caret;
    EXPECT_EQ(caret, c.want_caret) << c.text << " @" << c.caret;
  }
}

TEST(GuiDictation, TheWavClipIsSixteenBitMonoClampedAndTruncated) {
  auto three = encode_wav_clip(std::vector<float>{0, 0, 0}, 44100);
  ASSERT_TRUE(three);
  const std::string header(
      "RIFF\x2a\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xac\0\0\x88\x58\x01\0\x02\0\x10\0data\x06\0\0\0", 44);
  EXPECT_EQ(three->substr(0, 44), header);
  EXPECT_EQ(three->size(), 44u + 6);

  auto wav = encode_wav_clip(std::vector<float>{-1.5f, -1, 0, 0.5f, 1, 1.5f}, 16000);
  ASSERT_TRUE(wav);
  std::vector<int16_t> got;
  for (size_t i = 44; i + 1 < wav->size(); i += 2) {
    got.push_back(static_cast<int16_t>(static_cast<uint8_t>((*wav)[i]) | (static_cast<uint8_t>((*wav)[i + 1]) << 8)));
  }
  EXPECT_EQ(got, (std::vector<int16_t>{-32767, -32767, 0, 16383, 32767, 32767}));
}

TEST(GuiDictation, TheKeyIsReadAtEachStartStrippedAndNeverBlank) {
  testing::ScopedEnv env;
  SttPanel panel;
  panel.audio = std::make_shared<FakeAudioHost>();
  for (const char* blank : {"", "  \t "}) {
    env.set(kSttKeyVar, blank);
    EXPECT_EQ(stt_api_key(), std::nullopt);
    toggle_dictation(panel, "n1");
    EXPECT_EQ(panel.status, std::string(kNoSttKey));
    EXPECT_TRUE(std::holds_alternative<DictationIdle>(panel.state));
  }
  env.unset(kSttKeyVar);
  toggle_dictation(panel, "n1");
  EXPECT_TRUE(std::holds_alternative<DictationIdle>(panel.state));
  env.set(kSttKeyVar, "  secret \n");
  EXPECT_EQ(stt_api_key(), "secret");
}

TEST(GuiDictation, ThePanelMovesThroughItsStatesAndRefusesAClearTextAddress) {
  testing::ScopedEnv env;
  env.set(kSttKeyVar, "secret");
  env.set(kSttBaseUrlVar, "http://192.0.2.1");
  SttPanel panel;
  auto mic = std::make_shared<CountingMic>();
  panel.audio = mic;
  panel.status = "old";
  toggle_dictation(panel, "a");
  ASSERT_TRUE(std::holds_alternative<DictationRecording>(panel.state));
  EXPECT_EQ(panel.status, std::nullopt);
  toggle_dictation(panel, "b");  // another node's button changes nothing
  ASSERT_TRUE(std::holds_alternative<DictationRecording>(panel.state));
  EXPECT_EQ(*dictation_node(panel), "a");
  // Some recording to transcribe: more than the shortest clip.
  ASSERT_TRUE(vumo::testing::wait_until([&] { return mic->delivered_seconds(StreamConfig{}.sample_rate) >= 0.3; }));
  toggle_dictation(panel, "a");
  ASSERT_TRUE(std::holds_alternative<DictationTranscribing>(panel.state));
  EXPECT_FALSE(panel.stop_tx);
  toggle_dictation(panel, "a");  // nothing while transcribing
  ASSERT_TRUE(std::holds_alternative<DictationTranscribing>(panel.state));
  for (int i = 0; i < 500 && !std::holds_alternative<DictationIdle>(panel.state); ++i) {
    std::this_thread::sleep_for(10ms);
    poll_dictation(panel);
  }
  ASSERT_TRUE(std::holds_alternative<DictationIdle>(panel.state));
  EXPECT_EQ(panel.status, std::string(kAddressRefused));
}

TEST(GuiDictation, TranscriptsArriveCleanedAndOnlyForTheirNode) {
  SttPanel panel;
  panel.state = DictationTranscribing{"a"};
  (void)panel.results.tx.send(DictationTranscript{"a", "   "});
  poll_dictation(panel);
  EXPECT_TRUE(std::holds_alternative<DictationIdle>(panel.state));
  EXPECT_EQ(panel.status, std::string(kNothingTranscribed));
  EXPECT_EQ(panel.pending, std::nullopt);

  (void)panel.results.tx.send(DictationTranscript{"a", " hi\x1b[2J\x07 \xc2\x9b there\n\tnow\r "});
  poll_dictation(panel);
  ASSERT_TRUE(panel.pending);
  EXPECT_EQ(panel.pending->second, "hi[2J  there\n\tnow");
  EXPECT_EQ(take_dictation_transcript(panel, "b"), std::nullopt);  // another node's editor asked
  EXPECT_EQ(panel.status, std::string(kTranscriptDiscarded));
  EXPECT_EQ(take_dictation_transcript(panel, "a"), std::nullopt);

  (void)panel.results.tx.send(DictationTranscript{"a", "ok"});
  poll_dictation(panel);
  EXPECT_EQ(take_dictation_transcript(panel, "a"), "ok");
  EXPECT_EQ(take_dictation_transcript(panel, "a"), std::nullopt);
}

TEST(GuiDictation, AStopFromTheButtonEndsRecordingWithinOneDeviceBuffer) {
  constexpr auto kBuffer = 400ms;
  FakeAudioOptions stereo;
  stereo.input = StreamConfig{2, 16000};
  stereo.buffer = kBuffer;
  auto host = std::make_shared<CountingMic>(stereo);
  auto meter = std::make_shared<DictationMeter>();
  auto [stop_tx, stop_rx] = base::make_channel<DictationStop>();
  std::optional<base::Result<std::string>> result;
  std::optional<double> clip;
  std::thread capture([&, rx = std::move(stop_rx)]() mutable {
    result = run_dictation_capture(
        rx, "k", meter, {.host = host, .base_url = "http://192.0.2.1", .on_clip = [&](double s) { clip = s; }});
  });
  // Two buffers recorded, and the tone at half scale on the meter.
  EXPECT_TRUE(
      vumo::testing::wait_until([&] { return host->delivered_seconds(16000) >= 0.8 && meter->level() > 0.5f; }));
  const auto asked = SteadyClock::now();
  (void)stop_tx.send(DictationStop{});
  EXPECT_TRUE(vumo::testing::wait_until([&] { return meter->finished.load(std::memory_order_acquire); }, 5s, 1ms));
  EXPECT_LT(SteadyClock::now() - asked, kBuffer);
  capture.join();
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error(), kAddressRefused);
  ASSERT_TRUE(clip);
  EXPECT_DOUBLE_EQ(*clip, host->delivered_seconds(16000)) << "the clip holds every buffer the microphone gave";
  EXPECT_GE(*clip, 0.8);
  EXPECT_EQ(meter->level(), 0.0f);
}

// A microphone faster than real time, 0.5 s of audio every 4 ms; the
// capture's clock is the audio delivered so far, so one 50 ms tick of the
// capture spans about 6 s of it.
class FastMic final : public AudioHost {
 public:
  explicit FastMic(float level) : level_(level) {}
  std::optional<AudioDevice> default_input() override { return AudioDevice{"fast", StreamConfig{1, kRate}}; }
  std::optional<AudioDevice> default_output() override { return std::nullopt; }
  base::Result<std::unique_ptr<AudioStream>> open_input(const StreamConfig&, InputCallback data,
                                                        ErrorCallback) override {
    return std::unique_ptr<AudioStream>(std::make_unique<Stream>(*this, std::move(data)));
  }
  base::Result<std::unique_ptr<AudioStream>> open_output(const StreamConfig&, OutputCallback, ErrorCallback) override {
    return base::Err("no speaker");
  }
  SteadyClock::time_point now() const {
    return epoch_ + std::chrono::microseconds(delivered_.load() * 1'000'000 / kRate);
  }

 private:
  static constexpr uint32_t kRate = 8000;
  struct Stream final : AudioStream {
    Stream(FastMic& mic, InputCallback data) : mic(mic), data(std::move(data)) {}
    ~Stream() override { thread = {}; }
    base::Result<void> start() override {
      thread = std::jthread([this](std::stop_token st) {
        const std::vector<float> buffer(kRate / 2, mic.level_);
        while (!st.stop_requested()) {
          data(buffer);
          mic.delivered_ += buffer.size();
          std::this_thread::sleep_for(4ms);
        }
      });
      return {};
    }
    FastMic& mic;
    InputCallback data;
    std::jthread thread;
  };
  float level_;
  std::atomic<uint64_t> delivered_{0};
  SteadyClock::time_point epoch_ = SteadyClock::now();
};

TEST(GuiDictation, RecordingStopsAtTheCapWhileVoiceGoesOnAndAfterTenSecondsOfSilence) {
  struct Case {
    float level;
    double from, to;  // the clip's seconds: the stop, then what arrives until the stream is released
  };
  for (const Case c : {Case{0.5f, 300, 340}, Case{0.005f, 10, 50}}) {
    auto mic = std::make_shared<FastMic>(c.level);
    auto meter = std::make_shared<DictationMeter>();
    auto [stop_tx, stop_rx] = base::make_channel<DictationStop>();
    double clip = 0;
    const auto result = run_dictation_capture(stop_rx, "k", meter,
                                              {.host = mic,
                                               .base_url = "http://192.0.2.1",
                                               .now = [&] { return mic->now(); },
                                               .on_clip = [&](double s) { clip = s; }});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kAddressRefused);  // recorded, encoded, then refused
    EXPECT_GE(clip, c.from) << c.level;
    EXPECT_LT(clip, c.to) << c.level;
    EXPECT_TRUE(meter->finished.load());
  }
}

TEST(GuiDictation, TheUploadIsOneMultipartPostAndItsAnswersBecomeTexts) {
  testing::SttStandIn service;
  const std::string wav = *encode_wav_clip(std::vector<float>(3200, 0.25f), 16000);
  struct Case {
    int status;
    std::string body;
    std::string want;  // the transcript, or the error text
    bool ok;
  };
  const Case cases[] = {
      {200, R"({"text":"hello world"})", "hello world", true},
      {200, R"({"text":"  "})", "  ", true},
      {401, "no", std::string(kKeyRejected), false},
      {403, "no", "transcription failed (http 403) \u2014 try again", false},
      {200, R"({"text":5})", std::string(kUnrecognisedReply), false},
      {200, "[]", std::string(kUnrecognisedReply), false},
      {200, "not json", std::string(kUnrecognisedReply), false},
      {200, std::string(2 << 20, ' ') + R"({"text":"x"})", std::string(kUnrecognisedReply), false},
  };
  for (const Case& c : cases) {
    service.reply(c.status, c.body);
    const auto got = transcribe_clip(service.url() + "/", "secret", wav, 10s);
    ASSERT_EQ(got.ok(), c.ok) << c.status << " " << c.body.substr(0, 20);
    EXPECT_EQ(c.ok ? *got : got.error(), c.want);
  }
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  const auto& req = requests.front();
  EXPECT_EQ(req.head.rfind("POST /v1/speech-to-text HTTP/1.1\r\n", 0), 0u) << req.head;
  EXPECT_NE(req.head.find("xi-api-key: secret\r\n"), std::string::npos);
  EXPECT_NE(req.head.find("multipart/form-data; boundary="), std::string::npos);
  const size_t model = req.body.find("name=\"model_id\"\r\n\r\nscribe_v2\r\n");
  const size_t file = req.body.find("name=\"file\"; filename=\"clip.wav\"\r\nContent-Type: audio/wav\r\n\r\n");
  ASSERT_NE(model, std::string::npos);
  ASSERT_NE(file, std::string::npos);
  EXPECT_LT(model, file);
  EXPECT_NE(req.body.find(wav), std::string::npos);
}

TEST(GuiDictation, AServiceThatNeverAnswersIsUnreachableAfterTheTimeOutAndClearTextIsRefused) {
  testing::SttStandIn silent(/*silent=*/true);
  const auto t0 = SteadyClock::now();
  const auto got = transcribe_clip(silent.url(), "k", "RIFF", 1s);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().rfind("transcription service unreachable: ", 0), 0u) << got.error();
  EXPECT_LT(SteadyClock::now() - t0, 5s);
  for (const char* url : {"http://192.0.2.1", "http://example.com:80", "ftp://127.0.0.1", "not a url"}) {
    const auto refused = transcribe_clip(url, "k", "RIFF", 1s);
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error(), kAddressRefused) << url;
  }
}

// The check opens the default input device and closes it again; it never
// starts it.
TEST(GuiDictation, TheMicrophoneCheckOpensTheDefaultInputDevice) {
  struct Case {
    std::string name;
    FakeAudioOptions options;
    MicAccess want;
  };
  FakeAudioOptions none, no_config, refused, unstartable;
  none.input = std::nullopt;
  refused.refuse_input_open = true;
  unstartable.refuse_input_start = true;
  const std::vector<Case> cases = {
      {"opens", {}, {MicAuthorization::Authorized, MicProblem::None, ""}},
      {"no device", none, {MicAuthorization::Denied, MicProblem::NoDevice, ""}},
      {"will not open",
       refused,
       {MicAuthorization::Denied, MicProblem::WontOpen, "the fake microphone refuses to open"}},
      {"not started by the check", unstartable, {MicAuthorization::Authorized, MicProblem::None, ""}},
  };
  for (const auto& c : cases) {
    FakeAudioHost host(c.options);
    EXPECT_EQ(probe_microphone(host), c.want) << c.name;
  }
  EXPECT_EQ(mic_notice_text({MicAuthorization::Denied, MicProblem::NoDevice, ""}, true),
            "No microphone found. Click to open the sound settings.");
  EXPECT_EQ(mic_notice_text({MicAuthorization::Denied, MicProblem::WontOpen, "Device unavailable"}, false),
            "The microphone would not open: Device unavailable \u2014 another program may be using it. Check the "
            "desktop's sound settings.");
}

// The frame only reads the last answer: the first ask starts a check on a
// worker; while the microphone is off it is checked again every 2 s, once
// it opens only after a dictation failed, and never while one records.
TEST(GuiDictation, TheMicrophoneIsCheckedOffTheFrameAndAgainOnlyWhenItMayHaveChanged) {
  FakeAudioOptions refused;
  refused.refuse_input_open = true;
  SttPanel panel;
  panel.audio = std::make_shared<FakeAudioHost>(refused);
  const auto t0 = SteadyClock::now();
  // Asks at `at` until the check running (or started) then has answered.
  const auto answered = [&](SteadyClock::time_point at) {
    (void)mic_access(panel, at);
    const auto until = SteadyClock::now() + 5s;
    while (panel.mic.running && SteadyClock::now() < until) {
      std::this_thread::sleep_for(2ms);
      (void)mic_access(panel, at);
    }
    return mic_access(panel, at);
  };
  EXPECT_EQ(mic_access(panel, t0).status, MicAuthorization::NotDetermined) << "not waited for";
  EXPECT_TRUE(panel.mic.running);
  EXPECT_EQ(answered(t0).problem, MicProblem::WontOpen);

  (void)mic_access(panel, t0 + 1900ms);
  EXPECT_FALSE(panel.mic.running) << "checked again too soon";
  panel.audio = std::make_shared<FakeAudioHost>();
  (void)mic_access(panel, t0 + 2s);
  EXPECT_TRUE(panel.mic.running) << "an off microphone is checked again";
  EXPECT_EQ(answered(t0 + 2s).status, MicAuthorization::Authorized);

  panel.audio = std::make_shared<FakeAudioHost>(refused);
  (void)mic_access(panel, t0 + 600s);
  EXPECT_FALSE(panel.mic.running) << "a microphone that opened is not opened again on its own";

  // A failed dictation has the next ask check again, once no dictation holds the device.
  panel.state = DictationTranscribing{"n1"};
  (void)panel.results.tx.send(DictationFailed{std::string(kNoMicrophone)});
  panel.state = DictationRecording{"n1", t0};
  (void)mic_access(panel, t0 + 601s);
  EXPECT_FALSE(panel.mic.running) << "never while a dictation records";
  poll_dictation(panel);
  EXPECT_EQ(panel.status, std::string(kNoMicrophone));
  EXPECT_EQ(answered(t0 + 602s).status, MicAuthorization::Denied);
}

// The first known settings program on PATH, started with its sound page.
TEST(GuiDictation, TheSoundSettingsAreTheFirstKnownProgramOnPath) {
  vumo::testing::TempDir dir;
  const auto install = [&](const std::string& name, const std::string& body = "exit 0") {
    const auto path = dir.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  };
  const std::vector<std::string> env = {"PATH=" + dir.path().string()};
  EXPECT_EQ(find_sound_settings(env), std::nullopt);
  const std::string kde = install("systemsettings5");
  EXPECT_EQ(find_sound_settings(env), (SoundSettings{{kde, "kcm_pulseaudio"}}));
  (void)install("gnome-control-center");
  const std::string seen = (dir.path() / "args").string();
  const std::string pavu = install("pavucontrol", "echo \"$@\" > '" + seen + "'");
  const auto found = find_sound_settings(env);
  ASSERT_EQ(found, (SoundSettings{{pavu, "--tab=4"}}));
  ASSERT_TRUE(open_sound_settings(*found));
  const auto until = SteadyClock::now() + 5s;
  auto written = [&] {
    std::ifstream file(seen);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return text.ends_with("\n");  // echo's whole line
  };
  while (!written() && SteadyClock::now() < until) std::this_thread::sleep_for(5ms);
  std::ifstream in(seen);
  std::string args;
  std::getline(in, args);
  EXPECT_EQ(args, "--tab=4");
  EXPECT_FALSE(open_sound_settings(SoundSettings{{(dir.path() / "missing").string()}}));
}

}  // namespace
}  // namespace vumo::gui::voice
