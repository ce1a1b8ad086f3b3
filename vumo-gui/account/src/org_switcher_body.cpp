// The switcher window's body: organisations with their swarms, the local
// swarms, the members section. A minimal body: every intent of the switcher
// can be reached from it; its look is the account views' to refine.
#include <fmt/format.h>

#include "palette.hpp"
#include "vumo/gui/account/org_switcher.hpp"
#include "vumo/gui/ui/widgets.hpp"

namespace vumo::gui::account {
namespace {

using namespace palette;

constexpr float kSmall = 11.0f / 15.0f;  // 11-point text on the 15-point font
constexpr float kTitle = 13.0f / 15.0f;
constexpr const char* kRoles[] = {"member", "admin"};

template <class T>
void once(std::optional<T>& slot, T value) {
  if (!slot) slot = std::move(value);
}

void swarm_row(const OrgSwitcherSnapshot& snap, const RemoteSwarm& s, OrgSwitcherReport& out) {
  ui::IdScope id(s.id.empty() ? s.name : s.id);
  std::string line = (snap.connected == s.name ? "\u25cf " : "  ") + s.name;
  if (s.status) line += " \u00b7 " + *s.status;
  ui::label(line);
  ui::same_line();
  if (hosted_swarm_dialable(s)) {
    if (ui::button("connect")) once<OrgSwarmChoice>(out.swarm, ChooseHostedSwarm{s.name, *s.url});
  } else {
    ui::label(s.url ? "not dialled: " + *s.url : "no box yet", kMuted, kSmall);
  }
}

void orgs_section(const OrgSwitcherSnapshot& snap, OrgSwitcherReport& out) {
  const OrgSwitcher& sw = snap.state;
  std::vector<bool> shown(sw.swarms.size(), false);
  for (const auto& org : sw.orgs) {
    ui::IdScope id(org.org_id);
    std::string line = org.name;
    if (!org.role.empty()) line += " \u00b7 " + org.role;
    if (org.is_home) line += " \u00b7 home";
    if (snap.org_id == org.org_id) line += " \u00b7 signed in";
    ui::label(line, kAccent);
    for (size_t i = 0; i < sw.swarms.size(); ++i) {
      if (sw.swarms[i].org_id != org.org_id) continue;
      shown[i] = true;
      swarm_row(snap, sw.swarms[i], out);
    }
  }
  bool header = false;
  for (size_t i = 0; i < sw.swarms.size(); ++i) {
    if (shown[i]) continue;
    if (!header) ui::label(sw.orgs.empty() ? "HOSTED SWARMS" : "OTHER SWARMS", kAccent);
    header = true;
    swarm_row(snap, sw.swarms[i], out);
  }
}

void local_section(const OrgSwitcherSnapshot& snap, OrgSwitcherReport& out) {
  if (snap.state.local_swarms.empty()) return;
  ui::separator();
  ui::label("LOCAL SWARMS", kAccent);
  for (const auto& name : snap.state.local_swarms) {
    ui::IdScope id(name);
    if (ui::button((snap.connected == name ? "\u25cf " : "") + name)) once<OrgSwarmChoice>(out.swarm, ChooseLocalSwarm{name});
  }
}

void member_rows(const OrgSwitcher& sw, OrgSwitcherReport& out) {
  for (const auto& m : sw.members) {
    ui::IdScope id(m.principal_id);
    ui::label(fmt::format("{}{} \u00b7 {}", m.name, m.email.empty() ? "" : " <" + m.email + ">", m.role));
    for (const char* role : kRoles) {
      if (m.role == role) continue;
      ui::same_line();
      if (ui::button(fmt::format("make {}", role), !sw.members_busy)) once(out.change_role, std::pair<std::string, std::string>{m.principal_id, role});
    }
    ui::same_line();
    if (ui::button("remove", !sw.members_busy)) once(out.remove_member, m.principal_id);
  }
  for (const auto& invite : sw.invites) {
    ui::IdScope id(invite.id);
    ui::label(fmt::format("invited {} \u00b7 {}{}", invite.email, invite.role,
                          invite.expires_at.empty() ? "" : " \u00b7 until " + invite.expires_at),
              kMuted);
    ui::same_line();
    if (ui::button("revoke", !sw.members_busy)) once(out.revoke_invite, invite.id);
  }
}

void members_section(const OrgSwitcherSnapshot& snap, OrgSwitcherReport& out) {
  const OrgSwitcher& sw = snap.state;
  ui::separator();
  out.toggle_members = ui::button(sw.members_open ? "hide members" : "members");
  if (!sw.members_open) return;
  if (!snap.org_id) {
    ui::label("sign in to manage members", kMuted, kSmall);
    return;
  }
  if (!sw.members_loaded && !sw.members_busy) out.load_members = *snap.org_id;
  ui::same_line();
  if (ui::button("reload", !sw.members_busy)) out.load_members = *snap.org_id;
  if (sw.members_busy) ui::label("working\u2026", kMuted, kSmall);
  if (sw.members_error) ui::label(*sw.members_error, kError);
  member_rows(sw, out);
  (void)ui::text_field("##invite-email", out.invite_email, false, 170);
  ui::same_line();
  (void)ui::text_field("##invite-role", out.invite_role, false, 70);
  ui::same_line();
  if (ui::button("invite", !sw.invite_busy && !out.invite_email.empty())) {
    out.send_invite = std::pair{out.invite_email, out.invite_role};
  }
  if (sw.member_status) ui::label(sw.member_status->second, sw.member_status->first ? kOk : kError);
}

}  // namespace

OrgSwitcherReport draw_org_switcher_window(const OrgSwitcherSnapshot& snap) {
  const OrgSwitcher& sw = snap.state;
  OrgSwitcherReport out;
  out.invite_email = sw.invite_email;
  out.invite_role = sw.invite_role;
  ui::Area window("org-switcher", {8, 32}, {340, 0}, ui::AreaStyle{kFill, kAccent, 10}, true);
  ui::label("ORGS & SWARMS", kAccent, kTitle);
  ui::same_line();
  out.refresh = ui::button("refresh", !sw.loading);
  ui::same_line();
  out.close = ui::button("\u2715");
  if (sw.loading && sw.orgs.empty() && sw.swarms.empty()) ui::label("loading your orgs\u2026", kMuted, kSmall);
  {
    ui::ScrollRegion list("org-switcher-list", 360);
    orgs_section(snap, out);
    local_section(snap, out);
    members_section(snap, out);
  }
  if (sw.error) {
    ui::spacing(6);
    ui::label(*sw.error, kError);
  }
  return out;
}

}  // namespace vumo::gui::account
