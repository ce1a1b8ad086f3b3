#pragma once
// The organisation switcher: a floating window listing the signed-in
// operator's organisations with their hosted swarms, the local swarms of the
// registry, and the members and pending invitations of the session's
// organisation, with the member actions. The state is the `OrgSwitcher`
// resource; the window's body draws a snapshot of it and returns what the
// operator did (an `OrgSwitcherRequests`); the requests run on workers
// (org_requests.hpp) and come back as events that poll_org_switcher applies.
//
// The orgs-and-swarms load also sets the world's hosted-box list
// (hosted_boxes.hpp): the URLs of the listed swarms that may carry a
// credential (https, or http to a loopback host). Everything here belongs to
// the operator who is signed in: a sign-out (a new Auth epoch) empties the
// lists and the box list, and events of workers started before it are
// dropped.
//
// The swarm browser opens the window through OrgWindowRequests:
//
//   world.init_resource<account::OrgWindowRequests>().open_org_switcher = true;
//
// A swarm chosen in the window is left in PendingOrgSwarmChoice for the
// connection code, which turns it into a connect request; a hosted swarm
// whose URL may not carry a credential is listed but never chosen.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vumo/base/channel.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/gui/account/auth.hpp"
#include "vumo/gui/account/hosted_boxes.hpp"
#include "vumo/gui/account/org_requests.hpp"
#include "vumo/gui/common/inbox.hpp"
#include "vumo/gui/files/swarm_registry.hpp"

namespace vumo::gui::account {

struct OrgSwitcherEvent {
  uint64_t epoch = 0;  // Auth::epoch when its worker started
  OrgSwitcherEventBody body;
};

// World resource.
struct OrgSwitcher : common::Inbox<OrgSwitcherEvent> {
  std::vector<OrgSummary> orgs;
  std::vector<RemoteSwarm> swarms;
  std::string members_org;
  std::vector<PendingInvite> invites;
  std::vector<OrgMember> members;
  std::string invite_email;
  std::string invite_role = "member";
  std::optional<std::string> members_error;
  std::optional<MemberStatus> member_status;
  bool members_expanded = false;
  bool members_busy = false;
  bool members_loaded = false;
  bool invite_busy = false;
  std::optional<std::string> load_error;
  bool open = false;
  bool loading = false;
  bool loaded = false;
  std::vector<std::string> local_swarms;  // the registry's local entries, read when the window opens
  uint64_t epoch = 0;                     // the Auth epoch the state belongs to
  bool sign_in_load_asked = false;        // load_orgs_on_sign_in has asked for this operator
  // The world's list, handed over when the windows are added.
  HostedBoxes hosted_boxes;
};

// World resource: the swarm browser's requests to open the organisation
// windows; each is cleared by the window it opens.
struct OrgWindowRequests {
  bool open_org_switcher = false;
  bool open_org_view = false;
};

struct ChooseHostedSwarm {
  std::string name;
  std::string url;
  bool operator==(const ChooseHostedSwarm&) const = default;
};
struct ChooseLocalSwarm {
  std::string name;
  bool operator==(const ChooseLocalSwarm&) const = default;
};
using OrgSwarmChoice = std::variant<ChooseHostedSwarm, ChooseLocalSwarm>;

// World resource: the swarm chosen last, until the connection code takes it.
struct PendingOrgSwarmChoice {
  std::optional<OrgSwarmChoice> choice;
};

// Whether a hosted swarm's URL may be dialled with the operator's
// credentials: https, or http to a loopback host.
bool hosted_swarm_dialable(const RemoteSwarm& swarm);
// The URLs of the swarms that are dialable, in order.
std::vector<std::string> hosted_box_urls(const std::vector<RemoteSwarm>& swarms);

// What the body draws, for one frame.
struct OrgSwitcherSnapshot {
  const OrgSwitcher& state;
  std::string connected;              // the connected swarm's name
  std::optional<std::string> org_id;  // the session's organisation; none signed out
};

// What the body asked for in one frame; each request at most once.
struct OrgSwitcherRequests {
  bool close = false;
  bool refresh = false;
  bool toggle_members = false;
  std::optional<std::string> load_members;                         // org id
  std::optional<std::pair<std::string, std::string>> invite;       // e-mail, role
  std::optional<std::string> revoke;                               // invite id
  std::optional<std::string> remove;                               // principal id
  std::optional<std::pair<std::string, std::string>> change_role;  // principal id, role
  std::optional<OrgSwarmChoice> connect;  // a name and URL, or a local name: never a credential
  std::string invite_email;               // as edited
  std::string invite_role;
};

// The window's contents. The window's own is draw_org_switcher_body
// (account_views.hpp); tests hand in others.
using OrgSwitcherBody = OrgSwitcherRequests (*)(const OrgSwitcherSnapshot& snapshot);
OrgSwitcherRequests draw_org_switcher_body(const OrgSwitcherSnapshot& snapshot);

// Draws the "org-switcher" window over the snapshot with `body` inside.
OrgSwitcherRequests draw_org_switcher_window(const OrgSwitcherSnapshot& snapshot,
                                             OrgSwitcherBody body = draw_org_switcher_body);

// Starts the orgs-and-swarms load; signed out, only sets the sign-in hint.
void request_orgs_and_swarms(OrgSwitcher& sw, const Auth& auth);

// Applies the body's requests in their order; the chosen swarm (closing the
// window) is returned.
std::optional<OrgSwarmChoice> apply_org_switcher_requests(OrgSwitcher& sw, const Auth& auth,
                                                          OrgSwitcherRequests requests);

// One UI pass. `open_requested` is the swarm browser's flag (cleared here;
// the opening lists the local swarms of `registry`); `draw` is false when no
// UI frame is open (nothing is drawn then).
std::optional<OrgSwarmChoice> draw_org_switcher(OrgSwitcher& sw, const Auth& auth, files::SwarmRegistryFile& registry,
                                                bool& open_requested, const std::string& connected, bool draw = true,
                                                OrgSwitcherBody body = draw_org_switcher_body);

// Every frame: a new Auth epoch empties the state first; then the waiting
// events of the current epoch are applied in arrival order.
void poll_org_switcher(OrgSwitcher& sw, const Auth& auth);

// Once per signed-in operator: the load that fills the hosted-box list, so
// a hosted box gets its single sign-on without the window being opened.
void load_orgs_on_sign_in(OrgSwitcher& sw, const Auth& auth);

// The systems over the world's resources (they do nothing without Auth).
void draw_org_switcher_system(ecs::World& world);
void poll_org_switcher_system(ecs::World& world);

// The resources of both organisation windows and their every-frame systems
// (poll and the sign-in load); the UI-pass systems are the windowed
// assembly's to add.
void add_org_windows(ecs::App& app);

}  // namespace vumo::gui::account
