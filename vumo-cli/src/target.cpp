#include "vumo/cli/target.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine_listen.hpp"
#include "private_file.hpp"
#include "toml_files.hpp"
#include "verb_support.hpp"
#include "vumo/base/encoding.hpp"
#include "vumo/base/unique_fd.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/cli/environment.hpp"
#include "vumo/cli/http_client.hpp"
#include "vumo/cli/request.hpp"

namespace fs = std::filesystem;

namespace vumo::cli {
namespace {

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

bool is_loopback_ipv4(std::string_view host) {
  int parts = 0;
  size_t i = 0;
  int first = -1;
  while (i <= host.size()) {
    size_t end = host.find('.', i);
    if (end == std::string_view::npos) end = host.size();
    std::string_view part = host.substr(i, end - i);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    i = end + 1;
    if (end == host.size()) break;
  }
  return parts == 4 && first == 127;
}

std::optional<toml::table> read_data_file(const char* name) {
  auto dir = data_dir();
  if (!dir) return std::nullopt;
  return read_toml(*dir / name);
}

Step<fs::path> data_dir_or_exit(Cli& cli) {
  auto dir = data_dir();
  if (!dir) {
    cli.io.err_line("Error: " + dir.error());
    return Exit{kExitFailure};
  }
  return *dir;
}

Step<std::optional<EngineTarget>> login_target(Cli& cli) {
  auto login = read_data_file("cli-target.toml");
  if (!login) return std::optional<EngineTarget>{};
  auto url = toml_string(*login, "url");
  auto key = toml_string(*login, "api_key");
  if (url && key) {
    EngineTarget t;
    t.url = without_trailing_slashes(*url);
    if (is_plain_http_off_machine(t.url)) return refuse_plain_http(cli, t.url);
    t.bearer = *key;
    t.label = key->starts_with("cap_") ? fmt::format("vumo-cli login --token ({})", *url)
                                       : fmt::format("vumo-cli login ({})", *url);
    t.origin = {OriginKind::kLogin, *url};
    return std::optional<EngineTarget>(std::move(t));
  }
  auto name = toml_string(*login, "swarm");
  if (!name) return std::optional<EngineTarget>{};
  auto found = lookup_swarm(cli, fmt::format("Error: logged-in swarm '{}'", *name), *name);
  if (!found) return std::move(found).take_error();
  const auto& swarm = *found;
  if (!swarm) {
    cli.io.err_line(cli.named(
        fmt::format("Warning: logged-in swarm '{}' is no longer in swarms.toml; using the local engine. Run `vumo-cli "
                    "logout` to clear.",
                    *name)));
    return std::optional<EngineTarget>{};
  }
  if (swarm->kind != "remote") return std::optional<EngineTarget>{};
  if (!swarm->url) {
    cli.io.err_line(fmt::format("Error: logged-in swarm '{}' has no url in swarms.toml.", *name));
    return Exit{kExitFailure};
  }
  if (!swarm->api_key) {
    cli.io.err_line(fmt::format("Error: logged-in swarm '{}' has no api_key in swarms.toml.", *name));
    cli.io.err_line(cli.named(fmt::format("Re-login with the key: vumo-cli login --url {} --key <key>", *swarm->url)));
    return Exit{kExitFailure};
  }
  EngineTarget t;
  t.url = without_trailing_slashes(*swarm->url);
  if (is_plain_http_off_machine(t.url)) return refuse_plain_http(cli, t.url);
  t.bearer = *swarm->api_key;
  t.label = fmt::format("vumo-cli login {}", *name);
  t.origin = {OriginKind::kLogin, *name};
  return std::optional<EngineTarget>(std::move(t));
}

int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

std::string cache_stem(std::string_view mint) { return base::sha256_hex(mint).substr(0, 16); }

// The folder holds bearer tokens: it is made owner-only, and narrowed when it
// is ours but was left wider.
bool ensure_private_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 0777) != 0700) ::chmod(folder.c_str(), 0700);
  return true;
}

void write_cache(std::string_view mint, std::string_view token, int64_t expires_at_ms) {
  auto dir = data_dir();
  if (!dir) return;
  const fs::path folder = *dir / "agent-session";
  if (!ensure_private_folder(folder)) return;
  const std::string stem = cache_stem(mint);
  const fs::path final_path = folder / (stem + ".toml");
  const fs::path temp = folder / fmt::format("{}.tmp.{}", stem, ::getpid());
  ::unlink(temp.c_str());
  base::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return;
  const std::string text =
      fmt::format("access_token = {}\nexpires_at_ms = {}\n", toml_basic_string(token), expires_at_ms);
  bool written = base::write_all(fd.get(), text).ok() && fd.close().ok();
  if (!written || ::rename(temp.c_str(), final_path.c_str()) != 0) ::unlink(temp.c_str());
}

