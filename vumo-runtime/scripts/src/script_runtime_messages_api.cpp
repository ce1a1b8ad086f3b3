// The model service's Messages API, as the `llm` import calls it: one POST
// per call, no retry, every failure a text the script sees.

#include "vumo/runtime/outbound/curl_easy.hpp"

#include <atomic>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vumo/runtime/scripts/script_runtime.hpp"

namespace vumo::runtime::scripts {

namespace {

constexpr long kCallTimeoutMs = 60'000;
// Far beyond 1,024 output tokens; a larger answer is not the service's.
constexpr size_t kAnswerCap = 8 * 1024 * 1024;

class MessagesApiClient final : public ModelCaller {
 public:
  explicit MessagesApiClient(std::string url) : url_(std::move(url)) { outbound::detail::ensure_curl_global(); }

  base::Result<std::string> complete(std::string_view api_key, std::string_view model,
                                     std::string_view prompt) override {
    const nlohmann::json request = {{"model", model},
                                    {"max_tokens", 1024},
                                    {"messages", nlohmann::json::array({{{"role", "user"}, {"content", prompt}}})}};
    const std::string body = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    outbound::detail::CurlEasy curl(curl_easy_init());
    if (!curl) return base::Err("llm client build failed: curl_easy_init failed");
    // A key holding a line break would split the header: it is refused, not sent.
    if (api_key.find_first_of("\r\n") != std::string_view::npos) {
      return base::Err("llm request failed: the API key holds a line break");
    }
    auto headers =
        outbound::detail::curl_header_list({fmt::format("x-api-key: {}", api_key), "anthropic-version: 2023-06-01",
                                            "content-type: application/json", "Expect:"});
    if (!headers) return base::Err("llm client build failed: {}", headers.error());
    outbound::detail::CappedBody answer{kAnswerCap};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers->get());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kCallTimeoutMs);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, outbound::detail::append_capped);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
    const CURLcode rc = outbound::detail::perform_until_stopped(c, [this] { return stopped_.load(); });
    if (answer.over_cap) return base::Err("llm response read failed: answer over {} bytes", kAnswerCap);
    if (rc == CURLE_ABORTED_BY_CALLBACK) return base::Err("llm request failed: request cancelled");
    if (rc != CURLE_OK) return base::Err("llm request failed: {}", curl_easy_strerror(rc));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) return base::Err("llm http {}", status);
    const auto parsed = nlohmann::json::parse(answer.body, nullptr, false);
    if (parsed.is_discarded()) return base::Err("llm response parse failed: the answer is not JSON");
    const auto content = parsed.is_object() ? parsed.find("content") : parsed.end();
    if (content == parsed.end() || !content->is_array() || content->empty() || !(*content)[0].is_object()) {
      return base::Err("llm response missing content[0].text");
    }
    const auto text = (*content)[0].find("text");
    if (text == (*content)[0].end() || !text->is_string()) return base::Err("llm response missing content[0].text");
    return text->get<std::string>();
  }

  void stop() override { stopped_.store(true); }

 private:
  std::string url_;
  std::atomic<bool> stopped_{false};
};

}  // namespace

std::shared_ptr<ModelCaller> make_messages_api_client(std::string url) {
  return std::make_shared<MessagesApiClient>(std::move(url));
}

}  // namespace vumo::runtime::scripts
