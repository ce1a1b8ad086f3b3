#include "vumo/gui/account/blueprint_views.hpp"

#include <array>
#include <span>

#include <fmt/format.h>

#include "vumo/gui/ui/buttons.hpp"
#include "vumo/gui/ui/fields.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::account {
namespace {

using account::BlueprintListing;

constexpr float kWindowWidth = 420;
constexpr float kListHeight = 400;

struct TabRow {
  BlueprintTab tab;
  std::string_view title;
  std::string_view empty;
  CardControls controls;
};

constexpr std::array<TabRow, 3> kTabs = {{
    {BlueprintTab::Library,
     "LIBRARY",
     "your library is empty \u2014 select nodes and press Cmd/Ctrl+B to save one",
     {false, true, true, true, true}},
    {BlueprintTab::Org, "ORG", "your org hasn't shared any blueprints yet", {true, false, false, false, false}},
    {BlueprintTab::Marketplace, "MARKETPLACE", "no public blueprints yet", {true, false, false, false, false}},
}};

const TabRow& row_of(BlueprintTab tab) { return kTabs[static_cast<size_t>(tab)]; }

const std::vector<BlueprintListing>& list_of(const account::BlueprintClient& c, BlueprintTab tab) {
  switch (tab) {
    case BlueprintTab::Org:
      return c.org_blueprints;
    case BlueprintTab::Marketplace:
      return c.marketplace;
    case BlueprintTab::Library:
      break;
  }
  return c.library;
}

bool loading_of(const account::BlueprintClient& c, BlueprintTab tab) {
  switch (tab) {
    case BlueprintTab::Org:
      return c.loading_org;
    case BlueprintTab::Marketplace:
      return c.loading_marketplace;
    case BlueprintTab::Library:
      break;
  }
  return c.loading_library;
}

// A row of mutually exclusive words (visibility, tier): the selected one
// strong, the others weak; pressing another reports it.
std::optional<std::string> choice_row(std::string_view caption,
                                      std::span<const std::pair<const char*, ui::Rgba8>> words,
                                      const std::string& current, std::string_view hover) {
  std::optional<std::string> picked;
  ui::same_line();
  ui::text(caption, theme::kTextMuted, 9);
  for (const auto& [word, colour] : words) {
    ui::same_line();
    const bool selected = current == word;
    if (ui::small_button(word, {colour, 9, true, selected, selected, !selected}) && !selected) picked = word;
    if (!hover.empty()) ui::hover_tooltip(hover);
  }
  return picked;
}

constexpr std::pair<const char*, ui::Rgba8> kVisibilities[] = {
    {"private", theme::kTextMuted}, {"org", theme::kWarn}, {"public", theme::kOkBright}};
constexpr std::pair<const char*, ui::Rgba8> kTiers[] = {{"2gb", theme::kInfo}, {"4gb", theme::kInfo}};

void title_row(const BlueprintListing& b, bool renaming, std::string& rename_text,
               std::optional<BlueprintAction>& slot) {
  if (renaming) {
    if (ui::text_field("##rename", rename_text, {.width = 200}).enter)
      offer_action(slot, account::CommitRenameAction{b.id, rename_text});
    ui::same_line();
    if (ui::small_button("save", {theme::kTextBright, 10}))
      offer_action(slot, account::CommitRenameAction{b.id, rename_text});
    ui::same_line();
    if (ui::small_button("cancel", {theme::kTextMuted, 10})) offer_action(slot, account::CancelRenameAction{});
    return;
  }
  ui::strong_text(b.name, theme::kTextBright, 12);
  ui::same_line();
  ui::text(b.visibility, visibility_colour(b.visibility), 8);
  ui::same_line();
  ui::text(b.recommended_tier, theme::kInfo, 8);
}

void header(const account::BlueprintClient& c, account::BlueprintWindowReport& out) {
  ui::strong_text("BLUEPRINTS", theme::kAccentText, 13);
  const float close_w = ui::small_button_width("\u2715", 10);
  const float refresh_w = ui::small_button_width("\u21bb refresh", 10);
  ui::same_line_right(close_w + refresh_w + 8);
  if (ui::small_button("\u21bb refresh", {theme::kTextBright, 10, !loading_of(c, c.tab)})) out.refresh = true;
  ui::hover_tooltip("Reload this tab");
  ui::same_line_right(close_w);
  if (ui::small_button("\u2715", {theme::kTextBright, 10})) out.close = true;
  ui::hover_tooltip("Close");
  ui::spacing(4);
  for (const auto& t : kTabs) {
    const bool selected = c.tab == t.tab;
    if (ui::small_button(t.title, {selected ? theme::kAccentText : theme::kTextMuted, 11, true, selected}))
      out.tab = t.tab;
    ui::same_line();
  }
  ui::spacing(0);
  ui::separator();
}

}  // namespace

CardControls card_controls(BlueprintTab tab) { return row_of(tab).controls; }
std::string_view empty_tab_text(BlueprintTab tab) { return row_of(tab).empty; }

