#pragma once
// Opening a page in the operator's browser: xdg-open from an argument vector
// (no shell), with the child environment. Only https, or http to a loopback
// host; anything else is refused with "could not open the browser: refusing
// {scheme} URL". The launcher is reaped on a worker, so the frame never
// waits for it.

#include <optional>
#include <string>
#include <string_view>

#include "vumo/base/result.hpp"

namespace vumo::gui::common {

// The refusal text for `url`, or none when it may be opened.
std::optional<std::string> open_url_refusal(std::string_view url);

// Starts `xdg-open <url>` (found on PATH). The error is the refusal, or
// "could not open the browser: {system error}" when it cannot start.
base::Result<void> open_url(std::string_view url);

}  // namespace vumo::gui::common
