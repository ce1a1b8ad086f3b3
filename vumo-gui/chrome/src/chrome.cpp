#include "vumo/gui/chrome/chrome.hpp"

#include <algorithm>

#include "vumo/gui/canvas/canvas_systems.hpp"
#include "vumo/gui/canvas/draw_helpers.hpp"
#include "vumo/gui/canvas/frames.hpp"
#include "vumo/gui/canvas/state.hpp"
#include "vumo/gui/chrome/swarm_overlays.hpp"
#include "vumo/gui/common/connection_records.hpp"
#include "vumo/gui/connection/dial_status.hpp"
#include "vumo/gui/connection/reconnect.hpp"
#include "vumo/gui/connection/swarm_switch.hpp"
#include "vumo/gui/connection/targets.hpp"
#include "vumo/gui/files/swarm_registry_handle.hpp"
#include "vumo/gui/files/ui_config.hpp"
#include "vumo/gui/hosting/sessions.hpp"
#include "vumo/gui/panels/engine_log.hpp"
#include "vumo/gui/panels/keyboard_help.hpp"
#include "vumo/gui/terminals/term_input.hpp"
#include "vumo/gui/ui/window_input.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/net/link_client_app.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::chrome {
namespace {

// A longer log age would overflow the clock's nanoseconds; 136 years keeps
// every line anyway.
constexpr uint64_t kLongestLogAge = uint64_t{1} << 32;

bool any_link(ecs::World& world) {
  for (auto [e, conn] : world.view<const net::LinkClientConn>()) {
    (void)e;
    if (conn.client) return true;
  }
  return false;
}

bool escape_pressed(ecs::World& world) {
  const auto* input = world.get_resource<ui::WindowInput>();
  if (input == nullptr) return false;
  for (const auto& event : input->keys) {
    const auto* key = std::get_if<ui::KeyPress>(&event);
    if (key != nullptr && key->pressed && key->key == terminals::key::Escape) return true;
  }
  return false;
}

// A banner box centred on the canvas, 46 points below the window's top (the
// top bar's 34 and 12) unless it says otherwise, as wide as its widest line.
void banner(std::string_view name, canvas::FrameKind kind, const BannerLines& lines, const std::function<void()>& body,
            float top = 46) {
  const float width = banner_width(lines);
  canvas::open_status_banner_frame(name, {ui::display_size().x / 2 - width / 2, top}, kind, body);
}

void connect_card(ecs::World& world, const std::string& label, const connection::DialStatus& dial) {
  const ui::Vec2 display = ui::display_size();
  const float bottom = world.init_resource<BottomChromeHeight>().value;
  const canvas::Rect fill{{0, 34}, display};
  const canvas::Rect content{{0, 34}, {display.x, std::max(display.y - bottom, 35.0f)}};
  ConnectCardInputs in;
  if (auto* logo = world.get_resource<LogoTexture>()) in.logo = load_logo_texture(*logo);
  in.available = {content.max.x - content.min.x, content.max.y - content.min.y};
  in.swarm = label;
  // Past the escalations the banner above says it all.
  if (!dial.gave_up) in.status = dial.lines;
  auto& browser = world.init_resource<SwarmBrowser>();
  canvas::open_backdrop_frame(
      fill, content, [&] { draw_connect_card(in, browser.open); }, chrome_colours(world).background);
}

void gave_up_banner(ecs::World& world, const std::string& label, const connection::DialStatus& dial) {
  bool retry = false;
  banner("gave-up-banner", canvas::FrameKind::ReconnectFailedBanner, reconnect_failed_banner_lines(label, dial.lines),
         [&] { retry = draw_reconnect_failed_banner(label, dial.lines); });
  if (retry) connection::retry_reconnect_now(world);
}

float panel_cover(ecs::World& world) { return world.init_resource<canvas::CanvasCover>().right; }

// The log window's box while it is open.
std::optional<panels::LogWindowBox> log_box(ecs::World& world) {
  const auto* panel = world.get_resource<LogPanel>();
  if (panel == nullptr || !panel->open || world.get_resource<common::ClientLog>() == nullptr) return std::nullopt;
  return panels::engine_log_box(ui::display_size(), world.init_resource<BottomChromeHeight>().value, panel_cover(world),
                                panel->expanded);
}

void log_window(ecs::World& world) {
  const auto box = log_box(world);
  world.init_resource<canvas::CanvasCover>().log = box ? ui::display_size().y - box->pos.y : 0;
  if (!box) return;
  const auto& log = *world.get_resource<common::ClientLog>();
  ui::AreaStyle style;
  // Lines over the board need a ground of their own to be read.
  style.fill = theme::kHeaderVeil;
  style.border = theme::kRuleCool;
  style.padding = 6;
  ui::Area area("engine-log", box->pos, box->size, style);
  panels::LogWindowLimits limits;
  if (const auto* cfg = world.get_resource<files::UiCfg>()) {
    limits.max_entries = cfg->config.log_max_entries;
    limits.max_age = std::chrono::seconds(std::min<uint64_t>(cfg->config.log_duration_secs, kLongestLogAge));
    limits.now = std::chrono::system_clock::now();
  }
  const bool expanded = world.get_resource<LogPanel>()->expanded;
  if (panels::engine_log_view(log, nullptr, limits, {box->size.x - 2 * style.padding, box->size.y - 2 * style.padding},
                              expanded))
    world.get_resource<LogPanel>()->expanded = !expanded;
}

void help_card(ecs::World& world) {
  const auto* help = world.get_resource<HelpPanel>();
  if (help == nullptr || !help->open) return;
  ui::AreaStyle card;
  card.fill = theme::kCard;
  card.border = theme::kRule;
  card.padding = 10;
  // The card takes the board the side panel leaves, clear of the boxes at
  // its top (the minimap is painted over every window) and the log window.
  const ui::Vec2 display = ui::display_size();
  const canvas::CanvasCorner corner = canvas::canvas_corner(world, {{0, kTopBarHeight}, display});
  const panels::HelpCardLayout layout = panels::keyboard_help_place(
      display, world.init_resource<BottomChromeHeight>().value, panel_cover(world), corner, log_box(world));
  ui::Area area("keyboard-help", layout.pos, layout.size, card);
  panels::keyboard_help_view(nullptr, layout.columns);
}

}  // namespace

