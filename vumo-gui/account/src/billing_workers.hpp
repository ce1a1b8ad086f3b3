#pragma once
// What the billing and launch workers share: the transport error's own
// text, a pause that ends early when the worker is asked to stop, the
// opening of a payment page, the starters of the watchers and the hand-over
// of a live box.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "vumo/base/channel.hpp"
#include "vumo/base/result.hpp"
#include "vumo/gui/account/auth.hpp"
#include "vumo/gui/account/billing.hpp"

namespace vumo::gui::account {

// The account systems' log of the world, else standard error.
inline const base::Log& billing_log(ecs::World& world) {
  static const base::Log fallback;
  const auto* log = world.get_resource<AccountLog>();
  return log != nullptr ? log->log : fallback;
}

// control_request's error without its "request failed: " lead.
inline std::string transport_text(const std::string& error) {
  constexpr std::string_view lead = "request failed: ";
  return error.starts_with(lead) ? error.substr(lead.size()) : error;
}

// Sleeps `for_`; false when stop was asked for first.
inline bool pause(std::stop_token stop, std::chrono::milliseconds for_) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  return !cv.wait_for(lock, stop, for_, [] { return false; });
}

// Opens a payment page from the control plane in the browser: https only,
// through the argument-vector opener, never a shell. The error is "could
// not open the browser: ...".
base::Result<void> open_payment_page(std::string_view url);

void start_box_watch(const base::Sender<BillingEvent>& tx, const std::string& base, const std::string& token,
                     std::chrono::milliseconds poll);
// The live box becomes the current swarm (publish_watch.cpp).
void hand_over_live_box(const std::string& url, BillingWorld& w, PublishStatus& status, const base::Log& log);
void start_launch_check(const base::Sender<BillingEvent>& tx, const std::string& base, const std::string& id,
                        const std::string& token);

}  // namespace vumo::gui::account
