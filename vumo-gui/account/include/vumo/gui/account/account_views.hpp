#pragma once
// The contents of two account windows: the sign-in view drawn inside the
// sign-in layer, and the organisations and swarms switcher with its
// members section. The windows' systems copy their state into a view,
// call these bodies and carry out the request record they return.
//
// What each body shows is worked out first as plain rows (switcher_rows,
// the members helpers), which the drawing then follows, so what a control
// asks for can be read without a frame.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vumo/gui/account/auth.hpp"
#include "vumo/gui/account/org_switcher.hpp"
#include "vumo/gui/ui/layout.hpp"

namespace vumo::gui::account {

// ---- Sign-in view

inline constexpr float kSignInFormWidth = 320;

// (screen height - 320) / 2, not below 0, rounded to a multiple of 1/32.
float sign_in_top_space(float screen_height);
// "Sign in" may be pressed: no sign-in in flight, an e-mail that is not only
// white space and a password.
bool sign_in_enabled(const account::Auth& auth);

// A top-down layout centred on the screen's width, holding the screen.
void draw_sign_in_layout(ui::ScreenRect screen, account::Auth& auth, account::SignInRequests& requests);
// Title, form, progress row and last error.
void draw_sign_in_screen(account::Auth& auth, account::SignInRequests& requests, float left);
// The Google button, the e-mail and password fields and "Sign in".
void draw_sign_in_form(account::Auth& auth, account::SignInRequests& requests, float left);
// The spinner row while a sign-in is in flight.
void draw_signing_in(const account::Auth& auth, float left);

// What the sign-in view says when the sign-in service could not be
// reached: how to open this machine's board without signing in.
inline constexpr std::string_view kOfflineTitle = "The JAXO sign-in service cannot be reached.";
inline constexpr std::string_view kOfflineWay =
    "To use the board on this machine without signing in, quit JAXO and start it again with "
    "VUMO_SKIP_LOGIN=1 set, for example from a terminal:";
inline constexpr std::string_view kOfflineCommand = "VUMO_SKIP_LOGIN=1 vumo-gui";
inline constexpr std::string_view kOfflineOpens =
    "It then opens the swarm it was last connected to, else this machine's own engine (the swarm \"local\"), "
    "which it starts when none is running.";
// Whether the view shows that way now: the last sign-in failed without an
// answer from the service.
bool offline_way_shown(const account::Auth& auth);

// ---- Organisations and swarms switcher

inline constexpr const char* kNoUrlYet = "    (no url yet \u2014 publish in progress)";
inline constexpr const char* kInsecureAddress = "(insecure address \u2014 not connectable)";

// What a swarm row shows and what its "connect" asks for (none: the button
// does nothing).
struct SwarmRowView {
  std::string name;
  std::optional<std::string> status;
  bool connected = false;
  std::optional<account::OrgSwarmChoice> connect;
  std::optional<std::string> note;  // the line under the row, or after it
  bool operator==(const SwarmRowView&) const = default;
};

// Under an organisation: nothing, the members section, or the hint that the
// operator must sign in to that organisation to manage it.
enum class MembersPlace : uint8_t { None, Section, SignInHint };

struct OrgBlockView {
  account::OrgSummary org;
  std::vector<SwarmRowView> swarms;  // its hosted swarms, in list order
  MembersPlace members = MembersPlace::None;
};

struct SwitcherRows {
  bool loading_row = false;  // the load is in flight and nothing is listed yet
  std::vector<OrgBlockView> orgs;
  bool no_orgs = false;  // "no orgs found"
  std::vector<SwarmRowView> local;
};

// The rows of the switcher. `local_swarms` are the registry's local names.
SwitcherRows switcher_rows(const account::OrgSwitcherSnapshot& snap);
// One hosted swarm's row: a URL that may carry a credential connects; no
// URL notes the publish in progress; any other URL notes it is refused.
SwarmRowView remote_swarm_row(const account::RemoteSwarm& swarm, const std::string& connected);

account::OrgSwitcherRequests draw_org_switcher_body(const account::OrgSwitcherSnapshot& snap);

// ---- Members and invites

inline constexpr std::string_view kMemberRoles[] = {"member", "admin", "owner"};

// The trimmed e-mail holds "@", is longer than 2 bytes, and no invite is in
// flight.
bool invite_enabled(std::string_view email, bool invite_busy);
// "expires " and the date part of the stamp; empty for no stamp.
std::string invite_expiry_text(std::string_view expires_at);
// The name, else the principal id.
std::string member_shown_name(const account::OrgMember& member);
// The role change a pick asks for; none when it is the member's role.
std::optional<std::pair<std::string, std::string>> role_change(const account::OrgMember& member,
                                                               std::string_view picked);
// An expanded section whose lists were not loaded asks for them while idle.
bool members_load_wanted(const account::OrgSwitcher& sw);

// The collapsible section for the organisation `org_id`.
void draw_members_section(const account::OrgSwitcher& sw, const std::string& org_id, account::OrgSwitcherRequests& out);

}  // namespace vumo::gui::account