ui::Rgba8 visibility_colour(std::string_view visibility) {
  if (visibility == "org") return theme::kWarn;
  if (visibility == "public") return theme::kOkBright;
  return theme::kTextMuted;
}

void offer_action(std::optional<BlueprintAction>& slot, BlueprintAction action) {
  if (!slot) slot = std::move(action);
}

void draw_blueprint_card(const BlueprintListing& b, BlueprintTab tab, bool renaming, std::string& rename_text,
                         std::optional<BlueprintAction>& slot) {
  ui::IdScope id(b.id);
  title_row(b, renaming, rename_text, slot);
  if (!b.description.empty()) ui::text(b.description, theme::kTextMuted, 10, true);
  ui::spacing(2);
  if (ui::small_button("\u29c9 stamp", {theme::kInfo, 10})) offer_action(slot, account::StampAction{b.id});
  ui::hover_tooltip("Arm this swarm to stamp onto the canvas");
  const CardControls controls = card_controls(tab);
  if (controls.fork) {
    ui::same_line();
    if (ui::small_button("fork", {theme::kOkBright, 10})) offer_action(slot, account::ForkAction{b});
    ui::hover_tooltip("Copy into your library as a private blueprint");
  }
  if (controls.visibility) {
    if (auto v = choice_row("vis:", kVisibilities, b.visibility, ""))
      offer_action(slot, account::SetVisibilityAction{b.id, *v});
  }
  if (controls.tier) {
    if (auto t = choice_row("tier:", kTiers, b.recommended_tier, "How much machine this template needs"))
      offer_action(slot, account::SetTierAction{b.id, *t});
  }
  if (controls.rename && !renaming) {
    ui::same_line();
    if (ui::small_button("rename", {theme::kTextMuted, 10}))
      offer_action(slot, account::StartRenameAction{b.id, b.name});
  }
  if (controls.remove) {
    ui::same_line();
    if (ui::small_button("delete", {theme::kErrorSoft, 10})) offer_action(slot, account::DeleteAction{b.id});
  }
}

account::BlueprintWindowReport draw_blueprint_library_body(const account::BlueprintClient& c) {
  account::BlueprintWindowReport out;
  out.rename_text = c.rename_text;
  ui::FixedWidth width(kWindowWidth);
  header(c, out);
  const bool loading = loading_of(c, c.tab);
  if (loading) {
    ui::spinner(theme::kTextMuted, 11);
    ui::same_line();
    ui::text("loading\u2026", theme::kTextMuted, 11);
  }
  {
    ui::ScrollRegion list("blueprint-list", kListHeight);
    const auto& listings = list_of(c, c.tab);
    if (listings.empty() && !loading) ui::text(empty_tab_text(c.tab), theme::kTextMuted, 10, true);
    for (const auto& b : listings) {
      std::optional<BlueprintAction> mine;
      {
        ui::FramedBlock frame({.border = theme::kCardBorder, .margin = 6});
        draw_blueprint_card(b, c.tab, c.renaming == b.id, out.rename_text, mine);
      }
      ui::spacing(4);
      if (mine) out.action = std::move(mine);
    }
  }
  if (c.status) {
    ui::spacing(4);
    ui::text(*c.status, theme::kOkBright, 9, true);
  }
  if (c.error) {
    ui::spacing(2);
    ui::text(*c.error, theme::kErrorSoft, 10, true);
  }
  return out;
}

void draw_armed_stamp_card(const account::ArmedStampSummary& s) {
  ui::Area area("armed-stamp", {12, 46}, {0, 0}, ui::AreaStyle{theme::kSurfaceVeil, theme::kWarn, 10});
  ui::strong_text("ARMED STAMP \u2014 " + s.blueprint, theme::kWarn, 11);
  ui::text("click or Enter on the canvas to place it, Esc to cancel", theme::kTextMuted, 9);
  ui::text(fmt::format("agents: {}", fmt::join(s.agents, ", ")), theme::kTextBright, 9);
  for (const auto& w : s.wires) ui::text("wire " + w, theme::kTextMuted, 9);
  for (const auto& name : s.secret_suspects)
    ui::text("\u26a0 the document of " + name + " looks like it contains a pasted secret value", theme::kErrorSoft, 9);
  for (const auto& var : s.tool_env_vars) ui::text("tool reads environment variable " + var, theme::kWarn, 9);
}

void draw_armed_stamp_system(ecs::World& world) {
  const auto* armed = world.get_resource<account::PendingBlueprintStamp>();
  if (armed == nullptr || !armed->stamp || !ui::frame_in_progress()) return;
  draw_armed_stamp_card(armed->stamp->summary);
}

void add_blueprint_views(ecs::App& app) {
  app.add_system(ecs::PostUpdate, "draw_armed_stamp", draw_armed_stamp_system);
}

}  // namespace vumo::gui::account
