#include "vumo/gui/chrome/actions.hpp"

namespace vumo::gui::chrome {

std::optional<connection::SwarmMenuAction> swarm_menu_action(const ChromeAction& action) {
  return std::visit(
      [](const auto& a) -> std::optional<connection::SwarmMenuAction> {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_constructible_v<connection::SwarmMenuAction, A>)
          return connection::SwarmMenuAction(a);
        else
          return std::nullopt;
      },
      action);
}

bool needs_sign_in(const ChromeAction& action) {
  return std::holds_alternative<action::Publish>(action) || std::holds_alternative<action::AddCredits>(action) ||
         std::holds_alternative<action::AddCard>(action) || std::holds_alternative<action::BoxPlan>(action) ||
         std::holds_alternative<action::SaveBlueprint>(action) || std::holds_alternative<action::BrowseLibrary>(action);
}

}  // namespace vumo::gui::chrome
