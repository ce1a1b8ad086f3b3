#pragma once
// The vault inspector: the vault's name in capital snake case, the names of
// its secrets, the add and .env import forms and the nodes wired to it.

#include <string>
#include <string_view>

#include "vumo/gui/panels/inspector_table.hpp"
#include "vumo/gui/panels/vault_panel.hpp"

namespace vumo::gui::panels {

// The vault NAME as it is typed: its capital snake case form, keeping the
// "_" of a separator just typed so the next word joins on it ("my " gives
// "MY_", then "my v" gives "MY_V").
std::string capital_snake_as_typed(std::string_view text);

// Without a VaultPanel in the context the name-only view stands in.
void draw_vault_inspector(InspectorContext& ctx);

}  // namespace vumo::gui::panels
