// The members section of the switcher: invite by e-mail with a role, the
// pending invites with their revoke, the members with their role pickers and
// removal. Offered only under the organisation of the current sign-in.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "vumo/base/utf8.hpp"
#include "vumo/gui/account/account_views.hpp"
#include "vumo/gui/ui/buttons.hpp"
#include "vumo/gui/ui/choices.hpp"
#include "vumo/gui/ui/fields.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::account {
namespace {

constexpr float kPickerWidth = 78;

// The picker's index of `role`; an unknown role shows the first entry.
size_t role_index(std::string_view role) {
  const auto* it = std::find(std::begin(kMemberRoles), std::end(kMemberRoles), role);
  return it == std::end(kMemberRoles) ? 0 : static_cast<size_t>(it - std::begin(kMemberRoles));
}

void invite_row(const account::OrgSwitcher& sw, account::OrgSwitcherRequests& out) {
  ui::spacing(12);
  ui::FieldOptions email;
  email.hint = "email";
  email.width = 150;
  email.enabled = !sw.invite_busy;
  (void)ui::text_field("##invite-email", out.invite_email, email);
  ui::same_line();
  size_t index = role_index(out.invite_role);
  if (ui::drop_down("##invite-role", kMemberRoles, index, kPickerWidth))
    out.invite_role = std::string(kMemberRoles[index]);
  ui::same_line();
  const bool enabled = invite_enabled(out.invite_email, sw.invite_busy);
  bool pressed = false;
  {
    ui::Disabled off(!enabled);
    pressed = ui::small_button("Invite", {.points = 10});
  }
  if (pressed && enabled) out.invite = std::pair{std::string(base::utf8_trim(out.invite_email)), out.invite_role};
  if (sw.invite_busy) {
    ui::same_line();
    ui::text("\u25CC", theme::kTextMuted, 10);
  }
}

void invite_rows(const account::OrgSwitcher& sw, account::OrgSwitcherRequests& out) {
  for (const auto& invite : sw.invites) {
    ui::IdScope id(fmt::format("invite-{}", invite.id));
    ui::spacing(16);
    ui::text(invite.email, theme::kTextBright, 10);
    if (!invite.role.empty()) {
      ui::same_line();
      ui::text(invite.role, theme::kTextMuted, 8);
    }
    if (const std::string expiry = invite_expiry_text(invite.expires_at); !expiry.empty()) {
      ui::same_line();
      ui::text(expiry, theme::kTextMuted, 8);
    }
    bool pressed = false;
    {
      ui::Disabled off(sw.members_busy);
      pressed = ui::small_button_right("Revoke", 9);
    }
    if (pressed && !sw.members_busy && !out.revoke) out.revoke = invite.id;
  }
  if (sw.invites.empty()) {
    ui::spacing(16);
    ui::text("(none)", theme::kTextMuted, 9);
  }
}

void member_rows(const account::OrgSwitcher& sw, account::OrgSwitcherRequests& out) {
  for (const auto& member : sw.members) {
    ui::IdScope id(fmt::format("member_role-{}", member.principal_id));
    ui::spacing(16);
    const std::string shown = member_shown_name(member);
    ui::text(shown, theme::kTextBright, 10);
    if (!member.email.empty() && member.email != shown) {
      ui::same_line();
      ui::text(member.email, theme::kTextMuted, 8);
    }
    ui::same_line();
    size_t index = role_index(member.role);
    bool picked = false;
    {
      ui::Disabled off(sw.members_busy);
      picked = ui::drop_down("##member_role", kMemberRoles, index, kPickerWidth);
    }
    if (picked && !sw.members_busy && !out.change_role) out.change_role = role_change(member, kMemberRoles[index]);
    bool pressed = false;
    {
      ui::Disabled off(sw.members_busy);
      pressed = ui::small_button_right("Remove", 9);
    }
    if (pressed && !sw.members_busy && !out.remove) out.remove = member.principal_id;
  }
  if (sw.members.empty() && !sw.members_busy) {
    ui::spacing(16);
    ui::text("(none)", theme::kTextMuted, 9);
  }
}

}  // namespace

bool invite_enabled(std::string_view email, bool invite_busy) {
  const std::string_view trimmed = base::utf8_trim(email);
  return !invite_busy && trimmed.size() > 2 && trimmed.find('@') != std::string_view::npos;
}

std::string invite_expiry_text(std::string_view expires_at) {
  if (expires_at.empty()) return "";
  return "expires " + std::string(expires_at.substr(0, expires_at.find('T')));
}

std::string member_shown_name(const account::OrgMember& member) {
  return member.name.empty() ? member.principal_id : member.name;
}

std::optional<std::pair<std::string, std::string>> role_change(const account::OrgMember& member,
                                                               std::string_view picked) {
  if (picked == member.role) return std::nullopt;
  return std::pair{member.principal_id, std::string(picked)};
}

bool members_load_wanted(const account::OrgSwitcher& sw) {
  return sw.members_expanded && !sw.members_loaded && !sw.members_busy;
}

void draw_members_section(const account::OrgSwitcher& sw, const std::string& org_id,
                          account::OrgSwitcherRequests& out) {
  ui::spacing(8);
  if (ui::link(sw.members_expanded ? "\u25BE Manage members" : "\u25B8 Manage members", theme::kWarn, 10))
    out.toggle_members = true;
  if (!sw.members_expanded) return;
  ui::spacing(12);
  ui::text("Invite member", theme::kTextMuted, 10);
  invite_row(sw, out);
  if (sw.member_status) {
    ui::spacing(12);
    ui::text(sw.member_status->second, sw.member_status->first ? theme::kOkBright : theme::kErrorSoft, 9);
  }
  if (sw.members_busy && sw.invites.empty() && sw.members.empty()) {
    ui::spacing(12);
    ui::text("\u25CC loading members\u2026", theme::kTextMuted, 9);
  }
  if (sw.members_error) {
    ui::spacing(12);
    ui::text(*sw.members_error, theme::kErrorSoft, 9);
  }
  ui::spacing(12);
  ui::text("Pending invites", theme::kTextMuted, 10);
  invite_rows(sw, out);
  ui::spacing(12);
  ui::text("Members", theme::kTextMuted, 10);
  member_rows(sw, out);
  ui::spacing(4);
  if (members_load_wanted(sw)) out.load_members = org_id;
}

}  // namespace vumo::gui::account
