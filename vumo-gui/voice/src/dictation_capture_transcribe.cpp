#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vumo/base/utf8.hpp"
#include "vumo/curl/curl_request.hpp"
#include "vumo/gui/common/control_text.hpp"
#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/voice/dictation_capture.hpp"

namespace vumo::gui::voice {

base::Result<std::string> transcribe_clip(const std::string& base_url, const std::string& key, const std::string& wav,
                                          std::chrono::milliseconds timeout) {
  // The key never travels in clear text but to a stand-in service on this machine.
  const auto parts = common::url_parts(base_url);
  if (!parts || !(parts->scheme == "https" || (parts->scheme == "http" && common::is_loopback_host(parts->host)))) {
    return base::Err(std::string(kAddressRefused));
  }
  std::string url = base_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += kSttPath;
  curl::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"xi-api-key", key}};
  request.form = {{"model_id", std::string(kSttModel), std::nullopt, std::nullopt},
                  {"file", wav, "clip.wav", "audio/wav"}};
  request.timeout = timeout;
  request.answer_cap = kTranscribeAnswerCap;
  auto answer = curl::perform(request);
  if (!answer) {
    switch (answer.error().kind) {
      case curl::Failure::Kind::kForm:
        return base::Err("transcription request build failed: {}", answer.error().text);
      case curl::Failure::Kind::kOverCap:
        return base::Err(std::string(kUnrecognisedReply));
      default:
        return base::Err("transcription service unreachable: {}", answer.error().text);
    }
  }
  if (answer->status < 200 || answer->status > 299) {
    const std::string excerpt = common::strip_controls(base::utf8_cut_chars(answer->body, 300), false);
    std::fputs(fmt::format("[JAXO] stt: upstream http {}: {}\n", answer->status, excerpt).c_str(), stderr);
    if (answer->status == 401) return base::Err(std::string(kKeyRejected));
    return base::Err("transcription failed (http {}) \u2014 try again", answer->status);
  }
  const auto json = nlohmann::json::parse(answer->body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return base::Err(std::string(kUnrecognisedReply));
  const auto text = json.find("text");
  if (text == json.end() || !text->is_string()) return base::Err(std::string(kUnrecognisedReply));
  return text->get<std::string>();
}

}  // namespace vumo::gui::voice
