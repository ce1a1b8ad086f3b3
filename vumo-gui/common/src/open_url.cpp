#include "vumo/gui/common/open_url.hpp"

#include <fmt/format.h>

#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/common/launch.hpp"

namespace vumo::gui::common {

std::optional<std::string> open_url_refusal(std::string_view url) {
  auto parts = url_parts(url);
  if (!parts) {
    const size_t colon = url.find(':');
    const std::string_view scheme =
        colon == std::string_view::npos ? std::string_view("unreadable") : url.substr(0, colon);
    return fmt::format("could not open the browser: refusing {} URL", scheme);
  }
  if (parts->scheme == "https" || (parts->scheme == "http" && is_loopback_host(parts->host))) return std::nullopt;
  return fmt::format("could not open the browser: refusing {} URL", parts->scheme);
}

base::Result<void> open_url(std::string_view url) {
  if (auto refusal = open_url_refusal(url)) return base::Err("{}", *refusal);
  // xdg-open hands the page over and ends.
  if (auto started = start_detached({"xdg-open", std::string(url)}, "gui-open-url"); !started)
    return base::Err("could not open the browser: {}", started.error());
  return base::Ok();
}

}  // namespace vumo::gui::common
