#pragma once
// The process-wide holder of the signed-in operator's control-plane access
// token, and the start of a card checkout on the control plane.
//
// The holder is written by the sign-in systems (a sign-in, every refresh)
// and emptied by sign_out; every thread reads copies of it. Its lock is
// held only for the copy or the replacement. When an access under the lock
// fails, the holder counts as poisoned: from then on writers drop their
// value and readers see none, and the client runs on signed out.
//
// A checkout posts {"cents": 2000} to "{base}/billing/checkout" with the
// token as bearer and opens the page the control plane answers in the
// browser, only when it is an https address:
//
//   spawn_control_plane_fetch(billing_tx, *auth_base_url(), *current_access_token(), 0);
//
// The worker reports exactly one CheckoutReport on the channel; the caller
// never waits and never sees a failure directly.

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "vumo/base/channel.hpp"
#include "vumo/base/result.hpp"
#include "vumo/gui/common/workers.hpp"

namespace vumo::gui::account {

std::optional<std::string> current_access_token();
// None empties the holder.
void set_current_access_token(std::optional<std::string> token);

// What the checkout of the card flow charges.
inline constexpr int64_t kCheckoutCents = 2000;
inline constexpr const char* kCheckoutPageRefused = "checkout page address refused";

// The checkout page was opened; `selector` is the caller's, handed back.
struct CheckoutOpened {
  uint8_t selector = 0;
  bool operator==(const CheckoutOpened&) const = default;
};
// The error text for the billing window.
struct CheckoutFailed {
  std::string error;
  bool operator==(const CheckoutFailed&) const = default;
};
using CheckoutReport = std::variant<CheckoutOpened, CheckoutFailed>;

// Opens a page in the browser (common::open_url unless a test gives its own).
using OpenPage = std::function<base::Result<void>(std::string_view url)>;

// The worker's whole run, blocking (30 s at most for the request): every
// trailing "/" of `base_url` dropped, POST "{base}/billing/checkout" with
// {"cents": cents}; "checkout request failed: {}" when nothing answered,
// "checkout failed ({status})" outside 2xx, "checkout returned no url" when
// the answer's "url" is not a text, "checkout page address refused" when it
// is not an https address, the opener's error when the browser does not
// start; else CheckoutOpened{selector}.
CheckoutReport checkout_worker(std::string base_url, const std::string& access_token, int64_t cents, uint8_t selector,
                               const OpenPage& open = {});

// Starts checkout_worker for kCheckoutCents on a worker of its own and
// returns at once; its one report goes to `tx` (a message type that can be
// made from a CheckoutReport, so the billing channel may carry more).
template <class Message>
  requires std::constructible_from<Message, CheckoutReport>
void spawn_control_plane_fetch(base::Sender<Message> tx, std::string base_url, std::string access_token,
                               uint8_t selector) {
  common::spawn_worker("gui-checkout", [tx = std::move(tx), base = std::move(base_url),
                                        token = std::move(access_token), selector](std::stop_token) {
    (void)tx.send(Message(checkout_worker(base, token, kCheckoutCents, selector)));
  });
}

}  // namespace vumo::gui::account
