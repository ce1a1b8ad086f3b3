#include "vumo/engine/startup/ws_url_check.hpp"

#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "vumo/base/thread.hpp"

namespace vumo::engine::startup {

namespace {

// True when `text` starts with the whole code `code` (not merely a longer
// code sharing its beginning).
bool has_code(std::string_view text, std::string_view code) {
  if (text.substr(0, code.size()) != code) return false;
  if (text.size() == code.size()) return true;
  char next = text[code.size()];
  return !(next == '_' || next == '.' || (next >= 'a' && next <= 'z') || (next >= '0' && next <= '9'));
}

}  // namespace

LogLevel ws_url_log_level(std::string_view verdict_text) {
  if (has_code(verdict_text, "ws_url.verified") || has_code(verdict_text, "ws_url.local")) return LogLevel::kInfo;
  return LogLevel::kWarning;
}

void log_ws_url_check(std::string public_ws_url, bool hosted_markers, const WsUrlCheckFn& check,
                      const LogFn& log) {
  const std::string text = check(public_ws_url, hosted_markers);
  log(ws_url_log_level(text), fmt::format("[engine] {}", text));
}

base::Result<std::jthread> start_ws_url_check(std::string public_ws_url, bool hosted_markers, WsUrlCheckFn check,
                                              LogFn log) {
  try {
    return base::spawn_named("ws-url-check", [url = std::move(public_ws_url), hosted_markers,
                                              check = std::move(check), log = std::move(log)]() mutable {
      log_ws_url_check(std::move(url), hosted_markers, check, log);
    });
  } catch (const std::system_error& e) {
    return base::Err("spawn ws-url-check thread: {}", e.what());
  }
}

}  // namespace vumo::engine::startup
