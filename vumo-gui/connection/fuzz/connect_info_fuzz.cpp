// libFuzzer target: what an engine answers the client before the link is
// dialled. The first byte picks the answer (connect-info, whoami, the
// single-sign-on exchange), the second its HTTP status; the rest is the
// body, served by a stand-in for the HTTP client to the same calls the
// connect worker makes. A plan that comes out is one the client can dial.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "vumo/gui/connection/box_sessions.hpp"
#include "vumo/gui/connection/connect.hpp"
#include "vumo/net/net_helpers.hpp"

namespace {

using namespace vumo::gui;
using vumo::fuzz::check;

class ScriptedHttp final : public common::HttpClient {
 public:
  ScriptedHttp(long status, std::string body) : status_(status), body_(std::move(body)) {}
  vumo::base::Result<common::HttpResponse> request(const common::HttpRequest&, const common::HttpLimits&) override {
    return common::HttpResponse{status_, body_};
  }

 private:
  long status_;
  std::string body_;
};

constexpr long kStatuses[] = {200, 201, 204, 299, 300, 401, 404, 500, 501, 0};

}  // namespace

// The connect-info check prints a progress line on success; nobody reads it here.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)std::freopen("/dev/null", "w", stdout);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vumo::fuzz::Input in(data, size);
  const unsigned which = in.choice(3);
  const long status = kStatuses[in.choice(std::size(kStatuses))];
  ScriptedHttp http(status, std::string(in.rest()));
  switch (which) {
    case 0: {
      auto plan = connection::fetch_connect_info(http, "http://127.0.0.1:8080/", "sess_x", "local");
      if (!plan) break;
      check(status >= 200 && status <= 299, "only a 2xx answer gives a plan");
      check(plan->ws_url.starts_with("ws://") || plan->ws_url.starts_with("wss://"), "a plan dials a WebSocket URL",
            plan->ws_url);
      check(plan->connect_token.size() == connection::kConnectTokenBytes, "a plan carries a whole connect token");
      check(plan->protocol_id == vumo::net::kProtocolId, "a plan speaks this client's protocol");
      break;
    }
    case 1: {
      auto id = connection::fetch_principal_id(http, std::string("http://127.0.0.1:8080"), std::string("sess_x"));
      check(!id || (status >= 200 && status <= 299), "only a 2xx answer names a principal");
      break;
    }
    default: {
      auto outcome = connection::exchange_box_session(http, "https://box.example", "jwt");
      if (outcome) {
        if (const auto* session = std::get_if<std::string>(&*outcome))
          check(session->starts_with("sess_"), "an exchange yields an engine session", *session);
      }
      break;
    }
  }
  return 0;
}
