#include "vumo/gui/chrome/actions.hpp"

#include <array>

namespace vumo::gui::chrome {
namespace {

constexpr std::array<std::string_view, std::variant_size_v<ChromeAction>> kNames = {
    "connect", "connect remote", "new local swarm", "remove swarm", "sign out",      "publish",
    "export",  "add credits",    "add card",        "box plan",     "save blueprint", "browse library"};

}  // namespace

std::optional<connection::SwarmMenuAction> swarm_menu_action(const ChromeAction& action) {
  return std::visit(
      [](const auto& a) -> std::optional<connection::SwarmMenuAction> {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_constructible_v<connection::SwarmMenuAction, A>) return connection::SwarmMenuAction(a);
        else return std::nullopt;
      },
      action);
}

std::string_view chrome_action_name(const ChromeAction& action) { return kNames[action.index()]; }

bool needs_sign_in(const ChromeAction& action) {
  return std::holds_alternative<action::Publish>(action) || std::holds_alternative<action::AddCredits>(action) ||
         std::holds_alternative<action::AddCard>(action) || std::holds_alternative<action::BoxPlan>(action) ||
         std::holds_alternative<action::SaveBlueprint>(action) ||
         std::holds_alternative<action::BrowseLibrary>(action);
}

}  // namespace vumo::gui::chrome
