#include "vumo/gui/common/env_text.hpp"

#include <cstdlib>

#include "vumo/base/utf8.hpp"

namespace vumo::gui::common {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0' || !base::utf8_valid(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace vumo::gui::common