std::optional<LogoImage> load_logo_texture(LogoTexture& logo) {
  if (!logo.loaded && logo.load) logo.loaded = logo.load();
  return logo.loaded;
}

ChromeColours chrome_colours(const ecs::World& world) {
  ChromeColours out;
  const auto* cfg = world.get_resource<files::UiCfg>();
  if (cfg == nullptr) return out;
  const auto opaque = [](const files::Rgb& c) { return ui::Rgba8{c[0], c[1], c[2], 255}; };
  out.header = opaque(cfg->config.header_bg);
  out.panel = opaque(cfg->config.panel_bg);
  out.background = opaque(cfg->config.bg_color);
  return out;
}

bool any_hosted_live(ecs::World& world) {
  const auto* sessions = world.get_resource<hosting::Sessions>();
  if (sessions == nullptr) return false;
  return std::any_of(sessions->by_id.begin(), sessions->by_id.end(),
                     [](const auto& entry) { return entry.second.shared.alive->load(); });
}

uint64_t burned_tokens(ecs::World& world) {
  uint64_t total = 0;
  for (auto [e, usage] : world.view<const protocol::AgentUsage>()) {
    (void)e;
    total += usage.tokens;
  }
  return total;
}

BannerKind choose_banner(ecs::World& world) {
  const auto* conn = world.get_resource<common::SwarmConnection>();
  auto& has = world.init_resource<HasConnected>();
  if (any_link(world)) {
    has.value = true;
    return conn != nullptr && conn->superseded_by ? BannerKind::Superseded : BannerKind::None;
  }
  if (has.value && conn != nullptr && conn->client) {
    const auto* reconnect = world.get_resource<common::ReconnectState>();
    return reconnect != nullptr && reconnect->gave_up ? BannerKind::GaveUp : BannerKind::Reconnecting;
  }
  return BannerKind::Start;
}

std::optional<voice::VoiceSnapshot> top_bar_voice(ecs::World& world) {
  auto* comms = world.get_resource<voice::Comms>();
  if (comms == nullptr) return std::nullopt;
  const auto* api = world.get_resource<connection::EngineApi>();
  // Once joined the controls stay, engine or not: Leave and the microphone
  // switch must stay reachable while a session may still be up.
  if ((api == nullptr || !api->target) && !comms->joined && !comms->run) return std::nullopt;
  return voice::take_voice_snapshot(*comms);
}

void apply_top_bar_voice(ecs::World& world, voice::VoiceIntent intent) {
  auto* comms = world.get_resource<voice::Comms>();
  if (intent == voice::VoiceIntent::None || comms == nullptr) return;
  const auto* api = world.get_resource<connection::EngineApi>();
  const connection::EngineApiTarget* target = api != nullptr && api->target ? &*api->target : nullptr;
  if (intent == voice::VoiceIntent::Join && target == nullptr) return;
  voice::apply_voice_intent(*comms, intent, target != nullptr ? target->base_url : "",
                            target != nullptr ? target->api_key : "", world.init_resource<voice::VoiceBackends>());
}

