#pragma once
// Small text rules the connection code shares.

#include <string>
#include <string_view>

namespace vumo::gui::connection {

// Without surrounding white space.
std::string trim(std::string_view s);
// Without every trailing "/".
std::string_view strip_trailing_slashes(std::string_view s);
// "401 Unauthorized": the status with its reason phrase (the number alone
// for a status without one).
std::string status_text(long status);

}  // namespace vumo::gui::connection
