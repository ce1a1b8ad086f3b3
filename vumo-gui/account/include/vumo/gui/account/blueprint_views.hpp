#pragma once
// The blueprint library window's contents and its cards, and the card of a
// swarm armed for stamping. The window keeps the lists and their requests
// (blueprint_panel.hpp); these bodies draw a copy of its state and hand
// back what the operator did this frame.
//
//   add_blueprint_views(app);  // draws the armed-stamp card every frame

#include <optional>
#include <string>
#include <string_view>

#include "vumo/ecs/app.hpp"
#include "vumo/gui/account/blueprint_panel.hpp"
#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::account {

using account::BlueprintAction;
using account::BlueprintTab;

// Which of a card's controls a tab offers: the shared lists copy into the
// library; only the library's own entries are edited.
struct CardControls {
  bool fork = false;
  bool visibility = false;
  bool tier = false;
  bool rename = false;
  bool remove = false;
};
CardControls card_controls(BlueprintTab tab);

std::string_view empty_tab_text(BlueprintTab tab);
ui::Rgba8 visibility_colour(std::string_view visibility);

// A card keeps the first action it is given in a frame and ignores the rest.
void offer_action(std::optional<BlueprintAction>& slot, BlueprintAction action);

// One card; `renaming`: this listing's name is under edit over `rename_text`.
// Its action, if any, goes into `slot` (offer_action).
void draw_blueprint_card(const account::BlueprintListing& listing, BlueprintTab tab, bool renaming,
                         std::string& rename_text, std::optional<BlueprintAction>& slot);

// The window's contents. When several cards act in one frame the last one
// counts.
account::BlueprintWindowReport draw_blueprint_library_body(const account::BlueprintClient& c);

// The card of the armed swarm, drawn while it waits for its placement.
void draw_armed_stamp_card(const account::ArmedStampSummary& summary);
void draw_armed_stamp_system(ecs::World& world);

void add_blueprint_views(ecs::App& app);

}  // namespace vumo::gui::account
