#include "vumo/base/setting_env.hpp"

#include <cstdlib>

namespace vumo::base {
namespace {

std::optional<std::string> present(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  const std::string_view s(v);
  if (s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos) return std::nullopt;
  return std::string(s);
}

}  // namespace

std::optional<std::string> setting_env(std::string_view name, PrefixOrder order) {
  const bool jaxo_first = order == PrefixOrder::kJaxoFirst;
  for (const char* prefix : {jaxo_first ? "JAXO_" : "VUMO_", jaxo_first ? "VUMO_" : "JAXO_"}) {
    if (auto v = present(prefix + std::string(name))) return v;
  }
  return std::nullopt;
}

}  // namespace vumo::base
