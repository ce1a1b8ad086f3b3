#pragma once
// The bar across the top of the window: the logo and the "JAXO" wordmark,
// the connection dot, the swarm's name (all four toggle the swarm browser),
// the engine metrics, the subtitle, and at the right end the status group
// (top_bar_status.hpp). While the browser is open
// the bar also shows the "swarm-browser" window and returns its choice;
// Escape closes it.

#include <optional>
#include <string>

#include "vumo/gui/chrome/actions.hpp"
#include "vumo/gui/chrome/probes.hpp"
#include "vumo/gui/chrome/swarm_browser.hpp"
#include "vumo/gui/chrome/top_bar_status.hpp"
#include "vumo/gui/connection/swarm_menu.hpp"
#include "vumo/gui/panels/engine_gauge.hpp"
#include "vumo/gui/ui/painter.hpp"
#include "vumo/gui/voice/controls.hpp"

namespace vumo::gui::chrome {

inline constexpr float kTopBarHeight = 36;
inline constexpr const char* kBrowserWindow = "swarm-browser";

struct LogoImage {
  void* texture = nullptr;  // an ImGui texture id
  float ratio = 1;          // width / height
};

struct TopBarInputs {
  std::string swarm;  // SwarmConnection's name; the bar reads "no swarm" for none
  bool connected = false;
  std::optional<LogoImage> logo;
  const panels::EngineGaugeState* gauge = nullptr;
  std::optional<std::string> account;  // present only while signed in
  bool escape = false;                 // Escape was pressed this frame
  TopBarStatusInputs status;           // the right-hand group's
  ProbeClock::time_point now = ProbeClock::now();
  ui::Rgba8 fill = theme::kHeader;  // the bar's own: ui_config.toml's header_bg
};

struct TopBarOutcome {
  std::optional<ChromeAction> action;
  std::optional<uint8_t> view_mode;  // GRAPH or CANVAS chose another view
  voice::VoiceIntent voice = voice::VoiceIntent::None;
};

// `menu` gives the address book and the status. The browser shows only once
// the menu holds its copy of the registry (load_swarm_browser_registry loads
// it before the draw); the draw never reads or writes the file.
TopBarOutcome draw_top_bar(const TopBarInputs& in, SwarmBrowser& browser, const connection::SwarmMenuState& menu,
                           SwarmProbes& probes, ui::Painter* paint = nullptr);

}  // namespace vumo::gui::chrome
