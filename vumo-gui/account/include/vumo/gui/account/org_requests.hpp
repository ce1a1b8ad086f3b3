#pragma once
// The organisation switcher's control-plane calls: one GET routine, the
// readers of its answers, and the six worker bodies (orgs and swarms,
// members and invites, invite, revoke, role change, removal). Each body makes
// its requests with the bearer token it is given, blocks until they are
// answered (30 s at most each) and returns the one event it produced; the
// switcher runs them on workers and sends the event on its channel.
//
//   auto event = run_send_invite_worker({base, token}, "ann@example.com", "member", "org-1");
//
// Organisation, invite and principal ids go into paths as one
// percent-encoded segment each ("o/1" is sent as "o%2F1"). No token appears
// in a returned text; answer bodies shown as errors are shortened and masked.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::gui::account {

struct OrgSummary {
  std::string org_id;  // never empty
  std::string name;
  std::string role;  // the operator's role in it
  bool is_home = false;
  bool operator==(const OrgSummary&) const = default;
};

struct RemoteSwarm {
  std::string id;
  std::string org_id;
  std::string name;  // never empty
  std::optional<std::string> status;
  std::optional<std::string> url;
  bool operator==(const RemoteSwarm&) const = default;
};

struct PendingInvite {
  std::string id;  // never empty
  std::string email;
  std::string role;
  std::string expires_at;  // as sent
  bool operator==(const PendingInvite&) const = default;
};

struct OrgMember {
  std::string principal_id;  // never empty
  std::string name;
  std::string email;
  std::string role;
  bool operator==(const OrgMember&) const = default;
};

// The result line of a member action: (ok, text).
using MemberStatus = std::pair<bool, std::string>;

struct OrgsLoaded {
  std::vector<OrgSummary> orgs;
  std::vector<RemoteSwarm> swarms;
  std::optional<std::string> error;
};
struct OrgsLoadFailed {
  std::string error;
};
struct MembersLoaded {
  std::string org_id;  // the organisation the request was made for
  std::vector<PendingInvite> invites;
  std::vector<OrgMember> members;
  std::optional<std::string> error;
  std::optional<MemberStatus> notice;
};
struct MemberNotice {
  bool ok = false;
  std::string text;
};
using OrgSwitcherEventBody = std::variant<OrgsLoaded, OrgsLoadFailed, MembersLoaded, MemberNotice>;

// Where a worker's requests go and what they carry.
struct ControlPlaneCall {
  std::string base;   // without trailing "/"
  std::string token;  // the bearer
};

// GET {base}{path}: the body of a 2xx answer; "unauthorized — sign in again"
// for 401; "{path} failed ({status line})" for any other status; "{path}
// request failed: {why}" when nothing was answered.
base::Result<std::string> control_plane_get(const ControlPlaneCall& call, std::string_view path);

// control_plane_get, then `read` of the body: its result, or the GET's error.
template <class Read>
auto control_plane_read(const ControlPlaneCall& call, std::string_view path, Read&& read)
    -> decltype(read(std::string_view{})) {
  auto text = control_plane_get(call, path);
  if (!text) return base::Err(text.error());
  return read(std::string_view(*text));
}

// A failed answer's text for the operator: its JSON `error` when a non-empty
// string, else the body (shortened, tokens masked), else the status line.
std::string error_text_from_response(long status, std::string_view body);

base::Result<std::vector<OrgSummary>> parse_org_list(std::string_view text);
base::Result<std::vector<RemoteSwarm>> parse_swarm_list(std::string_view text);

// /invites (its failure is the result's), then /principals and /memberships,
// whose failures only leave the member list empty.
struct MembersAndInvites {
  std::vector<PendingInvite> invites;
  std::vector<OrgMember> members;
};
base::Result<MembersAndInvites> load_members_and_invites(const ControlPlaneCall& call);

OrgSwitcherEventBody run_org_load_worker(const ControlPlaneCall& call);
OrgSwitcherEventBody run_load_members_worker(const ControlPlaneCall& call, const std::string& org_id);
OrgSwitcherEventBody run_send_invite_worker(const ControlPlaneCall& call, const std::string& email,
                                            const std::string& role, const std::string& org_id);
OrgSwitcherEventBody run_revoke_invite_worker(const ControlPlaneCall& call, const std::string& invite_id,
                                              const std::string& org_id);
OrgSwitcherEventBody run_change_role_worker(const ControlPlaneCall& call, const std::string& principal_id,
                                            const std::string& role, const std::string& org_id);
OrgSwitcherEventBody run_remove_member_worker(const ControlPlaneCall& call, const std::string& principal_id,
                                              const std::string& org_id);

}  // namespace vumo::gui::account
