#pragma once
// Paying for the hosted service and watching launches: the `Billing` resource
// (wallet balance of the session's organisation, the billing window's page
// and lines, the channel every billing and launch worker reports on), the
// launch band's `PublishStatus`, and the frame systems that apply the
// workers' messages and keep the balance fresh.
//
//   world.init_resource<Billing>();
//   poll_billing(billing, status, publish, connect, conn, log);  // every frame
//   refresh_balance(billing, auth, focused, now);                 // every frame
//
// Workers own copies of what they need and send exactly one message each
// (the launch watchers a few in a row); nothing here blocks the frame.
// Money is integer cents.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vumo/base/channel.hpp"
#include "vumo/base/log.hpp"
#include "vumo/base/result.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/gui/account/hosted_boxes.hpp"
#include "vumo/gui/account/auth.hpp"
#include "vumo/gui/common/connection_records.hpp"
#include "vumo/gui/common/inbox.hpp"
#include "vumo/gui/files/swarm_registry.hpp"

namespace vumo::gui::account {

// The template reference of a board sent to boot a box with.
inline constexpr const char* kPublishTemplateRef = "desktop-publish";

namespace billing_event {
struct NeedsFunds {};
struct NeedsBox {
  std::string swarm_file;
};
struct SubscriptionCheckoutOpened {
  std::string tier;
};
struct CheckoutOpened {
  bool retry = false;
};
struct Funded {
  int64_t charged_cents = 0;
  int64_t balance_cents = 0;
  bool retry = false;
};
struct PaymentFailed {
  std::string message;
};
struct BalanceLoaded {
  int64_t balance_cents = 0;
};
struct BalanceFailed {
  std::string error;
};
struct Failure {
  std::string error;
};
struct LaunchStatus {
  std::string text;
};
struct LaunchLive {
  std::string box_url;
};
struct LaunchSlow {
  std::string provision_id;
};
struct LaunchUnwatched {
  std::optional<std::string> provision_id;
  std::optional<std::string> last_status;
};
struct LaunchFailed {
  std::optional<std::string> error;
  std::string status;
};
struct LaunchLostContact {
  std::string provision_id;
};
}  // namespace billing_event

using BillingEvent =
    std::variant<billing_event::NeedsFunds, billing_event::NeedsBox, billing_event::SubscriptionCheckoutOpened,
                 billing_event::CheckoutOpened, billing_event::Funded, billing_event::PaymentFailed,
                 billing_event::BalanceLoaded, billing_event::BalanceFailed, billing_event::Failure,
                 billing_event::LaunchStatus, billing_event::LaunchLive, billing_event::LaunchSlow,
                 billing_event::LaunchUnwatched, billing_event::LaunchFailed, billing_event::LaunchLostContact>;

enum class BillingView : uint8_t { Closed = 0, AddCredits = 1, BillingSummary = 2, ChooseBox = 3 };

// World resource.
struct Billing : common::Inbox<BillingEvent> {
  std::optional<int64_t> balance_cents;
  std::string amount_text = "20";
  std::optional<std::string> publish_swarm_file;  // of a publish refused for lack of a box
  std::optional<std::string> org_id;              // whose balance balance_cents is
  std::optional<std::string> notice;
  std::optional<std::string> error;
  std::optional<std::chrono::steady_clock::time_point> balance_updated_at;
  std::optional<std::chrono::steady_clock::time_point> refresh_started_at;
  uint32_t refresh_failures = 0;
  bool retry_publish = false;  // publish again once the funding or checkout completes
  bool busy = false;           // a fund, checkout or subscribe request runs
  bool refresh_in_flight = false;
  BillingView view = BillingView::Closed;
};

enum class BandState : uint8_t { InProgress = 0, Slow = 1, Unwatched = 2, LostContact = 3, Failed = 4 };

struct PublishBand {
  std::string text;
  std::optional<std::string> detail;
  std::optional<std::string> provision_id;  // what CHECK AGAIN asks about
  bool details_open = false;
  BandState state = BandState::InProgress;
  bool operator==(const PublishBand&) const = default;
};

// World resource: the launch band, when there is one. `set_again` names the
// masked values the last publish left out (webhook secrets, fetch header
// values the engine never shows a client); the band keeps showing them
// while the launch it belongs to goes on.
struct PublishStatus {
  std::optional<PublishBand> band;
  std::vector<std::string> set_again;  // "webhook secret of A", "header Authorization of B"
  bool empty() const { return !band; }
};

// Where the control plane and the money pages are reached; the tests point
// the pacing of the watchers at milliseconds.
struct WatchPacing {
  std::chrono::milliseconds provision_poll{2000};
  std::chrono::milliseconds box_poll{5000};
};

// World resource: whether some window of the client has the input focus.
// Without a windowing layer (the headless runs) it stays true.
struct WindowFocus {
  bool focused = true;
};

// The access token the launch and billing requests of this frame carry:
// the signed-in session's. The one place that reads it.
std::optional<std::string> billing_access_token(const Auth* auth);

// The balance in cents of a /balance answer: `balance_cents`, else
// `balance`, else the document itself, each only as a signed 64-bit integer.
std::optional<int64_t> parse_wallet_balance(std::string_view text);

// GET {base}/orgs/{org}/balance: BalanceLoaded, or BalanceFailed with the
// transport error, "HTTP {status}" or "unreadable /balance body: {body}".
BillingEvent run_balance_fetch_worker(const std::string& base, const std::string& token, const std::string& org_id);

// Starts a balance fetch on a worker: sets refresh_in_flight and
// refresh_started_at (to `now`); the answer comes back on the channel.
void spawn_control_plane_request(Billing& billing, const std::string& token, const std::string& org_id,
                                 std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The seconds to the next automatic fetch after `failures` failed ones in a
// row: 45, 90, 180, then 360.
std::chrono::seconds balance_refresh_interval(uint32_t failures);

// Every frame: follows the session's organisation and starts a fetch when
// one is due (focused, signed in, none in flight, the interval passed).
void refresh_balance(Billing& billing, const Auth* auth, bool focused, const base::Log& log,
                     std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// A balance from the organisation view's credits load.
void record_balance(Billing& billing, int64_t cents,
                    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// What poll_billing needs besides the two resources it applies messages to.
struct BillingWorld {
  common::PublishRequest& publish;
  common::ConnectRequest& connect;
  files::SwarmRegistryFile& registry;                   // where a live box's hand-over is recorded
  const common::SwarmConnection* connection = nullptr;  // its name is the local board's
  const Auth* auth = nullptr;
  WatchPacing pacing{};
  HostedBoxes* hosted_boxes = nullptr;  // a live box joins them
};

// Every frame: applies the waiting messages in arrival order (Billing's part
// and the band's), re-issues a publish after a funding with retry, hands a
// live box over to the connection (recording the supersession in
// swarms.toml) and starts the box watch after a subscription checkout.
void poll_billing(Billing& billing, PublishStatus& status, BillingWorld& world, const base::Log& log);

// The systems over the world's resources, and their registration (Billing,
// PublishStatus, WatchPacing, WindowFocus; poll_billing, refresh_balance and
// process_publish_requests in Update).
void poll_billing_system(ecs::World& world);
void refresh_balance_system(ecs::World& world);
void add_billing(ecs::App& app);

}  // namespace vumo::gui::account