Exit report_no_key(Cli& cli, const fs::path& config_path) {
  cli.io.err_line("Error: no API key for the local engine.");
  cli.io.err_line(cli.named(fmt::format("Start the engine once so it writes `api_key` to {}, or run `vumo-cli login`.",
                                        config_path.string())));
  return Exit{kExitFailure};
}

// Nothing answers where the data directory says its engine is: saying so
// here, naming both, beats a verb's bare connection error, and keeps the
// client from describing an engine that is not there.
Exit report_no_local_engine(Cli& cli, const fs::path& dir, const LocalAddress& address) {
  cli.io.err_line(fmt::format("Error: no engine answers at {} for the data directory {}.", address.url, dir.string()));
  const std::string record = (dir / kListenFileName).string();
  if (address.source == LocalAddress::Source::kConfig) {
    cli.io.err_line(fmt::format("  {} names no running engine, so the address is config.toml's webhook_bind.", record));
  } else {
    cli.io.err_line(fmt::format(
        "  {} names no running engine and config.toml no webhook_bind, so the address is the default.", record));
  }
  cli.io.err_line(cli.named(
      "Start that data directory's engine (`vumo-cli dev`), or set JAXO_DATA_DIR to the data directory of the "
      "engine you mean."));
  return Exit{kExitFailure};
}

}  // namespace

Exit refuse_plain_http(Cli& cli, std::string_view url) {
  cli.io.err_line(fmt::format(
      "Error: refusing to send credentials over plain http to {} — use https for an engine off this machine.", url));
  return Exit{kExitFailure};
}

namespace {

// The newest of the copies the desktop client keeps beside a damaged
// registry ("swarms.toml.corrupt-<seconds>" when it loads one,
// "swarms.toml.bad-<seconds>" before it replaces one) that holds exactly
// `bytes`; none when it kept none of them.
std::optional<fs::path> kept_copy_of(const fs::path& path, const std::string& bytes) {
  std::optional<fs::path> newest;
  uint64_t newest_at = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    const std::string base = path.filename().string();
    std::string_view rest;
    for (std::string_view suffix : {".corrupt-", ".bad-"}) {
      const std::string prefix = base + std::string(suffix);
      if (name.starts_with(prefix)) rest = std::string_view(name).substr(prefix.size());
    }
    if (rest.empty() || rest.find_first_not_of("0123456789") != std::string_view::npos || rest.size() > 19) continue;
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec)) continue;
    const uint64_t at = std::stoull(std::string(rest));
    if (newest && at < newest_at) continue;
    auto copy = read_file_bytes(entry.path());
    if (!copy || *copy != bytes) continue;
    newest = entry.path();
    newest_at = at;
  }
  return newest;
}

// The registry's table; none when there is no file; the fault (with the
// line and column of a parse error) when it is there and cannot be used.
base::Result<std::optional<toml::table>> read_registry(const fs::path& path, std::string& bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<toml::table>{};
    return base::Err(std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) return base::Err("not a regular file");
  auto text = read_file_bytes(path);
  if (!text) return base::Err(text.error());
  bytes = std::move(*text);
  try {
    return std::optional<toml::table>(toml::parse(bytes, path.string()));
  } catch (const toml::parse_error& e) {
    return base::Err("{} (line {}, column {})", e.description(), e.source().begin.line, e.source().begin.column);
  }
}

}  // namespace

Step<std::optional<SwarmEntry>> lookup_swarm(Cli& cli, std::string_view context, std::string_view name) {
  auto dir = data_dir();
  if (!dir) return std::optional<SwarmEntry>{};
  const fs::path path = *dir / "swarms.toml";
  std::string bytes;
  auto registry = read_registry(path, bytes);
  if (!registry) {
    const auto copy = bytes.empty() ? std::nullopt : kept_copy_of(path, bytes);
    const std::string kept =
        copy ? fmt::format("the desktop client kept a copy of it at {}; the file is left as it is.", copy->string())
             : std::string("no copy of it was kept and the file is left as it is: repair it, or move it aside.");
    cli.io.err_line(
        terminal_safe(fmt::format("{}: could not read {}: {}; {}", context, path.string(), registry.error(), kept)));
    return Exit{kExitFailure};
  }
  if (!*registry) return std::optional<SwarmEntry>{};
  const auto* swarms = (*registry)->get_as<toml::array>("swarm");
  if (swarms == nullptr) return std::optional<SwarmEntry>{};
  for (const auto& node : *swarms) {
    const auto* entry = node.as_table();
    if (entry == nullptr || toml_string(*entry, "name") != std::optional<std::string>(name)) continue;
    SwarmEntry found;
    found.kind = toml_string(*entry, "kind").value_or("remote");
    found.url = toml_string(*entry, "url");
    found.api_key = toml_string(*entry, "api_key");
    if (found.api_key && found.api_key->empty()) found.api_key.reset();
    return std::optional<SwarmEntry>(std::move(found));
  }
  return std::optional<SwarmEntry>{};
}

