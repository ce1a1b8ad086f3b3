#include "vumo/engine/startup/webhook_server_start.hpp"

#include <fmt/format.h>

#include "vumo/core/data_dir.hpp"
#include "vumo/engine/startup/breakglass.hpp"
#include "vumo/engine/store/store_principals.hpp"

namespace vumo::engine::startup {

void start_webhook_server(ecs::Commands commands, ecs::OptRes<store::StoreHandle> store, ecs::OptRes<EngineLog> log) {
  EngineLog out = log ? *log : EngineLog{};
  auto dir = core::resolve_data_dir();
  if (!dir) {
    out(LogLevel::kError, fmt::format("[engine] break-glass socket unavailable (no data dir): {}", dir.error()));
    return;
  }
  BreakglassHooks hooks;
  // No in-memory sessions exist before the principal registry does.
  hooks.clear_all_sessions = [] {};
  if (store) {
    hooks.wipe_auth_tables = [handle = *store] { return wipe_auth_tables(handle); };
  }
  auto [tx, rx] = base::make_channel<std::string>();
  auto listener = start_breakglass_listener(dir->root, std::move(hooks), std::move(tx));
  if (!listener) {
    out(LogLevel::kError, fmt::format("[engine] break-glass socket unavailable: {}", listener.error()));
    return;
  }
  out(LogLevel::kInfo, fmt::format("[engine] break-glass socket at {} (owner-only)", listener->path()));
  commands.insert_resource(BreakglassRx{std::move(rx)});
  commands.insert_resource(BreakglassServer{std::make_shared<BreakglassListener>(std::move(*listener))});
}

}  // namespace vumo::engine::startup
