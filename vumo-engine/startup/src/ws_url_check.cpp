#include "vumo/engine/startup/ws_url_check.hpp"

#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "vumo/base/thread.hpp"
#include "vumo/core/data_dir.hpp"
#include "vumo/engine/startup/api_server_start.hpp"
#include "vumo/engine/startup/webhook_settings.hpp"
#include "vumo/runtime/api/ws_url_probe.hpp"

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

void log_ws_url_check(std::string public_ws_url, bool hosted_markers, const WsUrlCheckFn& check, const LogFn& log) {
  const std::string text = check(public_ws_url, hosted_markers);
  log(ws_url_log_level(text), fmt::format("[engine] {}", text));
}

base::Result<std::jthread> start_ws_url_check(std::string public_ws_url, bool hosted_markers, WsUrlCheckFn check,
                                              LogFn log) {
  try {
    return base::spawn_named("ws-url-check", [url = std::move(public_ws_url), hosted_markers, check = std::move(check),
                                              log = std::move(log)]() mutable {
      log_ws_url_check(std::move(url), hosted_markers, check, log);
    });
  } catch (const std::system_error& e) {
    return base::Err("spawn ws-url-check thread: {}", e.what());
  }
}

WsUrlCheckFn public_ws_url_check() {
  return [](const std::string& url, bool hosted) {
    return runtime::api::ws_url_warning(runtime::api::check_public_ws_url(url, hosted));
  };
}

void start_public_ws_url_check(ecs::World& w) {
  // The self-dial needs the API's /healthz/id, so the check waits for it.
  if (w.has_resource<WsUrlCheckThread>() || !w.has_resource<WebhookBindInfo>()) return;
  const EnvLookup env = process_environment();
  std::optional<core::VumoConfig> config;
  if (auto dir = core::resolve_data_dir()) {
    if (auto loaded = core::load_config(*dir)) config = std::move(*loaded);
  }
  const core::VumoConfig* cfg = config ? &*config : nullptr;
  const bool hosted = resolve_owner_org(env).has_value() || resolve_require_auth(env, cfg);
  const auto* engine_log = w.get_resource<EngineLog>();
  LogFn log = engine_log ? engine_log->log : LogFn(log_to_stderr);
  auto thread = start_ws_url_check(cfg ? cfg->public_ws_url : std::string(), hosted, public_ws_url_check(), log);
  if (!thread) {
    log(LogLevel::kWarning, fmt::format("[engine] {}", thread.error()));
    w.insert_resource(WsUrlCheckThread{});
    return;
  }
  w.insert_resource(WsUrlCheckThread{std::make_shared<std::jthread>(std::move(*thread))});
}

void WsUrlCheckPlugin::build(ecs::App& app) {
  app.add_systems(ecs::Update, ecs::make_system("start_public_ws_url_check", start_public_ws_url_check));
}

}  // namespace vumo::engine::startup
