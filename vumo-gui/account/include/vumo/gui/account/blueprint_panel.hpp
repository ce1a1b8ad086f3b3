#pragma once
// The blueprint window: shown on the swarm menu's request while signed in,
// it loads the chosen tab's list once, and turns what the operator did in it
// into blueprint requests or a stamp for the canvas to place.

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "vumo/gui/account/auth.hpp"
#include "vumo/gui/account/blueprint_stamp.hpp"
#include "vumo/gui/account/blueprints.hpp"

namespace vumo::gui::account {

struct StampAction {
  std::string id;
};
struct SetVisibilityAction {
  std::string id, visibility;
};
struct SetTierAction {
  std::string id, tier;
};
struct BeginRenameAction {
  std::string id, current_name;
};
struct CommitRenameAction {
  std::string id, new_name;
};
struct CancelRenameAction {};
struct DeleteAction {
  std::string id;
};
struct ForkAction {
  BlueprintListing listing;
};
using BlueprintPanelAction = std::variant<StampAction, SetVisibilityAction, SetTierAction, BeginRenameAction,
                                          CommitRenameAction, CancelRenameAction, DeleteAction, ForkAction>;
// The card's name for the same intents.
using BlueprintAction = BlueprintPanelAction;
using StartRenameAction = BeginRenameAction;

// What the window's body reported in one frame.
struct BlueprintWindowReport {
  bool close = false;
  bool refresh = false;
  std::optional<BlueprintTab> tab;
  std::optional<BlueprintPanelAction> action;
  std::string rename_text;  // as edited
};

// Draws the "blueprint-library" window over a copy of the client's state,
// with its body (blueprint_views.hpp) inside, which reports what the
// operator did this frame.
BlueprintWindowReport draw_blueprint_window(const BlueprintClient& c);

// One frame of the window. `library_requested` is the swarm menu's request
// flag (cleared here). The window draws only while open and signed in.
std::optional<BlueprintStamp> draw_blueprint_panel(BlueprintClient& c, const Auth& auth, bool& library_requested);

// Applies a report to the client: tabs, refresh and the action.
std::optional<BlueprintStamp> apply_blueprint_window_report(BlueprintClient& c, BlueprintWindowReport report);

// World resources of the frame system: the swarm menu's request for the
// library, and the stamp armed last (the canvas takes the file and leaves
// the summary, shown until the stamp is placed or dropped).
struct BlueprintLibraryRequest {
  bool requested = false;
};
struct PendingBlueprintStamp {
  std::optional<BlueprintStamp> stamp;
  bool handed = false;  // the canvas holds the file as its stamp to place
};
// The user-interface pass over the world's BlueprintClient and Auth; an armed
// stamp replaces any earlier pending one.
void draw_blueprint_panel_system(ecs::World& world);

}  // namespace vumo::gui::account
