// libFuzzer target: a coding agent's transcript file as the client tails it.
// The bytes are cut into one batch of events, which is posted as the
// forwarding worker posts it (to a recording stand-in for the HTTP client).
// A batch ends on a line break, holds each line at most once in order, and
// its post is one JSON document carrying exactly its events.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_input.hpp"
#include "vumo/gui/hosting/transcripts.hpp"

namespace {

using namespace vumo::gui;
using vumo::fuzz::check;

class RecordingHttp final : public common::HttpClient {
 public:
  vumo::base::Result<common::HttpResponse> request(const common::HttpRequest& req, const common::HttpLimits&) override {
    body = req.body.value_or("");
    return common::HttpResponse{200, "{}"};
  }
  std::string body;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  constexpr uint64_t kBase = 1000;
  hosting::TranscriptBatch batch = hosting::transcript_batch(bytes, kBase);
  check(batch.consumed <= bytes.size(), "a batch consumes no more than it was given");
  check(batch.consumed == 0 || bytes[batch.consumed - 1] == '\n', "a batch ends on a line break");
  check(batch.events.is_array() && batch.events.size() <= hosting::kMaxBatchEvents, "a batch keeps its event cap");
  uint64_t last = 0;
  for (const auto& e : batch.events) {
    const uint64_t at = e.at("offset").get<uint64_t>();
    check(at >= kBase && at < kBase + batch.consumed && (last == 0 || at > last), "events follow the lines in order");
    check(at == kBase || bytes[at - kBase - 1] == '\n', "an event starts where a line starts");
    last = at;
  }
  RecordingHttp http;
  hosting::TranscriptPostJob job{"http://127.0.0.1:1",  "session", batch.events, "cap_token", "a1", "t.jsonl",
                                 kBase + batch.consumed};
  auto result = hosting::run_transcript_post_worker(http, job);
  check(result.ok, "a post the engine accepts is acknowledged");
  const nlohmann::json posted = nlohmann::json::parse(http.body, nullptr, false);
  check(!posted.is_discarded(), "the post is one JSON document", http.body.substr(0, 200));
  check(posted["params"]["events"].size() == batch.events.size(), "the post carries every event of the batch");
  return 0;
}
