#include "vumo/gui/account/org_switcher.hpp"

#include <cstdio>
#include <functional>

#include <fmt/format.h>

#include "org_worker.hpp"
#include "vumo/gui/account/control_request.hpp"
#include "vumo/gui/account/org_view.hpp"
#include "vumo/gui/common/connection_records.hpp"
#include "vumo/gui/files/swarm_registry_handle.hpp"

namespace vumo::gui::account {
namespace {

using Work = std::function<OrgSwitcherEventBody(const ControlPlaneCall&)>;

void start(OrgSwitcher& sw, const Auth& auth, const ControlPlaneCall& call, Work work) {
  start_org_worker(sw.tx, auth.epoch, call, std::move(work));
}

// A member action: the sign-in hint without a session, else `begin` and its
// worker, which is handed the switcher's members_org.
void start_member_action(OrgSwitcher& sw, const Auth& auth, const char* signed_out, bool& busy,
                         std::function<OrgSwitcherEventBody(const ControlPlaneCall&, const std::string&)> work) {
  auto call = control_plane_call(auth);
  if (!call) {
    sw.member_status = MemberStatus{false, auth.session ? call.error() : std::string(signed_out)};
    return;
  }
  busy = true;
  sw.member_status.reset();
  start(sw, auth, *call,
        [work = std::move(work), org = sw.members_org](const ControlPlaneCall& c) { return work(c, org); });
}

// What belongs to the operator who signed out.
void forget_operator(OrgSwitcher& sw) {
  sw.orgs.clear();
  sw.swarms.clear();
  sw.members_org.clear();
  sw.invites.clear();
  sw.members.clear();
  sw.invite_email.clear();
  sw.members_error.reset();
  sw.member_status.reset();
  sw.members_busy = sw.members_loaded = sw.invite_busy = false;
  sw.load_error.reset();
  sw.loading = sw.loaded = false;
  sw.sign_in_load_asked = false;
  sw.hosted_boxes.set({});
}

void apply_event(OrgSwitcher& sw, OrgSwitcherEventBody& body) {
  if (auto* loaded = std::get_if<OrgsLoaded>(&body)) {
    sw.loading = false;
    sw.loaded = true;
    sw.orgs = std::move(loaded->orgs);
    sw.swarms = std::move(loaded->swarms);
    sw.load_error = std::move(loaded->error);
    sw.hosted_boxes.set(hosted_box_urls(sw.swarms));
    std::fputs(
        fmt::format("[org-switcher] loaded {} org(s), {} remote swarm(s)\n", sw.orgs.size(), sw.swarms.size()).c_str(),
        stdout);
    std::fflush(stdout);
  } else if (auto* failed = std::get_if<OrgsLoadFailed>(&body)) {
    sw.loading = false;
    sw.loaded = true;
    base::write_stderr_line(fmt::format("[org-switcher] load failed: {}", failed->error));
    sw.load_error = std::move(failed->error);
  } else if (auto* members = std::get_if<MembersLoaded>(&body)) {
    sw.members_busy = sw.invite_busy = false;
    sw.members_loaded = true;
    sw.members_org = std::move(members->org_id);
    sw.invites = std::move(members->invites);
    sw.members = std::move(members->members);
    sw.members_error = std::move(members->error);
    if (members->notice) {
      if (members->notice->first) sw.invite_email.clear();
      sw.member_status = std::move(members->notice);
    }
  } else if (auto* notice = std::get_if<MemberNotice>(&body)) {
    sw.members_busy = sw.invite_busy = false;
    if (notice->ok) sw.invite_email.clear();
    sw.member_status = MemberStatus{notice->ok, std::move(notice->text)};
  }
}

std::vector<std::string> local_swarm_names(files::SwarmRegistryFile& registry) {
  std::vector<std::string> names;
  for (const auto& entry : files::load_swarm_registry(registry).swarm) {
    if (entry.kind == files::SwarmKind::Local) names.push_back(entry.name);
  }
  return names;
}

}  // namespace

bool hosted_swarm_dialable(const RemoteSwarm& swarm) { return swarm.url && credential_target_allowed(*swarm.url); }

std::vector<std::string> hosted_box_urls(const std::vector<RemoteSwarm>& swarms) {
  std::vector<std::string> urls;
  for (const auto& s : swarms) {
    if (hosted_swarm_dialable(s)) urls.push_back(*s.url);
  }
  return urls;
}

void request_orgs_and_swarms(OrgSwitcher& sw, const Auth& auth) {
  if (!auth.session) {
    sw.load_error = "sign in to see your orgs";
    return;
  }
  auto call = control_plane_call(auth);
  if (!call) {
    sw.load_error = call.error();
    return;
  }
  sw.loading = true;
  sw.load_error.reset();
  start(sw, auth, *call, [](const ControlPlaneCall& c) { return run_org_load_worker(c); });
}

std::optional<OrgSwarmChoice> apply_org_switcher_requests(OrgSwitcher& sw, const Auth& auth,
                                                          OrgSwitcherRequests requests) {
  if (requests.close) sw.open = false;
  if (requests.refresh && !sw.loading) {
    request_orgs_and_swarms(sw, auth);
    sw.members_loaded = false;
  }
  if (requests.invite_email != sw.invite_email) sw.invite_email = std::move(requests.invite_email);
  if (requests.invite_role != sw.invite_role) sw.invite_role = std::move(requests.invite_role);
  if (requests.toggle_members) sw.members_expanded = !sw.members_expanded;
  if (requests.load_members) {
    auto call = control_plane_call(auth);
    if (!call) {
      sw.member_status = MemberStatus{false, auth.session ? call.error() : "sign in to manage members"};
    } else {
      sw.members_org = *requests.load_members;
      sw.members_busy = true;
      sw.members_error.reset();
      start(sw, auth, *call,
            [org = sw.members_org](const ControlPlaneCall& c) { return run_load_members_worker(c, org); });
    }
  }
  if (requests.invite) {
    start_member_action(sw, auth, "sign in to invite members", sw.invite_busy,
                        [invite = *requests.invite](const ControlPlaneCall& c, const std::string& org) {
                          return run_send_invite_worker(c, invite.first, invite.second, org);
                        });
  }
  if (requests.revoke) {
    start_member_action(sw, auth, "sign in to revoke invites", sw.members_busy,
                        [id = *requests.revoke](const ControlPlaneCall& c, const std::string& org) {
                          return run_revoke_invite_worker(c, id, org);
                        });
  }
  if (requests.remove) {
    start_member_action(sw, auth, "sign in to manage members", sw.members_busy,
                        [id = *requests.remove](const ControlPlaneCall& c, const std::string& org) {
                          return run_remove_member_worker(c, id, org);
                        });
  }
  if (requests.change_role) {
    start_member_action(sw, auth, "sign in to manage members", sw.members_busy,
                        [change = *requests.change_role](const ControlPlaneCall& c, const std::string& org) {
                          return run_change_role_worker(c, change.first, change.second, org);
                        });
  }
  if (!requests.connect) return std::nullopt;
  sw.open = false;
  if (const auto* hosted = std::get_if<ChooseHostedSwarm>(&*requests.connect)) {
    // Only a URL the credential rule allows is dialled: the operator's
    // control-plane token may follow the connection there.
    if (!credential_target_allowed(hosted->url)) {
      base::write_stderr_line(
          fmt::format("[org-switcher] not dialling '{}': {} is neither https nor loopback", hosted->name, hosted->url));
      return std::nullopt;
    }
  }
  return std::move(requests.connect);
}

std::optional<OrgSwarmChoice> draw_org_switcher(OrgSwitcher& sw, const Auth& auth, files::SwarmRegistryFile& registry,
                                                bool& open_requested, const std::string& connected, bool draw,
                                                OrgSwitcherBody body) {
  if (open_requested) {
    open_requested = false;
    sw.open = true;
    sw.local_swarms = local_swarm_names(registry);
    if (!sw.loaded && !sw.loading) request_orgs_and_swarms(sw, auth);
  }
  if (!sw.open || !draw) return std::nullopt;
  const OrgSwitcherSnapshot snapshot{sw, connected, auth.session ? resolve_org_id(*auth.session) : std::nullopt};
  return apply_org_switcher_requests(sw, auth, draw_org_switcher_window(snapshot, body));
}

void poll_org_switcher(OrgSwitcher& sw, const Auth& auth) {
  if (sw.epoch != auth.epoch) {
    forget_operator(sw);
    sw.epoch = auth.epoch;
  }
  for (auto& event : sw.rx->drain()) {
    if (event.epoch != sw.epoch) continue;  // started for an operator who has signed out
    apply_event(sw, event.body);
  }
}

void load_orgs_on_sign_in(OrgSwitcher& sw, const Auth& auth) {
  if (!auth.session || sw.epoch != auth.epoch || sw.sign_in_load_asked) return;
  sw.sign_in_load_asked = true;
  if (!sw.loaded && !sw.loading) request_orgs_and_swarms(sw, auth);
}

void draw_org_switcher_system(ecs::World& world) {
  auto* sw = world.get_resource<OrgSwitcher>();
  const auto* auth = world.get_resource<Auth>();
  if (sw == nullptr || auth == nullptr) return;
  auto& requests = world.init_resource<OrgWindowRequests>();
  const auto* connection = world.get_resource<common::SwarmConnection>();
  auto choice = draw_org_switcher(*sw, *auth, *files::swarm_registry_of(world), requests.open_org_switcher,
                                  connection ? connection->name : "");
  if (choice) world.init_resource<PendingOrgSwarmChoice>().choice = std::move(choice);
}

void poll_org_switcher_system(ecs::World& world) {
  auto* sw = world.get_resource<OrgSwitcher>();
  const auto* auth = world.get_resource<Auth>();
  if (sw == nullptr || auth == nullptr) return;
  poll_org_switcher(*sw, *auth);
  load_orgs_on_sign_in(*sw, *auth);
}

void add_org_windows(ecs::App& app) {
  app.world().init_resource<OrgSwitcher>().hosted_boxes = app.world().init_resource<HostedBoxes>();
  app.init_resource<OrgView>();
  app.init_resource<OrgWindowRequests>();
  app.init_resource<PendingOrgSwarmChoice>();
  app.add_system(ecs::Update, "poll_org_switcher", poll_org_switcher_system);
  app.add_system(ecs::Update, "poll_org_view", poll_org_view_system);
}

}  // namespace vumo::gui::account
