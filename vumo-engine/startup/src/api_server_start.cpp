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

// ---- the steps of the start, in their order ----------------------------------------------------

// What the start's steps share: where the world's resources go, the log, the
// environment, and the data directory with its configuration (none when the
// directory or its config.toml cannot be read).
struct StartContext {
  ecs::Commands& commands;
  const EngineLog& out;
  const EnvLookup& env;
  base::Result<core::DataDir> dir;
  std::optional<core::VumoConfig> config = std::nullopt;

  const core::VumoConfig* cfg() const { return config ? &*config : nullptr; }
};

std::optional<core::VumoConfig> load_engine_config(const base::Result<core::DataDir>& dir) {
  if (!dir) return std::nullopt;
  auto loaded = core::load_config(*dir);
  if (!loaded) return std::nullopt;
  return std::move(*loaded);
}

// Where the API listens.
WebhookBind announce_api_bind(const StartContext& s) {
  auto bind = resolve_webhook_bind(s.env, s.cfg());
  if (bind.line) say(s.out, *bind.line);
  return bind;
}

// The admin key and its identity ("api:" and the key's fingerprint).
struct ApiKey {
  std::string key;
  std::string identity;
};
ApiKey resolve_api_key(const StartContext& s) {
  KeyContext keys;
  keys.log = s.out.log;
  std::string key = resolve_prompt_api_key(keys);
  std::string identity = runtime::principals::api_key_identity(key);
  return ApiKey{std::move(key), std::move(identity)};
}

// What the engine publishes for the API, shared by the world and the API.
struct ApiPublished {
  std::shared_ptr<runtime::api::NodesSnapshot> nodes = std::make_shared<runtime::api::NodesSnapshot>();
  std::shared_ptr<runtime::api::AgentsSnapshot> agents = std::make_shared<runtime::api::AgentsSnapshot>();
  std::shared_ptr<runtime::api::GrantsSnapshot> grants = std::make_shared<runtime::api::GrantsSnapshot>();
  base::Sender<runtime::wires::DataDeniedNotice> denied_tx;
  EsWatchCounters es_watch;
};
ApiPublished insert_api_publishers(const StartContext& s, const ApiKey& key) {
  ApiPublished published;
  auto [denied_tx, denied_rx] = base::make_channel<runtime::wires::DataDeniedNotice>();
  published.denied_tx = std::move(denied_tx);
  // The placement drain writes each new cloud agent's budget here; every
  // start of the agent's body sets it again from here (without an entry the
  // body would start on the default budget).
  s.commands.insert_resource(agents::AgentBudgetOverrides{});
  s.commands.insert_resource(ApiAgentsPublisher{published.agents});
  s.commands.insert_resource(ApiNodesPublisher{published.nodes});
  s.commands.insert_resource(ApiGrantsPublisher{published.grants});
  s.commands.insert_resource(DataDeniedRx{std::move(denied_rx)});
  s.commands.insert_resource(ApiIdentity{key.identity});
  s.commands.insert_resource(published.es_watch);
  return published;
}

// The principal registry, fingerprinted by the data directory.
runtime::principals::PrincipalRegistry open_principal_registry(const StartContext& s) {
  runtime::principals::PrincipalRegistryHooks registry_hooks;
  registry_hooks.log = s.out.as_log("");
  return runtime::principals::PrincipalRegistry(
      runtime::principals::swarm_fingerprint(s.dir ? s.dir->root : std::filesystem::path("vumo-data-dir-unresolved")),
      std::move(registry_hooks));
}

// Whether client links must authenticate.
bool insert_require_auth(const StartContext& s) {
  const bool require_auth = resolve_require_auth(s.env, s.cfg());
  if (require_auth) {
    s.out(LogLevel::kWarning,
          "[engine] require_auth is ON — unauthenticated WS connections will be REJECTED (kill-switch: "
          "VUMO_REQUIRE_AUTH=0; recovery: vumo-cli auth reset)");
  }
  s.commands.insert_resource(RequireAuth{require_auth});
  return require_auth;
}

// Single sign-on. A key set that did not load is fetched again.
SsoStart start_single_sign_on(const StartContext& s) {
  auto sso = start_sso(s.env, s.cfg(), s.out);
  if (sso.retry) s.commands.insert_resource(JwksRetryRes{sso.retry});
  return sso;
}

// The owner organisation.
std::optional<std::string> announce_owner_org(const StartContext& s) {
  auto owner_org = resolve_owner_org(s.env);
  say(s.out, owner_org_line(owner_org));
  return owner_org;
}

// Who signs in and how, for the API's account routes.
struct AccountRules {
  std::optional<std::string> owner_org;
  bool require_auth = false;
};

