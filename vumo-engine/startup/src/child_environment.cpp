#include "vumo/engine/startup/child_environment.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

extern char** environ;

namespace vumo::engine::startup {

namespace {

constexpr std::array<std::string_view, 20> kAllowed = {
    "PATH",
    "HOME",
    "USER",
    "LOGNAME",
    "SHELL",
    "LANG",
    "LANGUAGE",
    "TERM",
    "TZ",
    "TMPDIR",
    "XDG_RUNTIME_DIR",
    "DOCKER_HOST",
    "DOCKER_CONTEXT",
    "DOCKER_CONFIG",
    "DOCKER_CERT_PATH",
    "DOCKER_TLS_VERIFY",
    "SSL_CERT_FILE",
    "SSL_CERT_DIR",
    "LC_ALL",
    "COLORTERM",
};

constexpr std::array<std::string_view, 5> kEngineSecrets = {
    "VUMO_SECRET_KEY", "VUMO_API_KEY", "VUMO_NETCODE_KEY", "VUMO_OWNER_PASSWORD", "VUMO_CONTROL_EMAIL_SECRET",
};

constexpr std::array<std::string_view, 9> kSecretWords = {
    "SECRET", "PASSWORD", "PASSWD", "TOKEN", "_KEY", "CREDENTIAL", "PRIVATE", "COOKIE", "AUTH",
};

bool contains(std::span<const std::string_view> list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool valid_name(std::string_view name) { return !name.empty() && name.find('=') == std::string_view::npos; }

}  // namespace

std::span<const std::string_view> child_environment_allow_list() { return kAllowed; }

bool is_secret_env_name(std::string_view name) {
  if (contains(kEngineSecrets, name)) return true;
  const std::string up = upper(name);
  return std::any_of(kSecretWords.begin(), kSecretWords.end(),
                     [&](std::string_view w) { return up.find(w) != std::string::npos; });
}

std::vector<std::string> child_environment_from(std::span<const std::string> parent, const ChildEnvOptions& options) {
  auto inheritable = [&](std::string_view name) {
    if (is_secret_env_name(name)) return false;
    if (contains(kAllowed, name) || name.starts_with("LC_")) return true;
    return std::find(options.extra_names.begin(), options.extra_names.end(), name) != options.extra_names.end();
  };
  std::unordered_set<std::string> overridden;
  for (const auto& [name, value] : options.set) {
    if (valid_name(name)) overridden.insert(name);
  }

  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& entry : parent) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string name = entry.substr(0, eq);
    if (!seen.insert(name).second) continue;
    if (inheritable(name) && !overridden.contains(name)) out.push_back(entry);
  }
  std::unordered_set<std::string> set_once;
  for (const auto& [name, value] : options.set) {
    if (valid_name(name) && set_once.insert(name).second) out.push_back(name + "=" + value);
  }
  return out;
}

std::vector<std::string> child_environment(const ChildEnvOptions& options) {
  std::vector<std::string> parent;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) parent.emplace_back(*e);
  return child_environment_from(parent, options);
}

}  // namespace vumo::engine::startup
