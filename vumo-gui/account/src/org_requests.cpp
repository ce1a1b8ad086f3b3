#include "vumo/gui/account/org_requests.hpp"

#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json_fields.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/gui/account/control_request.hpp"
#include "vumo/gui/account/token_client.hpp"
#include "vumo/gui/common/http_client.hpp"

namespace vumo::gui::account {
namespace {

namespace jf = json_fields;

constexpr const char* kUnauthorized = "unauthorized \u2014 sign in again";

std::optional<PendingInvite> read_invite(const nlohmann::json& item) {
  if (jf::boolean(item, "accepted") == true) return std::nullopt;
  auto id = jf::nonempty_text(item, "id");
  if (!id) return std::nullopt;
  return PendingInvite{std::move(*id), jf::text_or(item, "email", ""), jf::text_or(item, "role", ""),
                       jf::text_or(item, "expires_at", "")};
}

// Member problems are never reported: any failure gives no members.
std::vector<OrgMember> read_members(const base::Result<std::string>& principals,
                                    const base::Result<std::string>& memberships) {
  if (!principals || !memberships) return {};
  auto people = jf::parse_answer(*principals, "/principals");
  auto links = jf::parse_answer(*memberships, "/memberships");
  if (!people || !links || !people->is_array() || !links->is_array()) return {};
  std::map<std::string, std::pair<std::string, std::string>> known;  // id -> (name, e-mail)
  for (const auto& p : *people) {
    auto id = jf::nonempty_text(p, "id");
    if (!id) continue;
    std::string name = jf::nonempty_text(p, "name").value_or(*id);
    known[*id] = {std::move(name), jf::text_or(p, "email", "")};
  }
  std::vector<OrgMember> out;
  for (const auto& m : *links) {
    auto id = jf::nonempty_text(m, "principal_id");
    if (!id) continue;
    OrgMember member{*id, *id, "", jf::text_or(m, "role", "")};
    if (auto it = known.find(*id); it != known.end()) {
      member.name = it->second.first;
      member.email = it->second.second;
    }
    out.push_back(std::move(member));
  }
  return out;
}

// One member action: the request, then a reload of the lists on success.
struct MemberAction {
  std::string method;
  std::string path;
  std::optional<std::string> body;
  std::string failure;  // "couldn't ...: {}"
  std::string success;
};

OrgSwitcherEventBody run_member_action(const ControlPlaneCall& call, const MemberAction& action,
                                       const std::string& org_id) {
  auto answer = control_request(action.method, call.base + action.path, call.token, action.body);
  if (!answer) return MemberNotice{false, fmt::format(fmt::runtime(action.failure), answer.error())};
  if (answer->status < 200 || answer->status > 299) {
    return MemberNotice{
        false, fmt::format(fmt::runtime(action.failure), error_text_from_response(answer->status, answer->body))};
  }
  auto lists = load_members_and_invites(call);
  if (!lists) return MemberNotice{true, action.success + " (refresh to update the list)"};
  return MembersLoaded{org_id, std::move(lists->invites), std::move(lists->members), std::nullopt,
                       MemberStatus{true, action.success}};
}

}  // namespace

base::Result<std::string> control_plane_get(const ControlPlaneCall& call, std::string_view path) {
  auto answer = control_request("GET", call.base + std::string(path), call.token, std::nullopt);
  if (!answer) return base::Err("{} {}", path, answer.error());
  if (answer->status == 401) return base::Err("{}", kUnauthorized);
  if (answer->status >= 200 && answer->status <= 299) return std::move(answer->body);
  return base::Err("{} failed ({})", path, common::status_with_reason(answer->status));
}

std::string error_text_from_response(long status, std::string_view body) {
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (auto error = jf::nonempty_text(doc, "error")) return shorten_error_body(*error);
  std::string shown = shorten_error_body(body);
  if (!shown.empty()) return shown;
  return common::status_with_reason(status);
}

base::Result<std::vector<OrgSummary>> parse_org_list(std::string_view text) {
  auto doc = jf::parse_answer(text, "/me/orgs");
  if (!doc) return base::Err("{}", doc.error());
  if (!doc->is_object() || !doc->contains("orgs") || !(*doc)["orgs"].is_array()) {
    return base::Err("/me/orgs response missing `orgs` array");
  }
  std::vector<OrgSummary> out;
  for (const auto& item : (*doc)["orgs"]) {
    auto id = jf::nonempty_text(item, "org_id");
    if (!id) continue;
    std::string name = jf::text(item, "name").value_or(*id);
    out.push_back(
        {std::move(*id), std::move(name), jf::text_or(item, "role", ""), jf::boolean(item, "is_home").value_or(false)});
  }
  return out;
}

base::Result<std::vector<RemoteSwarm>> parse_swarm_list(std::string_view text) {
  return jf::read_each(text, "/swarms", [](const nlohmann::json& item) -> std::optional<RemoteSwarm> {
    auto name = jf::nonempty_text(item, "name");
    if (!name) return std::nullopt;
    return RemoteSwarm{jf::text_or(item, "id", ""), jf::nonempty_text(item, "org_id").value_or(""), std::move(*name),
                       jf::nonempty_text(item, "status"), jf::nonempty_text(item, "url")};
  });
}

base::Result<MembersAndInvites> load_members_and_invites(const ControlPlaneCall& call) {
  auto invites_text = control_plane_get(call, "/invites");
  if (!invites_text) return base::Err("{}", invites_text.error());
  auto invites = jf::read_each(*invites_text, "/invites", read_invite);
  if (!invites) return base::Err(invites.error());
  const auto principals = control_plane_get(call, "/principals");
  const auto memberships = control_plane_get(call, "/memberships");
  return MembersAndInvites{std::move(*invites), read_members(principals, memberships)};
}

OrgSwitcherEventBody run_org_load_worker(const ControlPlaneCall& call) {
  auto orgs = control_plane_read(call, "/me/orgs", parse_org_list);
  auto swarms = control_plane_read(call, "/swarms", parse_swarm_list);  // whatever the first outcome
  if (orgs && swarms) return OrgsLoaded{std::move(*orgs), std::move(*swarms), std::nullopt};
  if (orgs) return OrgsLoaded{std::move(*orgs), {}, fmt::format("could not load swarms: {}", swarms.error())};
  if (swarms) return OrgsLoaded{{}, std::move(*swarms), fmt::format("could not load orgs: {}", orgs.error())};
  return OrgsLoadFailed{orgs.error()};
}

OrgSwitcherEventBody run_load_members_worker(const ControlPlaneCall& call, const std::string& org_id) {
  auto lists = load_members_and_invites(call);
  if (!lists) return MembersLoaded{org_id, {}, {}, lists.error(), std::nullopt};
  return MembersLoaded{org_id, std::move(lists->invites), std::move(lists->members), std::nullopt, std::nullopt};
}

OrgSwitcherEventBody run_send_invite_worker(const ControlPlaneCall& call, const std::string& email,
                                            const std::string& role, const std::string& org_id) {
  return run_member_action(call,
                           {"POST", "/invites", nlohmann::json{{"email", email}, {"role", role}}.dump(),
                            "couldn't send invite: {}", fmt::format("invite sent to {}", email)},
                           org_id);
}

OrgSwitcherEventBody run_revoke_invite_worker(const ControlPlaneCall& call, const std::string& invite_id,
                                              const std::string& org_id) {
  return run_member_action(
      call,
      {"DELETE", "/invites/" + path_segment(invite_id), std::nullopt, "couldn't revoke invite: {}", "invite revoked"},
      org_id);
}

OrgSwitcherEventBody run_change_role_worker(const ControlPlaneCall& call, const std::string& principal_id,
                                            const std::string& role, const std::string& org_id) {
  return run_member_action(call,
                           {"PUT", "/memberships/" + path_segment(principal_id), nlohmann::json{{"role", role}}.dump(),
                            "couldn't change role: {}", fmt::format("role changed to {}", role)},
                           org_id);
}

OrgSwitcherEventBody run_remove_member_worker(const ControlPlaneCall& call, const std::string& principal_id,
                                              const std::string& org_id) {
  return run_member_action(call,
                           {"DELETE", "/memberships/" + path_segment(principal_id), std::nullopt,
                            "couldn't remove member: {}", "member removed"},
                           org_id);
}

}  // namespace vumo::gui::account
