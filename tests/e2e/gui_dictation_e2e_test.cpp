// Dictation end to end: vumo-voice-check --dictate records a fake
// microphone until its silence stop and uploads the clip to a stand-in
// speech-to-text service on 127.0.0.1; the service's answers become the
// transcript or the status texts the operator sees.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "process.hpp"
#include "stt_stand_in.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;

RunResult dictate(const std::string& base_url, const std::string& speech_seconds) {
  return run_program(program_path("vumo-voice-check"),
                     {"--dictate", "--tone", "440", "--speech-seconds", speech_seconds},
                     {{"VUMO_STT_BASE_URL", base_url}, {"ELEVENLABS_API_KEY", "  e2e-key \t"}}, 90s);
}

nlohmann::json last_line(const std::string& out) {
  const size_t end = out.find_last_not_of('\n');
  const size_t start = out.rfind('\n', end);
  return nlohmann::json::parse(out.substr(start == std::string::npos ? 0 : start + 1), nullptr, false);
}

uint32_t le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}

TEST(GuiDictationE2e, ATwoSecondToneStopsAfterTenSecondsOfSilenceAndItsTranscriptIsPrinted) {
  testing::SttStandIn service;
  service.reply(200, R"({"text":"hello world"})");
  const auto run = dictate(service.url(), "2");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[voice-check] transcript: hello world\n"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("[JAXO] stt: 10s of silence \u2014 auto-stopping capture"), std::string::npos) << run.err;
  const auto line = last_line(run.out);
  ASSERT_FALSE(line.is_discarded()) << run.out;
  EXPECT_EQ(line["event"], "dictation");
  EXPECT_EQ(line["state"], "Idle");
  EXPECT_EQ(line["transcript"], "hello world");
  EXPECT_TRUE(line["status"].is_null());
  EXPECT_NEAR(line["clip_seconds"].get<double>(), 12, 1);

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& req = requests[0];
  EXPECT_EQ(req.head.rfind("POST /v1/speech-to-text HTTP/1.1\r\n", 0), 0u) << req.head;
  EXPECT_NE(req.head.find("\r\nxi-api-key: e2e-key\r\n"), std::string::npos) << req.head;
  const size_t model = req.body.find("Content-Disposition: form-data; name=\"model_id\"\r\n\r\nscribe_v2\r\n");
  const std::string file_head =
      "Content-Disposition: form-data; name=\"file\"; filename=\"clip.wav\"\r\nContent-Type: audio/wav\r\n\r\n";
  const size_t file = req.body.find(file_head);
  ASSERT_NE(model, std::string::npos) << req.body.substr(0, 400);
  ASSERT_NE(file, std::string::npos) << req.body.substr(0, 400);
  EXPECT_LT(model, file);
  const std::string wav = req.body.substr(file + file_head.size());
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(wav, 20) & 0xffff, 1u);  // PCM
  EXPECT_EQ(le32(wav, 20) >> 16, 1u);     // mono
  EXPECT_EQ(le32(wav, 24), 48000u);
  EXPECT_EQ(le32(wav, 32) >> 16, 16u);  // bits
  const uint32_t data = le32(wav, 40);
  EXPECT_EQ(le32(wav, 4), 36 + data);
  EXPECT_NEAR(data / 2.0 / 48000, 12, 1);
  // The part's closing boundary follows the samples.
  EXPECT_EQ(wav.substr(44 + data, 4), "\r\n--");
}

struct Reply {
  const char* name;
  int status;
  std::string body;
  std::string status_text;
};

void PrintTo(const Reply& r, std::ostream* os) { *os << r.name; }

class GuiDictationReplyE2e : public ::testing::TestWithParam<Reply> {};

TEST_P(GuiDictationReplyE2e, TheServiceAnswerBecomesTheStatusText) {
  testing::SttStandIn service;
  service.reply(GetParam().status, GetParam().body);
  const auto run = dictate(service.url(), "0");
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("[voice-check] status: " + GetParam().status_text + "\n"), std::string::npos) << run.out;
  const auto line = last_line(run.out);
  ASSERT_FALSE(line.is_discarded()) << run.out;
  EXPECT_EQ(line["status"], GetParam().status_text);
  EXPECT_TRUE(line["transcript"].is_null());
  EXPECT_EQ(service.requests().size(), 1u);
}

const std::string kUnrecognised = "transcription service returned an unrecognized response";

INSTANTIATE_TEST_SUITE_P(
    Replies, GuiDictationReplyE2e,
    ::testing::Values(
        Reply{"Unauthorised", 401, R"({"detail":"bad key"})",
              "transcription key rejected \u2014 this build's ElevenLabs key is invalid or out of credit"},
        Reply{"Forbidden", 403, "{}", "transcription failed (http 403) \u2014 try again"},
        Reply{"NumberText", 200, R"({"text":5})", kUnrecognised},
        Reply{"NotJson", 200, "<html>hello</html>", kUnrecognised},
        Reply{"TwoMebibytes", 200, R"({"text":")" + std::string(2 << 20, 'a') + R"("})", kUnrecognised}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GuiDictationE2e, AClearTextAddressOffThisMachineIsRefusedBeforeAnyConnection) {
  const auto t0 = std::chrono::steady_clock::now();
  const auto run = dictate("http://192.0.2.1", "0");
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("[voice-check] status: transcription service address refused (https required)\n"),
            std::string::npos)
      << run.out;
  // Ten seconds of silence, then at once: no connection was tried.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
}

}  // namespace
}  // namespace vumo::e2e
