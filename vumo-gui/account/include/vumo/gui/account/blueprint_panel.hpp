#pragma once
// The blueprint window: shown on the swarm menu's request while signed in,
// it loads the chosen tab's list once, and turns what the operator did in it
// into blueprint requests or a stamp for the canvas to place.

#include <optional>
#include <string>
#include <variant>

#include "vumo/gui/account/auth.hpp"
#include "vumo/gui/account/blueprints.hpp"
#include "vumo/protocol/swarm_file.hpp"

namespace vumo::gui::account {

struct StampAction { std::string id; };
struct SetVisibilityAction { std::string id, visibility; };
struct SetTierAction { std::string id, tier; };
struct BeginRenameAction { std::string id, current_name; };
struct CommitRenameAction { std::string id, new_name; };
struct CancelRenameAction {};
struct DeleteAction { std::string id; };
struct ForkAction { BlueprintListing listing; };
using BlueprintPanelAction = std::variant<StampAction, SetVisibilityAction, SetTierAction, BeginRenameAction,
                                          CommitRenameAction, CancelRenameAction, DeleteAction, ForkAction>;

// What the window's body reported in one frame.
struct BlueprintWindowReport {
  bool close = false;
  bool refresh = false;
  std::optional<BlueprintTab> tab;
  std::optional<BlueprintPanelAction> action;
  std::string rename_text;  // as edited
};

// Draws the "blueprint-library" window over a copy of the client's state.
BlueprintWindowReport draw_blueprint_window(const BlueprintClient& c);

// A swarm the operator armed for stamping: the canvas places it where they
// click or press Enter, and drops it on Esc.
struct BlueprintStamp {
  protocol::SwarmFile file;
};

// One frame of the window. `library_requested` is the swarm menu's request
// flag (cleared here). The window draws only while open and signed in.
std::optional<BlueprintStamp> draw_blueprint_panel(BlueprintClient& c, const Auth& auth, bool& library_requested);

// Applies a report to the client: tabs, refresh and the action.
std::optional<BlueprintStamp> apply_blueprint_window_report(BlueprintClient& c, BlueprintWindowReport report);

// World resources of the frame system: the swarm menu's request for the
// library, and the stamp armed last (the canvas takes it).
struct BlueprintLibraryRequest {
  bool requested = false;
};
struct PendingBlueprintStamp {
  std::optional<BlueprintStamp> stamp;
};
// The user-interface pass over the world's BlueprintClient and Auth; an armed
// stamp replaces any earlier pending one.
void draw_blueprint_panel_system(ecs::World& world);

}  // namespace vumo::gui::account