// What the API may reach of the store; each part none without a store.
struct StoreParts {
  std::optional<runtime::api::DataPart> data;
  std::optional<runtime::api::SecretPart> secrets;
  std::optional<runtime::api::PrincipalsPart> accounts;
  std::shared_ptr<const runtime::api::StoreHealth> store_health;
};

// Before the API takes a write: every mark there now is an earlier run's.
void take_left_writes(const StartContext& s, const store::StoreHandle& store) {
  if (auto left = store::read_write_marks(store)) {
    if (!left->empty()) s.commands.insert_resource(drains::LeftWrites{std::move(*left)});
  } else {
    s.out(LogLevel::kError,
          fmt::format("[engine] the marks of writes the chain may lack could not be read: {}", left.error()));
  }
}

StoreParts open_store_parts(const StartContext& s, const ecs::OptRes<store::StoreHandle>& store,
                            const ApiPublished& published, const runtime::principals::PrincipalRegistry& principals,
                            const SsoStart& sso, const AccountRules& rules) {
  StoreParts parts;
  if (!store) return parts;
  take_left_writes(s, *store);
  auto endpoints = store::make_store_endpoints(*store);
  parts.store_health = endpoints.health;
  parts.data = runtime::api::DataPart{endpoints.data, published.grants, published.denied_tx};
  s.commands.insert_resource(ApiWiresPublisher{parts.data->wires, endpoints.data});
  parts.secrets = runtime::api::SecretPart{endpoints.secrets};
  const bool open_signup = one_or_true(s.env("VUMO_AUTH_OPEN_SIGNUP"));
  parts.accounts = runtime::api::PrincipalsPart{principals,      endpoints.users, open_signup,
                                                rules.owner_org, sso.slot,        rules.require_auth};
  // Whatever became of its key set: a box others are to reach never opens
  // its first account to a caller on this machine (its proxy, as likely as not).
  parts.accounts->hosted = sso.decision.on || (s.cfg() && !base::utf8_trim(s.cfg()->public_ws_url).empty());
  auto proxies = resolve_trusted_proxies(s.env);
  for (const auto& line : proxies.lines) say(s.out, line);
  parts.accounts->trusted_proxies = std::move(proxies.proxies);
  return parts;
}

// What a desktop client is told to dial.
runtime::api::ConnectSettings connect_settings(const StartContext& s, const ecs::OptRes<NetcodeKeyRes>& netcode_key,
                                               const ecs::OptRes<links::LinkServerRes>& link_server) {
  runtime::api::ConnectSettings connect;
  connect.ws_url = connect_ws_url(s.cfg(), dial_address(s.cfg(), link_server.get()));
  if (netcode_key) connect.netcode_key = netcode_key->run_key;
  connect.protocol_id = net::kProtocolId;
  return connect;
}

// The registries, shared by the world and the API.
void insert_registries(const StartContext& s, const runtime::principals::CapRegistry& caps,
                       const runtime::principals::PrincipalRegistry& principals) {
  s.commands.insert_resource(caps);
  s.commands.insert_resource(principals);
}

// Cloud bodies start with their own subsystem, the e-mail relay with the
// API's routes: here only the choices are told.
void announce_outside_services(const StartContext& s, const std::optional<std::string>& owner_org) {
  if (docker_body_spawner(s.env)) s.out(LogLevel::kInfo, std::string(kDockerSpawnerLine));
  auto email = resolve_email_relay(s.env, owner_org);
  if (email.line) say(s.out, *email.line);
}

// The API's state, only with an admin key, and the channels of its route
// families; none without a key.
std::shared_ptr<runtime::api::ApiContext> make_api_context(const StartContext& s, const ApiKey& key,
                                                           const ApiPublished& published, StoreParts parts,
                                                           runtime::api::ConnectSettings connect,
                                                           const runtime::principals::CapRegistry& caps,
                                                           const ecs::OptRes<store::StoreUnavailable>& unavailable) {
  if (key.key.empty()) return nullptr;
  auto api = std::make_shared<runtime::api::ApiContext>();
  api->api_key = key.key;
  api->api_identity = key.identity;
  api->connect = std::move(connect);
  api->data = std::move(parts.data);
  api->secrets = std::move(parts.secrets);
  api->principals = std::move(parts.accounts);
  if (unavailable) api->store_unavailable = unavailable->reason;
  api->store_health = std::move(parts.store_health);
  api->nodes = published.nodes;
  api->agents = published.agents;
  api->caps = caps;
  api->strict_agent = one_or_true(s.env("VUMO_AUTH_STRICT_AGENT"));
  api->es_watch = published.es_watch.figures;
  install_prompt_channels(s.commands, *api);
  install_board_channels(s.commands, *api);
  install_script_channels(s.commands, *api);
  install_relay_channels(s.commands, *api);
  install_webhook_channels(s.commands, *api);
  return api;
}

