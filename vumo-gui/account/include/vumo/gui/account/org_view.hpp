#pragma once
// The organisation view: a floating window with the wallet of the session's
// organisation (balance, auto-refill, recent charges) and its hosted swarms
// with the state of their boxes. The state is the `OrgView` resource; its
// two loads run on workers (org_wallet.hpp) and come back as events that
// poll_org_view applies; the body draws a snapshot and returns the
// operator's intents.
//
// The first opening loads both parts, later openings only a part that never
// finished loading; while open and signed in the swarms are reloaded 15 s
// after the last swarms load began. Signed out, the view closes itself; a
// sign-out (a new Auth epoch) empties it and drops the events of loads
// begun before.
//
// The swarm browser opens it through OrgWindowRequests (org_switcher.hpp):
//
//   world.init_resource<account::OrgWindowRequests>().open_org_view = true;

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vumo/gui/common/inbox.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/gui/account/auth.hpp"
#include "vumo/gui/account/org_wallet.hpp"

namespace vumo::gui::account {

inline constexpr std::chrono::seconds kOrgSwarmsRefresh{15};

using OrgViewEventBody = std::variant<SwarmsLoaded, CreditsLoaded>;
struct OrgViewEvent {
  uint64_t epoch = 0;  // Auth::epoch when its worker started
  OrgViewEventBody body;
};

// World resource.
struct OrgView : common::Inbox<OrgViewEvent> {
  std::optional<BalanceRecord> balance;
  std::optional<AutoRefillSettings> auto_refill;
  std::vector<ChargeRecord> charges;
  std::vector<SwarmBoxRow> swarms;
  std::optional<std::string> balance_error, auto_refill_error, charges_error;
  std::optional<std::string> swarms_error;
  std::optional<std::string> box_status_note;
  std::optional<std::chrono::steady_clock::time_point> swarms_requested_at;
  bool open = false;
  bool credits_loading = false, credits_loaded = false;
  bool swarms_loading = false, swarms_loaded = false;
  uint64_t epoch = 0;  // the Auth epoch the state belongs to
};

// What the body asked for in one frame.
struct OrgViewRequests {
  bool close = false;
  bool refresh_credits = false;
  bool refresh_swarms = false;
};
using OrgViewReport = OrgViewRequests;

// Draws the "org-view" window over the view's state with its body
// (org_view_body.hpp) inside.
OrgViewRequests draw_org_view_window(const OrgView& view);

void request_org_swarms(OrgView& view, const Auth& auth,
                        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
void request_org_credits(OrgView& view, const Auth& auth);

void apply_org_view_report(OrgView& view, const Auth& auth, const OrgViewRequests& report);

// One UI pass. `open_requested` is the swarm browser's flag (cleared here);
// `draw` is false when no UI frame is open (nothing is drawn then, the
// opening, closing and automatic refresh still happen).
void draw_org_view(OrgView& view, const Auth& auth, bool& open_requested, bool draw = true,
                   std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Every frame: a new Auth epoch empties the view first; then the waiting
// events of the current epoch are applied in arrival order. A loaded balance
// is also handed to `record_balance` (the wallet's balance, when the client
// keeps one). Amounts the view shows as "—" are logged once, on arrival.
void poll_org_view(OrgView& view, const Auth& auth, const std::function<void(int64_t)>& record_balance = {});

void draw_org_view_system(ecs::World& world);
void poll_org_view_system(ecs::World& world);

}  // namespace vumo::gui::account
