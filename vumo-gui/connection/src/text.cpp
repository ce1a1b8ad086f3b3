#include "vumo/gui/connection/text.hpp"

#include <fmt/format.h>

#include "vumo/gui/common/http_client.hpp"

namespace vumo::gui::connection {

std::string trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(kSpace);
  return std::string(s.substr(b, e - b + 1));
}

std::string_view strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::string status_text(long status) {
  const auto reason = common::http_reason_phrase(status);
  return reason ? fmt::format("{} {}", status, *reason) : fmt::format("{}", status);
}

}  // namespace vumo::gui::connection