// Voice rooms. A local box keeps the relay on loopback; only a hosted one
// (owner organisation or required authentication) listens on every address
// unless JAXO_COMMS_BIND says otherwise. Notes the relay's address in
// `listen`; none when the rooms are off or the relay did not start.
std::optional<runtime::api::CommsSettings> start_comms(const StartContext& s, bool hosted,
                                                       const std::shared_ptr<runtime::api::ApiContext>& api,
                                                       core::EngineListen& listen) {
  if (!comms_on(s.env)) {
    s.out(LogLevel::kInfo, std::string(kCommsOffLine));
    return std::nullopt;
  }
  auto rooms = start_voice_rooms(s.commands, s.env, s.out, hosted, api);
  if (!rooms) return std::nullopt;
  listen.media_bind = std::move(rooms->bound);
  return std::move(rooms->comms);
}

// How the API server runs: its log, its connection caps and threads, and the
// grace of its requests at shutdown.
runtime::api::ApiServerOptions api_server_options(const StartContext& s) {
  runtime::api::ApiServerOptions options;
  // The handlers' "[VUMO] ..." lines and the server's own reach the terminal
  // (and the JSON log) as the engine's other lines do.
  options.log = s.out.as_log("");
  auto limit = open_file_limit();
  auto connection_caps =
      resolve_api_connection_caps(s.env, limit ? std::optional<unsigned long>(*limit) : std::nullopt);
  for (const auto& line : connection_caps.lines) say(s.out, line);
  options.max_connections = connection_caps.max_total;
  options.max_connections_per_address = connection_caps.max_per_address;
  auto threads = resolve_api_threads(s.env, std::thread::hardware_concurrency());
  if (threads.line) say(s.out, *threads.line);
  options.threads = threads.count;
  // Requests in flight get a quarter of the shutdown's deadline, their
  // cancellation another; the rest is the chain's and the store's.
  options.stop_grace = kShutdownDeadline / 4;
  return options;
}

// The API server itself; once it is bound, the listening addresses are
// recorded. A server that did not start leaves the engine without webhooks.
void start_http_api(const StartContext& s, const WebhookBind& bind, std::shared_ptr<runtime::api::ApiContext> api,
                    const EngineReady& ready, std::optional<runtime::api::CommsSettings> comms,
                    core::EngineListen listen) {
  auto server =
      runtime::api::start_api_server(bind.addr, std::move(api), ready.flag, std::move(comms), api_server_options(s));
  if (!server) {
    s.out(LogLevel::kError,
          fmt::format("[engine] webhook server failed to start (continuing without webhook support): {}",
                      server.error()));
    return;
  }
  const std::string address = (*server)->local_address();
  s.out(LogLevel::kInfo, fmt::format("[engine] webhook server listening on http://{}", address));
  s.commands.insert_resource(WebhookBindInfo{address});
  s.commands.insert_resource(WebhookServerHandle{std::move(*server)});
  listen.webhook_bind = address;
  record_listen_addresses(s.commands, s.out, s.dir, std::move(listen));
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
  StartContext s{commands, out, env, core::resolve_data_dir()};
  s.config = load_engine_config(s.dir);

  const WebhookBind bind = announce_api_bind(s);
  const ApiKey key = resolve_api_key(s);
  const ApiPublished published = insert_api_publishers(s, key);
  runtime::principals::PrincipalRegistry principals = open_principal_registry(s);
  const bool require_auth = insert_require_auth(s);
  start_breakglass(commands, out, s.dir, store, principals);
  const SsoStart sso = start_single_sign_on(s);
  const std::optional<std::string> owner_org = announce_owner_org(s);
  StoreParts parts = open_store_parts(s, store, published, principals, sso, AccountRules{owner_org, require_auth});
  install_data_channels(commands, parts.data, parts.secrets);
  runtime::api::ConnectSettings connect = connect_settings(s, netcode_key, link_server);
  runtime::principals::CapRegistry caps;
  insert_registries(s, caps, principals);
  announce_outside_services(s, owner_org);
  auto api = make_api_context(s, key, published, std::move(parts), std::move(connect), caps, store_unavailable);
  EngineReady ready;
  commands.insert_resource(ready);

  core::EngineListen listen;
  if (link_server && !link_server->address.empty()) listen.engine_bind = link_server->address;
  auto comms = start_comms(s, owner_org.has_value() || require_auth, api, listen);
  start_http_api(s, bind, std::move(api), ready, std::move(comms), std::move(listen));
}

}  // namespace vumo::engine::startup
