#pragma once
// The user's home folder: HOME when set and not empty, else the account
// entry of the current user id when that is not empty.

#include <optional>
#include <string>

namespace vumo::core {

std::optional<std::string> home_dir();

}  // namespace vumo::core
