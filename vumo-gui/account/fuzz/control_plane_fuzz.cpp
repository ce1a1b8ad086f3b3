// libFuzzer target: the hosted control plane's answers and the browser's
// sign-in redirect, as the account workers read them. The first byte picks
// the reader; the rest is the body. Nothing a server says may crash the
// client; an error text is never empty.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_input.hpp"
#include "vumo/gui/account/billing.hpp"
#include "vumo/gui/account/blueprints.hpp"
#include "vumo/gui/account/browser_sign_in.hpp"
#include "vumo/gui/account/org_requests.hpp"
#include "vumo/gui/account/org_wallet.hpp"
#include "vumo/gui/account/publish.hpp"
#include "vumo/gui/account/token_client.hpp"

namespace {

using namespace vumo::gui::account;
using vumo::fuzz::check;

template <class R>
void read_with(R (*reader)(std::string_view), std::string_view body) {
  auto got = reader(body);
  if constexpr (requires { got.ok(); }) {
    if (!got.ok()) check(!got.error().empty(), "a refused answer says why");
  }
}

using Reader = void (*)(std::string_view);

const Reader kReaders[] = {
    [](std::string_view b) { read_with(parse_token_response, b); },
    [](std::string_view b) { read_with(parse_org_list, b); },
    [](std::string_view b) { read_with(parse_swarm_list, b); },
    [](std::string_view b) { read_with(parse_balance_record, b); },
    [](std::string_view b) { read_with(parse_auto_refill, b); },
    [](std::string_view b) { read_with(parse_charge_list, b); },
    [](std::string_view b) { read_with(parse_box_swarm_list, b); },
    [](std::string_view b) { read_with(parse_provision_list, b); },
    [](std::string_view b) { read_with(parse_wallet_balance, b); },
    [](std::string_view b) { read_with(parse_blueprint_list, b); },
    [](std::string_view b) { read_with(parse_blueprint_response, b); },
    [](std::string_view b) { read_with(parse_blueprint_swarm, b); },
    [](std::string_view b) { read_with(decode_base64url, b); },
    [](std::string_view b) { read_with(parse_request_line, b); },
    [](std::string_view b) {
      for (long status : {400L, 401L, 402L, 409L, 500L})
        check(!error_text_from_response(status, b).empty(), "an error answer gives a text");
    },
    [](std::string_view b) {
      // The provision watch reads the document whatever it is.
      (void)launch_event_from_status(nlohmann::json::parse(b, nullptr, false), "prov-1");
      std::vector<std::string> ids;
      collect_subscription_box_ids(nlohmann::json::parse(b, nullptr, false), ids);
    },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vumo::fuzz::Input in(data, size);
  const unsigned which = in.choice(std::size(kReaders));
  kReaders[which](in.rest());
  return 0;
}
