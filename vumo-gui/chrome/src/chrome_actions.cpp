// The chrome's one action of the frame, carried out on the world's
// resources, and the requests and intents other rooms leave for it.
#include <utility>
#include <vector>

#include "vumo/base/log.hpp"
#include "vumo/gui/account/auth.hpp"
#include "vumo/gui/account/billing.hpp"
#include "vumo/gui/account/billing_modal.hpp"
#include "vumo/gui/account/blueprints.hpp"
#include "vumo/gui/account/org_switcher.hpp"
#include "vumo/gui/canvas/canvas_systems.hpp"
#include "vumo/gui/canvas/state.hpp"
#include "vumo/gui/chrome/chrome.hpp"
#include "vumo/gui/common/connection_records.hpp"
#include "vumo/gui/connection/swarm_menu.hpp"
#include "vumo/gui/files/swarm_registry_handle.hpp"

namespace vumo::gui::chrome {
namespace {

void err_line(ecs::World& world, const std::string& line) {
  const auto* out = world.get_resource<ChromeOut>();
  if (out != nullptr && out->err) return out->err(line);
  base::write_stderr_line(line);
}

std::string_view refusal(const ChromeAction& action) {
  if (std::holds_alternative<action::Publish>(action)) return "[publish] ignored \u2014 not signed in";
  if (std::holds_alternative<action::SaveBlueprint>(action) || std::holds_alternative<action::BrowseLibrary>(action))
    return "[blueprint] ignored \u2014 not signed in";
  return "[billing] ignored \u2014 not signed in";
}

// The top bar's billing entries on the signed-in operator's Billing.
void apply_billing_entry(ecs::World& world, account::Billing& billing, const ChromeAction& action) {
  const auto* auth = world.get_resource<account::Auth>();
  if (auth == nullptr) return;
  if (std::holds_alternative<action::AddCredits>(action))
    account::open_add_credits(billing, *auth);
  else if (std::holds_alternative<action::AddCard>(action))
    account::start_card_checkout(billing, *auth);
  else if (std::holds_alternative<action::BoxPlan>(action))
    account::open_choose_box(billing);
}

}  // namespace

std::optional<std::string> signed_in_account(ecs::World& world) {
  const auto* auth = world.get_resource<account::Auth>();
  if (auth == nullptr || !auth->session) return std::nullopt;
  return auth->session->email.empty() ? std::string("your account") : auth->session->email;
}

std::optional<WalletReading> wallet_reading(ecs::World& world) {
  if (const auto* billing = world.get_resource<account::Billing>())
    return WalletReading{billing->balance_cents, billing->balance_updated_at};
  return std::nullopt;
}

void apply_chrome_action(ecs::World& world, const ChromeAction& action) {
  if (auto menu_action = swarm_menu_action(action)) {
    auto& menu = world.init_resource<connection::SwarmMenuState>();
    auto& request = world.init_resource<common::ConnectRequest>();
    const auto* conn = world.get_resource<common::SwarmConnection>();
    connection::apply_swarm_menu_action(*files::swarm_registry_of(world), *menu_action, menu, request.target,
                                        conn != nullptr ? conn->name : "");
    return;
  }
  if (std::holds_alternative<action::SignOut>(action)) {
    if (auto* auth = world.get_resource<account::Auth>()) account::sign_out(*auth);
    return;
  }
  if (const auto* e = std::get_if<action::Export>(&action)) {
    world.init_resource<canvas::ExportRequest>().pending = e->selection_only;
    return;
  }
  if (needs_sign_in(action) && !signed_in_account(world)) {
    err_line(world, std::string(refusal(action)));
    return;
  }
  if (std::holds_alternative<action::Publish>(action)) {
    world.init_resource<common::PublishRequest>().pending = true;
  } else if (std::holds_alternative<action::SaveBlueprint>(action)) {
    world.init_resource<canvas::SaveBlueprintRequest>().pending = true;
  } else if (std::holds_alternative<action::BrowseLibrary>(action)) {
    auto& client = world.init_resource<account::BlueprintClient>();
    client.open = true;
    if (!client.library_fetched) account::request_blueprint_library(client);
  } else if (auto* billing = world.get_resource<account::Billing>()) {
    apply_billing_entry(world, *billing, action);
  }
}

void take_org_requests(ecs::World& world) {
  auto* browser = world.get_resource<SwarmBrowser>();
  if (browser == nullptr || (!browser->open_org_switcher && !browser->open_org_view)) return;
  auto& windows = world.init_resource<account::OrgWindowRequests>();
  if (std::exchange(browser->open_org_switcher, false)) windows.open_org_switcher = true;
  if (std::exchange(browser->open_org_view, false)) windows.open_org_view = true;
}

void take_chrome_intents(ecs::World& world) {
  auto* state = world.get_resource<canvas::CanvasState>();
  if (state == nullptr || state->outbox.empty()) return;
  std::vector<canvas::CanvasIntent> kept;
  for (auto& intent : state->outbox) {
    if (std::holds_alternative<canvas::intent::ToggleLogPanel>(intent)) {
      auto& panel = world.init_resource<LogPanel>();
      panel.open = !panel.open;
    } else if (std::holds_alternative<canvas::intent::ToggleHelp>(intent)) {
      auto& help = world.init_resource<HelpPanel>();
      help.open = !help.open;
    } else {
      kept.push_back(std::move(intent));
    }
  }
  world.get_resource<canvas::CanvasState>()->outbox = std::move(kept);
}

}  // namespace vumo::gui::chrome
