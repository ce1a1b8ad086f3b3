#include "vumo/base/setting_env.hpp"

#include <cstdlib>

#include "vumo/base/utf8.hpp"

namespace vumo::base {
namespace {

std::optional<std::string> present(const std::string& name) {
  auto v = env_raw(name);
  if (!v) return std::nullopt;
  if (v->find_first_not_of(" \t\r\n\v\f") == std::string::npos) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::string> env_raw(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> env_text(std::string_view name) {
  auto v = env_raw(name);
  if (v && !utf8_valid(*v)) return std::nullopt;
  return v;
}

EnvLookup process_env() {
  return [](std::string_view name) { return env_text(name); };
}

std::optional<std::string> setting_env(std::string_view name, PrefixOrder order) {
  const bool jaxo_first = order == PrefixOrder::kJaxoFirst;
  for (const char* prefix : {jaxo_first ? "JAXO_" : "VUMO_", jaxo_first ? "VUMO_" : "JAXO_"}) {
    if (auto v = present(prefix + std::string(name))) return v;
  }
  return std::nullopt;
}

}  // namespace vumo::base
