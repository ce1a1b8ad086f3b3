// The organisations and swarms switcher's contents: the header, each
// organisation with its hosted swarms and (for its owners and admins) the
// members section, the local swarms, and the last load's error.
#include <algorithm>

#include <fmt/format.h>

#include "vumo/gui/account/control_request.hpp"
#include "vumo/gui/account/account_views.hpp"
#include "vumo/gui/ui/buttons.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::account {
namespace {

MembersPlace members_place(const account::OrgSummary& org, const std::optional<std::string>& signed_in_org) {
  // Roles are compared exactly: "Owner" is not "owner".
  if (org.role != "owner" && org.role != "admin") return MembersPlace::None;
  return signed_in_org == org.org_id ? MembersPlace::Section : MembersPlace::SignInHint;
}

void swarm_row(const SwarmRowView& row, size_t index, account::OrgSwitcherRequests& out) {
  ui::IdScope id(fmt::format("swarm-{}-{}", index, row.name));
  ui::spacing(8);
  ui::text("\u25CF", theme::kWarn, 9);
  ui::same_line();
  ui::text(row.name, row.connected ? theme::kTextWhite : theme::kTextBright, 11);
  if (row.status) {
    ui::same_line();
    ui::text(*row.status, theme::kTextMuted, 8);
  }
  if (row.connected) {
    ui::text_right("connected", theme::kOkBright, 9);
  } else {
    bool pressed = false;
    {
      ui::Disabled off(!row.connect);
      pressed = ui::small_button_right("connect", 10);
    }
    if (pressed && row.connect && !out.connect) out.connect = row.connect;
  }
  if (row.note) ui::text(*row.note, theme::kTextMuted, 9);
}

}  // namespace

SwarmRowView remote_swarm_row(const account::RemoteSwarm& swarm, const std::string& connected) {
  SwarmRowView row{swarm.name, swarm.status, swarm.name == connected, std::nullopt, std::nullopt};
  if (!swarm.url) row.note = kNoUrlYet;
  // The address is the control plane's word; the operator's credentials may
  // follow a connect, so only https (or http to this machine) is offered.
  else if (!account::credential_target_allowed(*swarm.url))
    row.note = kInsecureAddress;
  else
    row.connect = account::ChooseHostedSwarm{swarm.name, *swarm.url};
  return row;
}

SwitcherRows switcher_rows(const account::OrgSwitcherSnapshot& snap) {
  const account::OrgSwitcher& sw = snap.state;
  SwitcherRows rows;
  rows.loading_row = sw.loading && sw.orgs.empty() && sw.swarms.empty();
  for (const auto& org : sw.orgs) {
    OrgBlockView block{org, {}, members_place(org, snap.org_id)};
    for (const auto& swarm : sw.swarms) {
      if (swarm.org_id == org.org_id) block.swarms.push_back(remote_swarm_row(swarm, snap.connected));
    }
    rows.orgs.push_back(std::move(block));
  }
  rows.no_orgs = sw.orgs.empty() && !sw.loading;
  for (const auto& name : sw.local_swarms) {
    rows.local.push_back(
        SwarmRowView{name, std::nullopt, name == snap.connected, account::ChooseLocalSwarm{name}, std::nullopt});
  }
  return rows;
}

account::OrgSwitcherRequests draw_org_switcher_body(const account::OrgSwitcherSnapshot& snap) {
  const account::OrgSwitcher& sw = snap.state;
  account::OrgSwitcherRequests out;
  out.invite_email = sw.invite_email;
  out.invite_role = sw.invite_role;
  const SwitcherRows rows = switcher_rows(snap);

  ui::reserve({300, 1});
  ui::text("ORGS & SWARMS", theme::kAccentText, 13);
  // "↻ refresh", then "✕" at the row's right end.
  ui::same_line();
  const ui::Vec2 row = ui::cursor_pos();
  const float refresh_w = ui::text_size(ui::FontFace::Sans, 10, "\u21BB refresh").x + 8;
  const float close_w = ui::text_size(ui::FontFace::Sans, 10, "\u2715").x + 8;
  ui::set_cursor_pos({std::max(row.x, row.x + ui::available_width() - close_w - 8 - refresh_w), row.y});
  {
    ui::Disabled off(sw.loading);
    out.refresh = ui::small_button("\u21BB refresh", {.points = 10});
  }
  ui::hover_tooltip("Reload your orgs + swarms");
  ui::same_line();
  out.close = ui::small_button("\u2715", {.points = 10});
  ui::hover_tooltip("Close");
  ui::separator();
  if (rows.loading_row) ui::text("\u25CC loading your orgs\u2026", theme::kTextMuted, 11);
  {
    ui::ScrollRegion list("org-switcher-list", 360, true);
    size_t index = 0;
    for (const auto& block : rows.orgs) {
      ui::IdScope id(block.org.org_id);
      ui::text(block.org.name, theme::kTextBright, 12);
      if (block.org.is_home) {
        ui::same_line();
        ui::text("HOME", theme::kOkBright, 8);
      }
      if (!block.org.role.empty()) {
        ui::same_line();
        ui::text(block.org.role, theme::kTextMuted, 8);
      }
      for (const auto& row : block.swarms) swarm_row(row, index++, out);
      if (block.swarms.empty()) ui::text("    (no swarms)", theme::kTextMuted, 9);
      if (block.members == MembersPlace::Section) {
        draw_members_section(sw, block.org.org_id, out);
      } else if (block.members == MembersPlace::SignInHint) {
        ui::spacing(8);
        ui::text("(sign in to this org to manage its members)", theme::kTextMuted, 9);
      }
    }
    if (rows.no_orgs) ui::text("no orgs found", theme::kTextMuted, 10);
    ui::spacing(6);
    ui::separator();
    ui::text("LOCAL", theme::kInfo, 9);
    for (const auto& row : rows.local) swarm_row(row, index++, out);
    if (rows.local.empty()) ui::text("    (none)", theme::kTextMuted, 9);
  }
  if (sw.load_error) {
    ui::spacing(6);
    ui::separator();
    ui::text(*sw.load_error, theme::kErrorSoft, 10);
  }
  return out;
}

}  // namespace vumo::gui::account
