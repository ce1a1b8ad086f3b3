#pragma once
// The one action the top bar and the swarm browser may hand the chrome in a
// frame. The address-book and connection choices are the swarm menu's own
// actions; the rest are the chrome's.

#include <optional>
#include <string_view>
#include <variant>

#include "vumo/gui/connection/swarm_menu.hpp"

namespace vumo::gui::chrome {

namespace action {
struct SignOut {
  bool operator==(const SignOut&) const = default;
};
struct Publish {
  bool operator==(const Publish&) const = default;
};
struct Export {
  bool selection_only = false;
  bool operator==(const Export&) const = default;
};
struct AddCredits {
  bool operator==(const AddCredits&) const = default;
};
struct AddCard {
  bool operator==(const AddCard&) const = default;
};
struct BoxPlan {
  bool operator==(const BoxPlan&) const = default;
};
struct SaveBlueprint {
  bool operator==(const SaveBlueprint&) const = default;
};
struct BrowseLibrary {
  bool operator==(const BrowseLibrary&) const = default;
};
}  // namespace action

// In declaration order: Connect, AddRemote, NewLocal, Remove, then the
// chrome's own.
using ChromeAction =
    std::variant<connection::MenuConnect, connection::MenuAddRemote, connection::MenuAddLocal, connection::MenuRemove,
                 action::SignOut, action::Publish, action::Export, action::AddCredits, action::AddCard, action::BoxPlan,
                 action::SaveBlueprint, action::BrowseLibrary>;

// The swarm menu's part of the action; none for the chrome's own.
std::optional<connection::SwarmMenuAction> swarm_menu_action(const ChromeAction& action);

// Whether the action needs a signed-in operator.
bool needs_sign_in(const ChromeAction& action);

}  // namespace vumo::gui::chrome
