#pragma once
// The one-off background check of the engine's advertised public WebSocket
// URL. The check itself (host, name resolution, a dial comparing the
// answering engine's boot id) belongs to the wire runtime; this side runs it
// off the main thread and logs the verdict's text once.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "vumo/base/result.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/engine/common/engine_log.hpp"

namespace vumo::engine::startup {

// Runs the check for (public_ws_url, hosted markers) and returns the verdict's
// text, which begins with its code ("ws_url.verified", "ws_url.local",
// "ws_url.empty_hosted", "ws_url.unresolvable", "ws_url.unreachable",
// "ws_url.foreign").
using WsUrlCheckFn = std::function<std::string(const std::string& public_ws_url, bool hosted_markers)>;

// Info for the codes "ws_url.verified" and "ws_url.local", warning for
// every other text.
LogLevel ws_url_log_level(std::string_view verdict_text);

// Runs the check and logs "[engine] {text}" once.
void log_ws_url_check(std::string public_ws_url, bool hosted_markers, const WsUrlCheckFn& check, const LogFn& log);

// Starts the thread "ws-url-check" running log_ws_url_check. It ends by
// itself after the one check; its holder joins it (dropping the thread joins
// too), so the check never runs on past the engine's shutdown.
// Error: "spawn ws-url-check thread: {cause}".
base::Result<std::jthread> start_ws_url_check(std::string public_ws_url, bool hosted_markers, WsUrlCheckFn check,
                                              LogFn log);

// The wire runtime's check: the verdict of check_public_ws_url as its text.
WsUrlCheckFn public_ws_url_check();

// The running or finished check thread (resource); joined when the world goes.
struct WsUrlCheckThread {
  std::shared_ptr<std::jthread> thread;
};

// Update: once the HTTP API listens (WebhookBindInfo present), starts the
// check of config.toml's public_ws_url, once per engine run. The hosted
// markers are an owner organisation or required authentication.
void start_public_ws_url_check(ecs::World& w);

// Adds start_public_ws_url_check.
class WsUrlCheckPlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "WsUrlCheckPlugin"; }
};

}  // namespace vumo::engine::startup