std::string without_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

bool is_plain_http_off_machine(std::string_view url) {
  if (starts_with_ci(url, "https://")) return false;
  std::string_view rest = url;
  if (starts_with_ci(rest, "http://")) {
    rest.remove_prefix(7);
  } else if (rest.find("://") != std::string_view::npos) {
    return true;  // another scheme: never trusted with a bearer
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host;
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return true;
    host = rest.substr(0, close + 1);
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  std::string lower;
  for (char c : host) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower == "localhost" || lower == "[::1]") return false;
  return !is_loopback_ipv4(lower);
}

std::string mask_key(std::string_view key) {
  if (key.size() <= 6) return "***";
  return std::string(base::utf8_cut_bytes(key, 6)) + "…";
}

Step<std::optional<EngineTarget>> resolve_target(Cli& cli) {
  if (auto remote = env_raw("VUMO_ENGINE_URL"); remote && !remote->empty()) {
    EngineTarget t;
    t.url = without_trailing_slashes(*remote);
    if (is_plain_http_off_machine(t.url)) return refuse_plain_http(cli, t.url);
    t.origin = {OriginKind::kEnvironment, {}};
    if (auto token = env_trimmed("JAXO_TOKEN")) {
      t.bearer = *token;
      t.label = "JAXO_TOKEN env (agent)";
    } else if (auto key = env_either("API_KEY")) {
      t.bearer = *key;
      t.label = "VUMO_ENGINE_URL env";
    } else {
      cli.io.err_line("Error: VUMO_ENGINE_URL is set but no bearer is available.");
      cli.io.err_line(
          "Set JAXO_TOKEN (an agent's minted cap token) or VUMO_API_KEY (the engine's config.toml `api_key`).");
      return Exit{kExitFailure};
    }
    return std::optional<EngineTarget>(std::move(t));
  }
  if (auto body_url = env_trimmed("JAXO_ENGINE_URL")) {
    const std::string url = without_trailing_slashes(*body_url);
    if (is_plain_http_off_machine(url)) return refuse_plain_http(cli, url);
    if (auto agent = agent_bearer(url)) {
      EngineTarget t;
      t.url = url;
      t.bearer = agent->token;
      t.label = fmt::format("JAXO_ENGINE_URL env, {} (agent body)", agent->source);
      t.origin = {OriginKind::kEnvironment, {}};
      return std::optional<EngineTarget>(std::move(t));
    }
  }
  if (auto dir = data_dir_or_exit(cli); !dir) return std::move(dir).take_error();
  return login_target(cli);
}

Step<EngineTarget> local_engine_target(Cli& cli) {
  auto dir = data_dir_or_exit(cli);
  if (!dir) return std::move(dir).take_error();
  const fs::path config_path = *dir / "config.toml";
  const auto config = read_toml(config_path).value_or(toml::table{});
  auto config_key = toml_string(config, "api_key");
  if (config_key && config_key->empty()) config_key.reset();
  const auto env_key = env_either("API_KEY");
  // Without any credential there is nothing to look for an engine with.
  const bool agent_session = env_trimmed("JAXO_TOKEN") || env_trimmed("JAXO_MINT");
  if (!config_key && !env_key && !agent_session) return report_no_key(cli, config_path);
  const LocalAddress address = local_engine_address(*dir, config);
  // An address off this machine names no local engine to look for; the verbs
  // meet it as they always have (and refuse to send a credential in clear).
  if (!address.answers && !is_plain_http_off_machine(address.url)) {
    return report_no_local_engine(cli, *dir, address);
  }
  EngineTarget t;
  t.origin = {OriginKind::kLocal, {}};
  t.url = address.url;
  if (auto agent = agent_bearer(t.url)) {
    t.bearer = agent->token;
  } else if (config_key) {
    t.bearer = *config_key;
    if (env_key) {
      cli.io.err_line(
          cli.named("Warning: VUMO_API_KEY is set without VUMO_ENGINE_URL — ignoring it for the local engine (using "
                    "config.toml). `unset VUMO_API_KEY` to silence, or `vumo-cli login` to target a swarm."));
    }
  } else if (env_key) {
    cli.io.err_line(
        fmt::format("Warning: using VUMO_API_KEY for the local engine ({}) — no config.toml key found.", t.url));
    t.bearer = *env_key;
  } else {
    return report_no_key(cli, config_path);
  }
  return t;
}

