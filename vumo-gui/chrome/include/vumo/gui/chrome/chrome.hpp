#pragma once
// draw_chrome: everything above the board, once a frame in the interface
// pass: the top bar and the swarm browser, the connection banner, the log
// window and the help card; and the one action of the frame, carried out by
// apply_chrome_action. Publishing, billing and blueprint actions need a
// signed-in operator: signed out they only print their refusal. The billing
// entries go to the billing room (account::Billing).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "vumo/ecs/app.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/gui/chrome/actions.hpp"
#include "vumo/gui/chrome/top_bar.hpp"

namespace vumo::gui::chrome {

// World resources.
// Open from the start: the canvas's Backtick closes it, but before any
// board is linked there is no canvas, and the log is what tells why. It
// opens folded to its title and newest line, so no tile lies under it; a
// click on it unfolds it (and a click on its title folds it again).
struct LogPanel {
  bool open = true;
  bool expanded = false;
};
struct HelpPanel {
  bool open = false;
};
struct BottomChromeHeight {
  float value = 0;
};
// False until a link is first connected, then true for good: it chooses
// between the start banner and the reconnecting or gave-up ones.
struct HasConnected {
  bool value = false;
};

// The logo as a texture: `load` (the window's, it uploads the image) is
// tried each frame until it gives one.
struct LogoTexture {
  std::optional<LogoImage> loaded;
  std::function<std::optional<LogoImage>()> load;
};
std::optional<LogoImage> load_logo_texture(LogoTexture& logo);

// Where the chrome's lines go: standard error and standard output unless a
// test puts its own.
struct ChromeOut {
  std::function<void(const std::string&)> err;
  std::function<void(const std::string&)> out;
};

// What the wallet chip shows: the organisation's balance and when it was
// last refreshed.
struct WalletReading {
  std::optional<int64_t> balance_cents;
  std::optional<std::chrono::steady_clock::time_point> refreshed_at;
};

// The wallet chip's reading: the billing room's balance; none without it.
std::optional<WalletReading> wallet_reading(ecs::World& world);

// The chrome's fills from ui_config.toml (UiCfg): `header_bg` for the bars
// (the top bar, the palette bar), `panel_bg` for the panels (the tray), and
// the board's `bg_color` behind the connect card; the stock ones without it.
struct ChromeColours {
  ui::Rgba8 header = theme::kHeader;
  ui::Rgba8 panel = theme::kPanel;
  ui::Rgba8 background = theme::kCanvas;
};
ChromeColours chrome_colours(const ecs::World& world);

// The signed-in operator's account text; none while signed out.
std::optional<std::string> signed_in_account(ecs::World& world);

// Carries out one action on the world's resources.
void apply_chrome_action(ecs::World& world, const ChromeAction& action);

// Hands the browser's organisation requests to the organisation windows
// (OrgWindowRequests) and clears them.
void take_org_requests(ecs::World& world);

// Takes the canvas's ToggleLogPanel and ToggleHelp intents from its outbox.
void take_chrome_intents(ecs::World& world);

// Whether a terminal hosted by this client is live.
bool any_hosted_live(ecs::World& world);
// The tokens the board's agents have used.
uint64_t burned_tokens(ecs::World& world);

// The banner for this frame: superseded, reconnecting, gave up, or start.
enum class BannerKind : uint8_t { None, Superseded, Reconnecting, GaveUp, Start };
BannerKind choose_banner(ecs::World& world);

// The voice controls' state for the top bar: while the voice room exists
// and an engine API target is known, or a session still needs its Leave.
std::optional<voice::VoiceSnapshot> top_bar_voice(ecs::World& world);
// Carries out the voice controls' click with the engine's own bearer.
void apply_top_bar_voice(ecs::World& world, voice::VoiceIntent intent);

// Update, windowed: while the swarm browser is open, the swarm menu's copy
// of the registry is loaded from the world's file when it has none, so the
// draw after it only reads that copy.
void load_swarm_browser_registry(ecs::World& world);

// PostUpdate, windowed.
void draw_chrome(ecs::World& world);

// The resources and load_swarm_browser_registry; the windowed assembly adds
// draw_chrome and draw_bottom_chrome itself.
void add_chrome(ecs::App& app);

}  // namespace vumo::gui::chrome
