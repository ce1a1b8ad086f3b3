#pragma once
// The swarm browser: the drop-down window of the top bar listing the swarms
// of the address book with their reachability, and the swarm-level
// commands. It carries out nothing itself: a choice becomes one action in
// the caller's slot (the last choice of a frame wins), and every choice but
// removing a swarm closes the browser. The two organisation entries instead
// raise one-shot flags that the organisation windows take.
//
// Form texts survive closing and reopening; only a successful submit empties
// them. The connect-remote and new-local forms exclude each other.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "vumo/gui/chrome/actions.hpp"
#include "vumo/gui/chrome/probes.hpp"
#include "vumo/gui/files/swarm_registry.hpp"
#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::chrome {

// World resource: the browser's own state (the address book and the last
// connection failure are the swarm menu's, connection::SwarmMenuState).
struct SwarmBrowser {
  std::string remote_url, remote_key, remote_name, login_email, login_password;
  std::string new_local_name;
  size_t selection_count = 0;  // written by the chrome each frame
  bool open = false;
  bool connect_remote_open = false;
  bool new_local_open = false;
  bool open_org_switcher = false;  // one-shot requests for the organisation windows
  bool open_org_view = false;
};

struct BrowserInputs {
  std::optional<std::string> account;  // present only while signed in
  std::span<const files::SwarmEntry> entries;
  std::string connected;              // the connected swarm's name
  std::optional<std::string> status;  // the last connection failure
  ProbeClock::time_point now = ProbeClock::now();
};

inline constexpr float kBrowserMinWidth = 240;

// The browser's contents, into the current window.
void draw_swarm_browser(SwarmBrowser& state, const BrowserInputs& in, SwarmProbes& probes,
                        std::optional<ChromeAction>& slot, ui::Painter* paint = nullptr);

// The right end of a row whose top is at `top`: the kind ("REMOTE" / "LOCAL") and, for an entry
// that is neither the connected swarm nor the default "local", "✕", which
// writes Remove (and leaves the browser open).
void draw_swarm_row_tail(const files::SwarmEntry& entry, bool connected, float top, float right_edge,
                         std::optional<ChromeAction>& slot, ui::Painter* paint = nullptr);

}  // namespace vumo::gui::chrome
