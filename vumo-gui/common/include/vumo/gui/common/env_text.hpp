#pragma once
// How the client reads a setting from its environment.

#include <optional>
#include <string>

namespace vumo::gui::common {

// The variable's value when it is set, valid UTF-8 and not empty; none
// otherwise ("0" and "false" are values like any other).
std::optional<std::string> env_text(const char* name);

}  // namespace vumo::gui::common
