#include "vumo/gui/common/child_env.hpp"

#include <algorithm>
#include <array>
#include <string>

extern char** environ;

namespace vumo::gui::common {

bool child_env_allowed(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kExact = {"PATH", "HOME", "USER",   "LOGNAME", "SHELL",
                                                              "LANG", "TZ",   "TMPDIR", "DISPLAY", "WAYLAND_DISPLAY"};
  if (std::find(kExact.begin(), kExact.end(), name) != kExact.end()) return true;
  return name.starts_with("LC_") || name.starts_with("XDG_");
}

bool child_env_forbidden(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kSecrets = {"VUMO_API_KEY", "VUMO_SESSION_TOKEN", "VUMO_CONTROL_JWT",
                                                               "VUMO_NETCODE_KEY", "ELEVENLABS_API_KEY"};
  return std::find(kSecrets.begin(), kSecrets.end(), name) != kSecrets.end();
}

bool secret_looking_env_name(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kWords = {"SECRET",     "PASSWORD", "PASSWD", "TOKEN", "_KEY",
                                                             "CREDENTIAL", "PRIVATE",  "COOKIE", "AUTH"};
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return std::any_of(kWords.begin(), kWords.end(),
                     [&](std::string_view w) { return upper.find(w) != std::string::npos; });
}

std::vector<std::string> child_environment(const std::vector<std::string>& parent, const EnvPairs& extra) {
  auto named_by_extra = [&](std::string_view name) {
    return name == "TERM" || std::any_of(extra.begin(), extra.end(), [&](const auto& e) { return e.first == name; });
  };
  std::vector<std::string> out;
  for (const auto& entry : parent) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    const std::string_view name(entry.data(), eq);
    if (child_env_allowed(name) && !secret_looking_env_name(name) && !named_by_extra(name)) out.push_back(entry);
  }
  out.push_back("TERM=xterm-256color");
  for (const auto& [name, value] : extra) {
    if (name.empty() || name == "TERM" || name.find('=') != std::string::npos || child_env_forbidden(name)) continue;
    out.push_back(name + "=" + value);
  }
  return out;
}

std::vector<std::string> child_environment(const EnvPairs& extra) {
  std::vector<std::string> parent;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) parent.emplace_back(*e);
  return child_environment(parent, extra);
}

}  // namespace vumo::gui::common