void load_swarm_browser_registry(ecs::World& world) {
  const auto* browser = world.get_resource<SwarmBrowser>();
  if (browser == nullptr || !browser->open) return;
  auto& menu = world.init_resource<connection::SwarmMenuState>();
  if (!menu.registry) (void)connection::swarm_menu_registry(*files::swarm_registry_of(world), menu);
}

void draw_chrome(ecs::World& world) {
  take_chrome_intents(world);
  const auto* conn = world.get_resource<common::SwarmConnection>();
  const std::string swarm = conn != nullptr ? conn->name : "";
  const std::string label = swarm.empty() ? "no swarm" : swarm;

  TopBarInputs in;
  in.fill = chrome_colours(world).header;
  in.swarm = swarm;
  in.connected = conn != nullptr && conn->client.has_value();
  if (auto* logo = world.get_resource<LogoTexture>()) in.logo = load_logo_texture(*logo);
  in.gauge = world.get_resource<panels::EngineGaugeState>();
  in.account = signed_in_account(world);
  in.status.view_mode = world.init_resource<canvas::ViewMode>().value;
  in.escape = escape_pressed(world);
  in.status.voice = top_bar_voice(world);
  in.status.hosted_active = any_hosted_live(world);
  in.status.burned_tokens = burned_tokens(world);
  if (const auto reading = wallet_reading(world)) {
    const WalletReading& wallet = *reading;
    in.status.balance_cents = wallet.balance_cents;
    if (wallet.refreshed_at) {
      const auto age = std::chrono::steady_clock::now() - *wallet.refreshed_at;
      in.status.balance_age =
          static_cast<uint64_t>(std::max<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(age).count(), 0));
    }
  }
  auto& browser = world.init_resource<SwarmBrowser>();
  if (const auto* request = world.get_resource<canvas::ExportRequest>())
    browser.selection_count = request->selected_ids.size();
  auto& menu = world.init_resource<connection::SwarmMenuState>();
  auto& probes = world.init_resource<SwarmProbes>();
  const TopBarOutcome outcome = draw_top_bar(in, browser, menu, probes);
  if (outcome.action) apply_chrome_action(world, *outcome.action);
  apply_top_bar_voice(world, outcome.voice);
  if (outcome.view_mode) world.init_resource<canvas::ViewMode>().value = *outcome.view_mode;
  take_org_requests(world);

  conn = world.get_resource<common::SwarmConnection>();
  const connection::DialStatus dial = connection::dial_status(world, std::chrono::steady_clock::now());
  const BannerKind kind = choose_banner(world);
  // A swarm being added signs in to its engine while the board in front
  // stays: the banner says so from the first frame.
  if (kind == BannerKind::None && dial.signing_in) {
    // Below the board's own line at the top (the bug wave's).
    banner(
        "signing-in-banner", canvas::FrameKind::ConnectingBanner, connecting_banner_lines(dial.swarm, dial.lines),
        [&] { draw_connecting_banner(dial.swarm, dial.lines); }, 84);
  }
  switch (kind) {
    case BannerKind::Superseded: {
      const std::string by = conn->superseded_by.value_or("");
      banner("superseded-banner", canvas::FrameKind::SupersededBanner, superseded_banner_lines(label, by),
             [&] { draw_superseded_banner(label, by); });
      break;
    }
    case BannerKind::Reconnecting:
      banner("reconnect-banner", canvas::FrameKind::ConnectingBanner, connecting_banner_lines(label, dial.lines),
             [&] { draw_connecting_banner(label, dial.lines); });
      break;
    case BannerKind::GaveUp:
      gave_up_banner(world, label, dial);
      break;
    case BannerKind::Start:
      // The graph view fills that area itself, its loading panel included.
      if (world.init_resource<canvas::ViewMode>().value != 1) connect_card(world, label, dial);
      // Past its escalations the client still retries; the banner says so
      // over the card and offers Retry.
      if (dial.gave_up) gave_up_banner(world, label, dial);
      break;
    case BannerKind::None:
      break;
  }
  log_window(world);
  help_card(world);
}

void add_chrome(ecs::App& app) {
  app.init_resource<LogPanel>();
  app.init_resource<HelpPanel>();
  app.init_resource<BottomChromeHeight>();
  app.init_resource<HasConnected>();
  app.init_resource<LogoTexture>();
  app.insert_resource(voice::client_voice_backends());
  app.init_resource<SwarmBrowser>();
  app.init_resource<SwarmProbes>();
  app.add_system(ecs::Update, "load_swarm_browser_registry", load_swarm_browser_registry);
}

}  // namespace vumo::gui::chrome
