// The check that runs once per resolved target before its first request: is
// the engine there, did it move, and what to do when it refuses an agent's
// credential. It never falls back to the admin key unless told to.

#include <fmt/format.h>

#include "engine_listen.hpp"
#include "toml_files.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/cli/entry.hpp"
#include "vumo/cli/environment.hpp"
#include "vumo/cli/request.hpp"

namespace vumo::cli {
namespace {

using Checked = base::Result<UrlBearer, Unreached>;

struct Candidate {
  std::optional<std::string> url;
  std::optional<std::string> admin_key;
  std::string attribution;             // why there is no candidate URL
  std::string source = "config.toml";  // the file the URL was read from
};

Candidate re_resolution_candidate(const EngineTarget& target) {
  Candidate c;
  if (is_off_machine(target.url)) {
    c.attribution = fmt::format(
        "{} is an OFF-MACHINE address, so no local data dir's config.toml can describe it — re-resolving would "
        "silently move you to a different (local) swarm",
        target.url);
    return c;
  }
  if (target.origin.kind == OriginKind::kLogin) {
    c.attribution = "an explicit `jaxo login` target is never re-resolved";
    return c;
  }
  const auto named_dir = env_trimmed("VUMO_DATA_DIR");
  if (target.origin.kind == OriginKind::kEnvironment && !named_dir) {
    c.attribution =
        "VUMO_DATA_DIR is not set, and this machine can run several local swarms — each with its own data dir, "
        "config.toml and api_key — so the default one may belong to a DIFFERENT engine than the address this "
        "session was given";
    return c;
  }
  std::filesystem::path dir;
  if (named_dir) {
    dir = *named_dir;
  } else if (auto d = data_dir()) {
    dir = *d;
  }
  const auto config_path = dir / "config.toml";
  const auto config = read_toml(config_path).value_or(toml::table{});
  auto trimmed = [](std::optional<std::string> v) -> std::optional<std::string> {
    if (!v) return std::nullopt;
    std::string t(base::utf8_trim(*v));
    return t.empty() ? std::nullopt : std::optional<std::string>(t);
  };
  // Where the swarm's engine listens now beats any setting of where it should.
  if (auto live = live_listen_url(dir)) {
    c.url = std::move(live);
    c.source = std::string(kListenFileName);
  } else if (auto bind = env_trimmed("VUMO_WEBHOOK_BIND")) {
    c.url = without_trailing_slashes("http://" + *bind);
  } else if (auto file_bind = trimmed(toml_string(config, "webhook_bind"))) {
    c.url = without_trailing_slashes("http://" + *file_bind);
  } else {
    c.attribution = fmt::format("{} records no webhook_bind (has an engine ever started with this data dir?)",
                                config_path.string());
    return c;
  }
  c.admin_key = trimmed(toml_string(config, "api_key"));
  return c;
}

bool break_glass_set() {
  auto v = env_trimmed("JAXO_BREAK_GLASS");
  if (!v) return false;
  std::string lower;
  for (char ch : *v) lower += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
  return lower == "1" || lower == "true" || lower == "yes";
}

struct RefusalContext {
  bool from_env = false;
  std::optional<std::string> admin_key;
  std::string label;
  bool break_glass = false;
};

Checked handle_refused(Cli& cli, const std::string& url, const std::string& bearer, const RefusalContext& ctx) {
  if (bearer.starts_with("cap_")) {
    if (auto minted = mint_session_token(url); minted.outcome == MintOutcome::kMinted) {
      return UrlBearer{url, minted.token};
    }
  }
  if (!ctx.admin_key || *ctx.admin_key == bearer) {
    cli.io.err_line(fmt::format(
        "the engine REFUSED this session's credential (not retrying — a 401/403 is the engine's final answer, "
        "and retrying would hide a real deny).\n"
        "  engine reached at:        {}\n"
        "  credential resolved from: {}\n"
        "If several local swarms are running, check you are resolving the RIGHT one's data dir — each swarm's "
        "engine has its OWN api_key, so another swarm's config.toml will always be refused. Set VUMO_DATA_DIR "
        "to the target swarm's data dir, run `jaxo whoami` to see what is in use, or restart this agent session "
        "if the engine rotated its credentials.",
        url, ctx.label));
    return UrlBearer{url, bearer};
  }
  if (!ctx.break_glass) {
    return Unreached{
        fmt::format(
            "the engine at {} REFUSED this session's token, and this CLI FAILS CLOSED — it will NOT silently fall "
            "back to {}'s admin `api_key` (doing so would run every call as ROOT and unattributed).{}\n"
            "Recover by re-authenticating: run `jaxo logout` and continue, or re-mint this agent's token — a "
            "long-lived session's env token is baked in at spawn and cannot refresh in-process.\n"
            "Deliberate override: set `JAXO_BREAK_GLASS=1` to run THIS call as the admin key (ROOT, unattributed); "
            "it is announced loudly, never silently.",
            url, ctx.label,
            ctx.from_env ? " (The refused token came from this session's environment, so it cannot be refreshed "
                           "in-process.)"
                         : ""),
        kExitNoAccess};
  }
  cli.io.err_line(fmt::format(
      "BREAK-GLASS: the engine at {} refused this session's token and JAXO_BREAK_GLASS is set — this call runs "
      "as {}'s ADMIN `api_key`, as ROOT and UNATTRIBUTED (no per-principal authZ, no audit attribution). Unset "
      "JAXO_BREAK_GLASS and re-mint the session token (`jaxo logout`) to restore attributed access.",
      url, ctx.label));
  return UrlBearer{url, *ctx.admin_key};
}

Unreached not_running(const std::string& label, const std::string& url, const Candidate& c) {
  const std::string& candidate = *c.url;
  std::string note = fmt::format("\n  re-resolved from that swarm's {}:         {}", c.source, candidate);
  if (candidate == url) note += fmt::format("  (same address — {} has nothing newer to offer)", c.source);
  return Unreached{fmt::format(
      "the engine for {} does not appear to be RUNNING.\n"
      "  tried (inherited from this session's environment): {}{}\n"
      "Nothing is listening at either address. Start this swarm's engine (open the swarm in the JAXO app, or "
      "`jaxo dev`), then retry.\n"
      "Note: other local swarms' engines may be running on other ports — those are DIFFERENT swarms with their "
      "own data dirs and their own api_keys, and this CLI will not silently use one of them.",
      label, url, note)};
}

}  // namespace

Checked explain_unreachable(Cli& cli, const EngineTarget& target) {
  const std::string& url = target.url;
  const std::string& bearer = target.bearer;
  if (!bearer.starts_with("cap_") && (target.origin.kind != OriginKind::kEnvironment || is_off_machine(url))) {
    return UrlBearer{url, bearer};
  }
  RefusalContext ctx;
  ctx.label = swarm_label(target.origin);
  const Candidate candidate = re_resolution_candidate(target);
  if (candidate.url) ctx.admin_key = candidate.admin_key;
  ctx.from_env = bearer == env_trimmed("JAXO_TOKEN") || bearer == env_either("API_KEY");
  ctx.break_glass = break_glass_set();

  switch (probe_engine(url, bearer)) {
    case ProbeResult::kAnswered:
    case ProbeResult::kInconclusive:
      return UrlBearer{url, bearer};
    case ProbeResult::kRefused:
      return handle_refused(cli, url, bearer, ctx);
    case ProbeResult::kNotListening:
      break;
  }
  if (target.origin.kind == OriginKind::kLogin) {
    return Unreached{fmt::format(
        "could not reach the swarm you are logged in to: '{}' at {}.\n"
        "Refusing to silently fall back to your LOCAL engine — you would keep working against a different swarm "
        "than the one you think you are on.\n"
        "Run `jaxo logout` to use the local engine, or `jaxo login` to point at a reachable swarm.",
        target.origin.login, url)};
  }
  if (!candidate.url) {
    return Unreached{
        fmt::format("could not reach a JAXO engine for {}.\n"
                    "  tried (inherited from this session's environment): {}\n"
                    "There is no config.toml this target can be attributed to: {}.\n"
                    "Set VUMO_DATA_DIR to the target swarm's data dir, or restart this agent session — a session's "
                    "environment is baked in at spawn and cannot be refreshed in-process.",
                    ctx.label, url, candidate.attribution)};
  }
  const std::string& moved = *candidate.url;
  if (moved == url) return not_running(ctx.label, url, candidate);
  switch (probe_engine(moved, bearer)) {
    case ProbeResult::kAnswered:
      cli.io.err_line(
          fmt::format("Notice: {}'s engine address MOVED ({} → {}); re-resolved from its {} and continuing. This "
                      "session's environment still holds the old address.",
                      ctx.label, url, moved, candidate.source));
      return UrlBearer{moved, bearer};
    case ProbeResult::kInconclusive:
      cli.io.err_line(
          fmt::format("Notice: {} is not accepting connections; re-resolved {} to {} from its {} (which did not "
                      "answer conclusively). Continuing against the re-resolved address.",
                      url, ctx.label, moved, candidate.source));
      return UrlBearer{moved, bearer};
    case ProbeResult::kRefused:
      return handle_refused(cli, moved, bearer, ctx);
    case ProbeResult::kNotListening:
      break;
  }
  return not_running(ctx.label, url, candidate);
}

Step<UrlBearer> reachable_target(Cli& cli, const EngineTarget& target) {
  auto checked = explain_unreachable(cli, target);
  if (checked) return *checked;
  cli.io.err_line("Error: " + checked.error().diagnosis);
  cli.io.err_line(cli.named("  vumo-cli build: " + build_info()));
  return Exit{checked.error().code};
}

}  // namespace vumo::cli
