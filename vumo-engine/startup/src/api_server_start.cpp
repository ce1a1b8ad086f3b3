#include "vumo/engine/startup/api_server_start.hpp"

#include <fmt/format.h>

#include <thread>

#include "vumo/core/data_dir.hpp"
#include "api_families.hpp"
#include "sso_start.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/engine/drains/write_marks.hpp"
#include "vumo/engine/startup/breakglass.hpp"
#include "vumo/engine/startup/engine_shutdown.hpp"
#include "vumo/engine/startup/engine_runtime_plugin.hpp"
#include "vumo/engine/startup/keys.hpp"
#include "vumo/engine/startup/listen_file.hpp"
#include "vumo/engine/startup/open_file_limit.hpp"
#include "vumo/engine/startup/webhook_settings.hpp"
#include "vumo/engine/store/store_endpoints.hpp"
#include "vumo/engine/store/store_principals.hpp"
#include "vumo/media/admission.hpp"
#include "vumo/media/relay.hpp"
#include "vumo/net/net_helpers.hpp"
#include "vumo/runtime/principals/principal.hpp"
#include "vumo/runtime/api/relay_records.hpp"
#include "vumo/runtime/principals/request_auth.hpp"

namespace vumo::engine::startup {

namespace {


void say(const EngineLog& out, const SettingLine& line) { out(line.level, line.text); }

// The break-glass socket, with the registry's reset behind its auth reset.
void start_breakglass(ecs::Commands& commands, const EngineLog& out, const base::Result<core::DataDir>& dir,
                      const ecs::OptRes<store::StoreHandle>& store, runtime::principals::PrincipalRegistry registry) {
  if (!dir) {
    out(LogLevel::kError, fmt::format("[engine] break-glass socket unavailable (no data dir): {}", dir.error()));
    return;
  }
  BreakglassHooks hooks;
  hooks.clear_all_sessions = [registry]() mutable { registry.clear_all_sessions(); };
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

// The media relay, held for the life of the engine: the world's teardown at
// shutdown releases it, which closes every relay connection with code 0
// "server shutdown" and joins the relay thread.
struct MediaRelayRes {
  std::shared_ptr<media::RelayHandle> relay;
};

// What the API's room-token route needs, and where the relay is bound.
struct VoiceRooms {
  runtime::api::CommsSettings comms;
  std::string bound;
};

// Starts the relay with a fresh room-token registry; none when the relay
// could not start.
std::optional<VoiceRooms> start_voice_rooms(ecs::Commands& commands, const EnvLookup& env, const EngineLog& out,
                                            bool hosted, const std::shared_ptr<runtime::api::ApiContext>& api) {
  auto registry = std::make_shared<media::RoomRegistry>();
  media::RelayConfig config{media::relay_bind_text(env("JAXO_COMMS_BIND"), hosted), {"localhost"}, out.as_log("")};
  auto relay = media::start_media_relay(std::move(config), registry);
  if (!relay) {
    out(LogLevel::kWarning, fmt::format("[media] comms.relay_failed — {}; box continues local-only, mint route "
                                        "answers comms.unavailable",
                                        relay.error()));
    return std::nullopt;
  }
  const std::string url = advertised_relay_url(env, (*relay)->port());
  out(LogLevel::kInfo, fmt::format("[media] comms ON — relay bound {} advertised {} (schema {})",
                                   (*relay)->local_addr(), url, media::COMMS_SCHEMA));
  if (api && api->relay) {
    runtime::api::RelayChannels channels = *api->relay;
    channels.comms = std::make_shared<const media::CommsHandle>(
        media::CommsHandle{url, std::move(registry), (*relay)->cert_sha256()});
    api->relay = std::make_shared<const runtime::api::RelayChannels>(std::move(channels));
  }
  VoiceRooms rooms{runtime::api::CommsSettings{url}, (*relay)->local_addr()};
  commands.insert_resource(MediaRelayRes{std::shared_ptr<media::RelayHandle>(std::move(*relay))});
  return rooms;
}

}  // namespace

net::SocketAddr dial_address(const core::VumoConfig* config, const links::LinkServerRes* link_server) {
  const auto configured =
      net::engine_bind_addr(config ? std::optional<std::string_view>(config->engine_bind) : std::nullopt);
  if (configured.port != 0 || link_server == nullptr || link_server->address.empty()) return configured;
  auto bound = net::parse_socket_addr(link_server->address);
  return bound ? *bound : configured;
}

void start_api_server_system(ecs::Commands commands, ecs::OptRes<store::StoreHandle> store,
                          ecs::OptRes<store::StoreUnavailable> store_unavailable,
                          ecs::OptRes<NetcodeKeyRes> netcode_key, ecs::OptRes<links::LinkServerRes> link_server,
                          ecs::OptRes<EngineLog> log) {
  const EngineLog out = log ? *log : EngineLog{};
  const EnvLookup env = process_environment();

  // 1. Configuration: none when the data directory or config.toml cannot be read.
  auto dir = core::resolve_data_dir();
  std::optional<core::VumoConfig> config;
  if (dir) {
    if (auto loaded = core::load_config(*dir)) config = std::move(*loaded);
  }
  const core::VumoConfig* cfg = config ? &*config : nullptr;

  // 2. Where the API listens.
  auto bind = resolve_webhook_bind(env, cfg);
  if (bind.line) say(out, *bind.line);

  // 3-5. The key, the identity and what the engine publishes for the API.
  KeyContext keys;
  keys.log = out.log;
  const std::string api_key = resolve_prompt_api_key(keys);
  const std::string identity = runtime::principals::api_key_identity(api_key);
  auto nodes = std::make_shared<runtime::api::NodesSnapshot>();
  auto agents = std::make_shared<runtime::api::AgentsSnapshot>();
  auto grants = std::make_shared<runtime::api::GrantsSnapshot>();
  auto [denied_tx, denied_rx] = base::make_channel<runtime::wires::DataDeniedNotice>();
  EsWatchCounters es_watch;
  // The placement drain writes each new cloud agent's budget here; every
  // start of the agent's body sets it again from here (without an entry the
  // body would start on the default budget).
  commands.insert_resource(agents::AgentBudgetOverrides{});
  commands.insert_resource(ApiAgentsPublisher{agents});
  commands.insert_resource(ApiNodesPublisher{nodes});
  commands.insert_resource(ApiGrantsPublisher{grants});
  commands.insert_resource(DataDeniedRx{std::move(denied_rx)});
  commands.insert_resource(ApiIdentity{identity});
  commands.insert_resource(es_watch);

  // 6. The principal registry, fingerprinted by the data directory.
  runtime::principals::PrincipalRegistryHooks registry_hooks;
  registry_hooks.log = out.as_log("");
  runtime::principals::PrincipalRegistry principals(
      runtime::principals::swarm_fingerprint(dir ? dir->root : std::filesystem::path("vumo-data-dir-unresolved")),
      std::move(registry_hooks));

  // 7. Whether client links must authenticate.
  const bool require_auth = resolve_require_auth(env, cfg);
  if (require_auth) {
    out(LogLevel::kWarning,
        "[engine] require_auth is ON — unauthenticated WS connections will be REJECTED (kill-switch: "
        "VUMO_REQUIRE_AUTH=0; recovery: vumo-cli auth reset)");
  }
  commands.insert_resource(RequireAuth{require_auth});

  // 8. Break-glass.
  start_breakglass(commands, out, dir, store, principals);

  // 9. Single sign-on. A key set that did not load is fetched again.
  auto sso = start_sso(env, cfg, out);
  if (sso.retry) commands.insert_resource(JwksRetryRes{sso.retry});

  // 10. The owner organisation.
  const auto owner_org = resolve_owner_org(env);
  say(out, owner_org_line(owner_org));

  // 11. What the API may reach of the store.
  std::optional<runtime::api::DataPart> data;
  std::optional<runtime::api::SecretPart> secrets;
  std::optional<runtime::api::PrincipalsPart> accounts;
  std::shared_ptr<const runtime::api::StoreHealth> store_health;
  if (store) {
    // Before the API takes a write: every mark there now is an earlier run's.
    if (auto left = store::read_write_marks(*store)) {
      if (!left->empty()) commands.insert_resource(drains::LeftWrites{std::move(*left)});
    } else {
      out(LogLevel::kError,
          fmt::format("[engine] the marks of writes the chain may lack could not be read: {}", left.error()));
    }
    auto endpoints = store::make_store_endpoints(*store);
    store_health = endpoints.health;
    data = runtime::api::DataPart{endpoints.data, grants, denied_tx};
    commands.insert_resource(ApiWiresPublisher{data->wires, endpoints.data});
    secrets = runtime::api::SecretPart{endpoints.secrets};
    accounts = runtime::api::PrincipalsPart{principals, endpoints.users, one_or_true(env("VUMO_AUTH_OPEN_SIGNUP")),
                                       owner_org, sso.slot, require_auth};
    // Whatever became of its key set: a box others are to reach never opens
    // its first account to a caller on this machine (its proxy, as likely as not).
    accounts->hosted = sso.decision.on || (cfg && !base::utf8_trim(cfg->public_ws_url).empty());
    auto proxies = resolve_trusted_proxies(env);
    for (const auto& line : proxies.lines) say(out, line);
    accounts->trusted_proxies = std::move(proxies.proxies);
  }
  install_data_channels(commands, data, secrets);

  // 12. What a desktop client is told to dial.
  runtime::api::ConnectSettings connect;
  connect.ws_url = connect_ws_url(cfg, dial_address(cfg, link_server.get()));
  if (netcode_key) connect.netcode_key = netcode_key->run_key;
  connect.protocol_id = net::kProtocolId;

  // 14. The registries, shared by the world and the API.
  runtime::principals::CapRegistry caps;
  commands.insert_resource(caps);
  commands.insert_resource(principals);

  // 15. Cloud bodies start with their own subsystem; only the choice is told.
  if (docker_body_spawner(env)) out(LogLevel::kInfo, std::string(kDockerSpawnerLine));

  // 16. The e-mail relay.
  auto email = resolve_email_relay(env, owner_org);
  if (email.line) say(out, *email.line);

  // 17. The API's state, only with an admin key.
  std::shared_ptr<runtime::api::ApiContext> api;
  if (!api_key.empty()) {
    api = std::make_shared<runtime::api::ApiContext>();
    api->api_key = api_key;
    api->api_identity = identity;
    api->connect = connect;
    api->data = std::move(data);
    api->secrets = std::move(secrets);
    api->principals = std::move(accounts);
    if (store_unavailable) api->store_unavailable = store_unavailable->reason;
    api->store_health = std::move(store_health);
    api->nodes = nodes;
    api->agents = agents;
    api->caps = caps;
    api->strict_agent = one_or_true(env("VUMO_AUTH_STRICT_AGENT"));
    api->es_watch = es_watch.figures;
    install_prompt_channels(commands, *api);
    install_board_channels(commands, *api);
    install_script_channels(commands, *api);
    install_relay_channels(commands, *api);
    install_webhook_channels(commands, *api);
  }

  // 18. Readiness.
  EngineReady ready;
  commands.insert_resource(ready);

  // 19. Voice rooms. A local box keeps the relay on loopback; only a hosted
  // one (owner organisation or required authentication) listens on every
  // address unless JAXO_COMMS_BIND says otherwise.
  std::optional<runtime::api::CommsSettings> comms;
  core::EngineListen listen;
  if (link_server && !link_server->address.empty()) listen.engine_bind = link_server->address;
  if (!comms_on(env)) {
    out(LogLevel::kInfo, std::string(kCommsOffLine));
  } else if (auto rooms = start_voice_rooms(commands, env, out, owner_org.has_value() || require_auth, api)) {
    comms = std::move(rooms->comms);
    listen.media_bind = std::move(rooms->bound);
  }

  // 20. The API server.
  runtime::api::ApiServerOptions options;
  // The handlers' "[VUMO] ..." lines and the server's own reach the terminal
  // (and the JSON log) as the engine's other lines do.
  options.log = out.as_log("");
  auto limit = open_file_limit();
  auto connection_caps = resolve_api_connection_caps(env, limit ? std::optional<unsigned long>(*limit) : std::nullopt);
  for (const auto& line : connection_caps.lines) say(out, line);
  options.max_connections = connection_caps.max_total;
  options.max_connections_per_address = connection_caps.max_per_address;
  auto threads = resolve_api_threads(env, std::thread::hardware_concurrency());
  if (threads.line) say(out, *threads.line);
  options.threads = threads.count;
  // Requests in flight get a quarter of the shutdown's deadline, their
  // cancellation another; the rest is the chain's and the store's.
  options.stop_grace = kShutdownDeadline / 4;
  auto server = runtime::api::start_api_server(bind.addr, api, ready.flag, std::move(comms), std::move(options));
  if (!server) {
    out(LogLevel::kError,
        fmt::format("[engine] webhook server failed to start (continuing without webhook support): {}",
                    server.error()));
    return;
  }
  const std::string address = (*server)->local_address();
  out(LogLevel::kInfo, fmt::format("[engine] webhook server listening on http://{}", address));
  commands.insert_resource(WebhookBindInfo{address});
  commands.insert_resource(WebhookServerHandle{std::move(*server)});
  listen.webhook_bind = address;
  record_listen_addresses(commands, out, dir, std::move(listen));
}

}  // namespace vumo::engine::startup
