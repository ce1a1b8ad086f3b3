#pragma once
// The environment of every child the client starts (agents, local engines,
// xdg-open): an allow-list of the user's session variables, TERM fixed to
// xterm-256color, plus what the caller names. Keys and tokens of the client
// never pass, not even when a caller names them.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vumo::gui::common {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// PATH, HOME, USER, LOGNAME, SHELL, LANG, LC_*, TZ, TMPDIR, XDG_*, DISPLAY,
// WAYLAND_DISPLAY.
bool child_env_allowed(std::string_view name);
// VUMO_API_KEY, VUMO_SESSION_TOKEN, VUMO_CONTROL_JWT (the control plane's
// access token), VUMO_NETCODE_KEY, ELEVENLABS_API_KEY (speech to text).
bool child_env_forbidden(std::string_view name);
// A name holding SECRET, PASSWORD, PASSWD, TOKEN, _KEY, CREDENTIAL, PRIVATE,
// COOKIE or AUTH (any case): never inherited, even inside the allow-list.
bool secret_looking_env_name(std::string_view name);

// "NAME=value" entries: the allowed, not secret-looking ones of `parent`
// ("NAME=value" texts, as in environ), TERM, then `extra` in order (an extra replaces an inherited
// entry of its name; a forbidden name is dropped).
std::vector<std::string> child_environment(const std::vector<std::string>& parent, const EnvPairs& extra = {});
// The same over this process's environment.
std::vector<std::string> child_environment(const EnvPairs& extra = {});

}  // namespace vumo::gui::common
