#include "vumo/gui/account/access_token.hpp"

#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vumo/gui/account/control_request.hpp"
#include "vumo/gui/account/token_client.hpp"
#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/common/open_url.hpp"

namespace vumo::gui::account {
namespace {

struct Holder {
  std::mutex mu;
  std::optional<std::string> token;
  bool poisoned = false;
};

Holder& holder() {
  static Holder* h = new Holder();  // read by workers that may outlive static destruction
  return *h;
}

}  // namespace

std::optional<std::string> current_access_token() {
  Holder& h = holder();
  std::lock_guard lock(h.mu);
  if (h.poisoned) return std::nullopt;
  try {
    return h.token;
  } catch (...) {
    h.poisoned = true;
    return std::nullopt;
  }
}

void set_current_access_token(std::optional<std::string> token) {
  Holder& h = holder();
  std::lock_guard lock(h.mu);
  if (h.poisoned) return;
  h.token = std::move(token);  // a move: it cannot fail half-way
}

CheckoutReport checkout_worker(std::string base_url, const std::string& access_token, int64_t cents, uint8_t selector,
                               const OpenPage& open) {
  const std::string url = without_trailing_slashes(std::move(base_url)) + "/billing/checkout";
  auto answer = control_request("POST", url, access_token, nlohmann::json{{"cents", cents}}.dump());
  if (!answer) return CheckoutFailed{"checkout " + answer.error()};
  if (answer->status < 200 || answer->status > 299)
    return CheckoutFailed{fmt::format("checkout failed ({})", common::status_with_reason(answer->status))};
  auto body = nlohmann::json::parse(answer->body, nullptr, false);
  if (!body.is_object() || !body.contains("url") || !body["url"].is_string())
    return CheckoutFailed{"checkout returned no url"};
  const std::string page = body["url"].get<std::string>();
  // The page is the control plane's word: only an https address is handed
  // to the browser, never another scheme (javascript:, file:, plain http).
  auto parts = common::url_parts(page);
  if (!parts || parts->scheme != "https" || parts->host.empty()) return CheckoutFailed{kCheckoutPageRefused};
  auto opened = open ? open(page) : common::open_url(page);
  if (!opened) return CheckoutFailed{opened.error()};
  return CheckoutOpened{selector};
}

}  // namespace vumo::gui::account