std::optional<std::string> cached_session_token(std::string_view mint, int64_t now) {
  auto dir = data_dir();
  if (!dir) return std::nullopt;
  auto cache = read_toml(*dir / "agent-session" / (cache_stem(mint) + ".toml"));
  if (!cache) return std::nullopt;
  auto token = toml_string(*cache, "access_token");
  const auto* expires = cache->get_as<int64_t>("expires_at_ms");
  if (!token || !token->starts_with("cap_") || expires == nullptr) return std::nullopt;
  if (expires->get() <= now + 30000) return std::nullopt;
  return token;
}

std::optional<AgentBearer> agent_bearer(std::string_view url) {
  const auto mint = env_trimmed("JAXO_MINT");
  if (mint) {
    if (auto cached = cached_session_token(*mint, now_ms())) return AgentBearer{*cached, "agent token cache"};
  }
  if (auto token = env_trimmed("JAXO_TOKEN")) return AgentBearer{*token, "JAXO_TOKEN env"};
  if (mint) {
    if (auto minted = mint_session_token(url); minted.outcome == MintOutcome::kMinted) {
      return AgentBearer{minted.token, "silent mint"};
    }
  }
  return std::nullopt;
}

Mint mint_session_token(std::string_view url) {
  const auto mint = env_trimmed("JAXO_MINT");
  if (!mint) return {MintOutcome::kNotAvailable, {}};
  HttpRequest request;
  request.method = "POST";
  request.url = std::string(url) + "/api/v1/cap/refresh";
  request.headers = {{"Authorization", "Bearer " + *mint}};
  request.timeout = kProbeTimeout;
  auto reply = http_send(request);
  if (!reply) return {MintOutcome::kFailed, {}};
  if (reply->status == 404) return {MintOutcome::kNotAvailable, {}};
  if (reply->status < 200 || reply->status > 299) return {MintOutcome::kFailed, {}};
  const auto body = nlohmann::json::parse(reply->body, nullptr, false);
  if (!body.is_object() || !body.contains("access_token") || !body["access_token"].is_string()) {
    return {MintOutcome::kFailed, {}};
  }
  std::string token = body["access_token"].get<std::string>();
  if (!token.starts_with("cap_")) return {MintOutcome::kFailed, {}};
  int64_t lifetime = 60000;
  if (auto it = body.find("expires_in_ms"); it != body.end() && it->is_number_integer()) {
    if (it->is_number_unsigned()) {
      lifetime = static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), 900000));
    } else if (it->get<int64_t>() >= 0) {
      lifetime = std::min<int64_t>(it->get<int64_t>(), 900000);
    }
  }
  write_cache(*mint, token, now_ms() + lifetime);
  return {MintOutcome::kMinted, std::move(token)};
}

Step<EngineTarget> resolve_target_or_local(Cli& cli) {
  auto resolved = resolve_target(cli);
  if (!resolved) return std::move(resolved).take_error();
  if (*resolved) return std::move(**resolved);
  return local_engine_target(cli);
}

Step<DescribedTarget> describe_target(Cli& cli) {
  auto chosen = resolve_target_or_local(cli);
  if (!chosen) return std::move(chosen).take_error();
  EngineTarget target = std::move(*chosen);
  UrlBearer used{target.url, target.bearer};
  if (auto checked = explain_unreachable(cli, target); checked) {
    used = *checked;
  } else {
    cli.io.err_line("Warning: " + checked.error().diagnosis);
  }
  DescribedTarget d{used.url, used.bearer, {}};
  if (target.origin.kind == OriginKind::kLocal) {
    d.description = fmt::format("local engine {}  (key {}, via config.toml)", used.url, mask_key(used.bearer));
  } else {
    const std::string source =
        used.bearer == target.bearer ? target.label : fmt::format("{} → STALE, fell back to engine key", target.label);
    d.description = fmt::format("{}  (key {}, via {})", used.url, mask_key(used.bearer), source);
  }
  return d;
}

}  // namespace vumo::cli
