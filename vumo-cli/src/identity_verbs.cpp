// whoami, connections and token: who the caller is to the engine and what it
// is wired to.

#include "vumo/cli/identity_verbs.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "engine_json.hpp"
#include "verb_grammars.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/cli/environment.hpp"
#include "vumo/cli/http_client.hpp"
#include "vumo/cli/request.hpp"
#include "vumo/cli/target.hpp"

namespace vumo::cli {
namespace {

struct SessionClaim {
  bool by_id = false;
  std::string value;
  std::string key() const { return by_id ? "AGENT_ID" : "VUMO_AGENT_NAME"; }
};

std::optional<SessionClaim> session_claim() {
  if (auto id = env_trimmed("AGENT_ID")) return SessionClaim{true, *id};
  if (auto name = env_either("AGENT_NAME")) return SessionClaim{false, *name};
  return std::nullopt;
}

std::optional<std::string> subject_word(const VerbArgs& args) {
  if (args.positionals.empty()) return std::nullopt;
  return args.positionals.front();
}

std::string safe_or(const json& object, std::string_view key, std::string_view fallback) {
  return terminal_safe(json_string(object, key).value_or(std::string(fallback)));
}

json wire_json(const WireView& v) {
  return json{{"id", v.id},
              {"name", v.name},
              {"node_kind", v.node_kind},
              {"direction", v.direction},
              {"wire_kind", v.wire_kind}};
}

json wires_json(const std::vector<WireView>& views) {
  json out = json::array();
  for (const auto& v : views) out.push_back(wire_json(v));
  return out;
}

const json& array_member(const json& object, const char* key) {
  static const json kEmpty = json::array();
  if (!object.is_object()) return kEmpty;
  auto it = object.find(key);
  return (it != object.end() && it->is_array()) ? *it : kEmpty;
}

Step<std::vector<WireView>> agent_wires(Cli& cli, const std::string& url, const std::string& bearer,
                                        const std::string& agent_id) {
  auto wires = get_json(cli, url, bearer, "/api/v1/wires");
  if (!wires) return std::move(wires).take_error();
  auto nodes = get_json(cli, url, bearer, "/api/v1/nodes");
  if (!nodes) return std::move(nodes).take_error();
  std::vector<WireView> views;
  for (const auto& w : array_member(*wires, "wires")) {
    auto from = json_string(w, "from");
    auto to = json_string(w, "to");
    if (!from || !to) continue;
    WireView v;
    if (*from == agent_id) {
      v.id = *to;
      v.direction = "out";
    } else if (*to == agent_id) {
      v.id = *from;
      v.direction = "in";
    } else {
      continue;
    }
    v.wire_kind = json_string(w, "kind").value_or("?");
    v.name = v.id;
    v.node_kind = "?";
    for (const auto& n : array_member(*nodes, "nodes")) {
      if (json_string(n, "id") != v.id) continue;
      v.name = json_string(n, "name").value_or(v.id);
      v.node_kind = json_string(n, "kind").value_or("?");
      break;
    }
    views.push_back(std::move(v));
  }
  std::stable_sort(views.begin(), views.end(), [](const WireView& a, const WireView& b) {
    if (a.direction != b.direction) return a.direction > b.direction;
    return a.name < b.name;
  });
  return views;
}

const char* arrow(const WireView& v) { return v.direction == "out" ? "→" : "←"; }

void print_wires(Cli& cli, const std::vector<WireView>& views) {
  if (views.empty()) {
    cli.io.out_line(cli.named("wires:     none — this agent is isolated (wire it in the GUI or `vumo-cli wire`)"));
    return;
  }
  bool first = true;
  for (const auto& v : views) {
    cli.io.out_line(fmt::format("{} {} {}  {}  {}", first ? "wires:    " : "          ", arrow(v),
                                terminal_safe(v.name), terminal_safe(v.wire_kind), terminal_safe(wire_meaning(v))));
    first = false;
  }
}

std::string padded(const std::string& text, size_t width) {
  const size_t chars = base::utf8_count(text);
  return text + std::string(width > chars ? width - chars : 0, ' ');
}

// The agent view from the engine's own record of the bearer.
int print_proven_agent(Cli& cli, const DescribedTarget& d, json me, bool as_json) {
  const std::string id = json_string(me, "id").value_or("");
  const std::string name = json_string(me, "name").value_or(id);
  auto wires = agent_wires(cli, d.url, d.bearer, id);
  if (!wires) return wires.error().code;
  if (as_json) {
    me["identity"] = "token-proven";
    me["swarm"] = d.description;
    me["capabilities"] = wires_json(*wires);
    cli.io.out_line(dump_compact(me));
    return kExitOk;
  }
  if (json_string(me, "name") || json_string(me, "id")) cli.io.out_line("name:      " + terminal_safe(name));
  if (json_string(me, "id")) cli.io.out_line(fmt::format("id:        {}  (token-proven)", terminal_safe(id)));
  const json grid = me.contains("grid") ? me["grid"] : json();
  if (auto gx = json_int(grid, "gx"), gy = json_int(grid, "gy"); gx && gy) {
    cli.io.out_line(fmt::format("grid:      ({}, {})", *gx, *gy));
  }
  cli.io.out_line("swarm:     " + d.description);
  if (auto runtime = json_string(me, "runtime")) {
    const bool hosted = me.contains("hosted") && me["hosted"] == true;
    cli.io.out_line(fmt::format("runtime:   {}{}", terminal_safe(*runtime), hosted ? " (hosted)" : ""));
  }
  for (auto [key, label] :
       {std::pair{"status", "status:    "}, std::pair{"harness", "harness:   "}, std::pair{"model", "model:     "}}) {
    if (auto v = json_string(me, key)) cli.io.out_line(label + terminal_safe(*v));
  }
  if (auto auth = json_string(me, "auth_source")) {
    cli.io.out_line(fmt::format("auth:      {} (engine-issued session)", terminal_safe(*auth)));
  }
  const json workspace = me.contains("workspace") ? me["workspace"] : json();
  if (auto kind = json_string(workspace, "kind")) {
    if (auto path = json_string(workspace, "path")) {
      cli.io.out_line(fmt::format("workspace: {} ({})", terminal_safe(*kind), terminal_safe(*path)));
    } else {
      cli.io.out_line("workspace: " + terminal_safe(*kind));
    }
  }
  const json budget = me.contains("budget") ? me["budget"] : json();
  if (budget.is_object() && budget.contains("unlimited") && budget["unlimited"] == false) {
    auto count = [&](const char* key) -> uint64_t {
      auto it = budget.find(key);
      return (it != budget.end() && it->is_number_unsigned()) ? it->get<uint64_t>() : 0;
    };
    cli.io.out_line(fmt::format("budget:    {}/{} tokens", count("spent_tokens"), count("budget_tokens")));
  }
  print_wires(cli, *wires);
  return kExitOk;
}

// The agent the terminal's environment claims to be, looked up on the board.
int print_claimed(Cli& cli, const DescribedTarget& d, bool as_json) {
  auto claim = session_claim();
  if (!claim) {
    if (as_json) {
      cli.io.out_line(dump_compact(json{{"principal", "operator"}, {"engine", d.url}, {"swarm", d.description}}));
    } else {
      cli.io.out_line("principal: operator (no agent session)");
      cli.io.out_line("swarm:     " + d.description);
    }
    return kExitOk;
  }
  auto agents = get_json(cli, d.url, d.bearer, "/api/v1/agents");
  if (!agents) return agents.error().code;
  const json* found = nullptr;
  for (const auto& a : array_member(*agents, "agents")) {
    if (json_string(a, claim->by_id ? "id" : "name") == claim->value) {
      found = &a;
      break;
    }
  }
  if (found == nullptr) {
    cli.io.err_line(fmt::format("whoami: this session claims {}='{}', but the engine lists no such agent.",
                                claim->key(), claim->value));
    cli.io.err_line(cli.named("The node may have been renamed or removed; `vumo-cli list` shows the grid."));
    return kExitNotFound;
  }
  const json& a = *found;
  const std::string id = json_string(a, "id").value_or("");
  auto wires = agent_wires(cli, d.url, d.bearer, id);
  if (!wires) return wires.error().code;
  const bool hosted = a.contains("hosted") && a["hosted"] == true;
  auto gx = json_int(a, "gx");
  auto gy = json_int(a, "gy");
  if (as_json) {
    auto string_or_null = [&](const char* key) { return json_string(a, key) ? json(*json_string(a, key)) : json(); };
    json out{{"name", json_string(a, "name").value_or("")},
             {"id", id},
             {"grid", (gx && gy) ? json{{"gx", *gx}, {"gy", *gy}} : json()},
             {"swarm", d.description},
             {"runtime", json_string(a, "kind").value_or("?")},
             {"status", json_string(a, "status").value_or("?")},
             {"hosted", hosted},
             {"harness", string_or_null("harness")},
             {"model", string_or_null("model")},
             {"capabilities", wires_json(*wires)}};
    cli.io.out_line(dump_compact(out));
    return kExitOk;
  }
  cli.io.out_line("name:      " + safe_or(a, "name", ""));
  cli.io.out_line("id:        " + terminal_safe(id));
  if (gx && gy) cli.io.out_line(fmt::format("grid:      ({}, {})", *gx, *gy));
  cli.io.out_line("swarm:     " + d.description);
  cli.io.out_line(fmt::format("runtime:   {}{}", safe_or(a, "kind", "?"), hosted ? " (hosted)" : ""));
  cli.io.out_line("status:    " + safe_or(a, "status", "?"));
  if (auto h = json_string(a, "harness")) cli.io.out_line("harness:   " + terminal_safe(*h));
  if (auto m = json_string(a, "model")) cli.io.out_line("model:     " + terminal_safe(*m));
  print_wires(cli, *wires);
  return kExitOk;
}

}  // namespace

std::string wire_meaning(const WireView& v) {
  const bool out = v.direction == "out";
  if (v.wire_kind == "DataAccess") {
    if (v.node_kind != "Agent") return "you can access its data";
    return out ? "you grant it access" : "grants you access";
  }
  if (v.wire_kind == "Comms") return out ? "you can prompt it" : "it can prompt you";
  return fmt::format("{} {}", v.wire_kind, out ? "→" : "←");
}

int run_whoami_command(Cli& cli, const std::vector<std::string>& words) {
  auto args = verb_args(cli, grammar::kWhoami, words);
  if (!args) return args.error().code;
  const bool as_json = args->has("--json");
  auto d = describe_target(cli);
  if (!d) return d.error().code;
  HttpRequest request;
  request.url = d->url + "/api/v1/me";
  request.headers = engine_headers(d->bearer, true);
  auto reply = http_send(request);
  // An engine that is not there, or that refuses the bearer, proves nobody:
  // showing an identity then would tell the caller they are someone.
  if (!reply) return report_unreachable(cli, d->url, reply.error().text).code;
  if (reply->status == 401 || reply->status == 403) return explain_http_error(cli, reply->status, reply->body).code;
  if (reply->status != 200) return print_claimed(cli, *d, as_json);
  json me = parse_reply(reply->body);
  auto kind = json_string(me, "principal_kind");
  if (kind == "agent") return print_proven_agent(cli, *d, std::move(me), as_json);
  if (session_claim()) return print_claimed(cli, *d, as_json);
  const std::string principal = kind.value_or("operator");
  if (as_json) {
    cli.io.out_line(dump_compact(
        json{{"principal", principal}, {"identity", "token-proven"}, {"engine", d->url}, {"swarm", d->description}}));
  } else {
    cli.io.out_line(fmt::format("principal: {} (token-proven)", terminal_safe(principal)));
    cli.io.out_line("swarm:     " + d->description);
  }
  return kExitOk;
}

int run_connections_command(Cli& cli, const std::vector<std::string>& words) {
  auto args = verb_args(cli, grammar::kConnections, words);
  if (!args) return args.error().code;
  const bool as_json = args->has("--json");
  const auto subject = subject_word(*args);
  const auto claim = session_claim();
  if (!subject && !claim) {
    return usage_error(cli, grammar::kConnections, "connections: not inside an agent session — name a subject.").code;
  }
  auto d = describe_target(cli);
  if (!d) return d.error().code;
  std::string agent_id;
  if (subject || !claim->by_id) {
    auto agents = get_json(cli, d->url, d->bearer, "/api/v1/agents");
    if (!agents) return agents.error().code;
    const auto& list = array_member(*agents, "agents");
    const json* found = nullptr;
    if (subject) {
      for (const char* key : {"id", "name"}) {
        for (const auto& a : list) {
          if (json_string(a, key) == *subject) {
            found = &a;
            break;
          }
        }
        if (found != nullptr) break;
      }
    } else {
      for (const auto& a : list) {
        if (json_string(a, "name") == claim->value) {
          found = &a;
          break;
        }
      }
    }
    auto id = found != nullptr ? json_string(*found, "id") : std::nullopt;
    if (!id) {
      if (subject) {
        cli.io.err_line(cli.named(
            fmt::format("connections: no agent '{}' (by id or name). `vumo-cli list` shows the grid.", *subject)));
      } else {
        cli.io.err_line(
            fmt::format("connections: this session claims VUMO_AGENT_NAME='{}', but the engine lists no such agent.",
                        claim->value));
      }
      return kExitNotFound;
    }
    agent_id = *id;
  } else {
    agent_id = claim->value;
  }
  auto wires = agent_wires(cli, d->url, d->bearer, agent_id);
  if (!wires) return wires.error().code;
  if (as_json) {
    cli.io.out_line(dump_compact(json{{"agent", agent_id}, {"connections", wires_json(*wires)}}));
    return kExitOk;
  }
  if (wires->empty()) {
    cli.io.out_line(cli.named("no wires — this agent is isolated (wire it in the GUI or `vumo-cli wire`)."));
    return kExitOk;
  }
  struct Row {
    std::string name, id, kind;
  };
  std::vector<Row> rows;
  size_t wn = 0, wi = 0, wk = 0;
  for (const auto& v : *wires) {
    Row r{terminal_safe(v.name), terminal_safe(v.id), terminal_safe(v.wire_kind)};
    wn = std::max(wn, r.name.size());
    wi = std::max(wi, r.id.size());
    wk = std::max(wk, r.kind.size());
    rows.push_back(std::move(r));
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    cli.io.out_line(fmt::format("{} {}  {}  {}  {}", arrow((*wires)[i]), padded(rows[i].name, wn),
                                padded(rows[i].id, wi), padded(rows[i].kind, wk),
                                terminal_safe(wire_meaning((*wires)[i]))));
  }
  return kExitOk;
}

int run_token_command(Cli& cli, const std::vector<std::string>& words) {
  auto args = verb_args(cli, grammar::kToken, words);
  if (!args) return args.error().code;
  const bool as_json = args->has("--json");
  const auto subject = subject_word(*args);
  if (!subject) return usage_error(cli, grammar::kToken, "").code;
  auto d = describe_target(cli);
  if (!d) return d.error().code;
  if (d->bearer.size() >= 4 && d->bearer.starts_with("cap_")) {
    cli.io.err_line("token: minting is ADMIN-only, but the current bearer is an agent token.");
    cli.io.err_line("Run from an operator shell (config.toml key / VUMO_API_KEY / `login --key`).");
    return kExitNoAccess;
  }
  HttpRequest request;
  request.method = "POST";
  request.url = d->url + "/api/v1/cap/token";
  request.headers = engine_headers(d->bearer, false);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = dump_compact(json{{"agent", *subject}});
  auto reply = http_send(request);
  if (!reply) return report_unreachable(cli, d->url, reply.error().text).code;
  if (reply->status < 200 || reply->status > 299) return explain_http_error(cli, reply->status, reply->body).code;
  const json minted = parse_reply(reply->body);
  if (as_json) {
    cli.io.out_line(dump_compact(minted));
    return kExitOk;
  }
  cli.io.out_line("token:  " + safe_or(minted, "token", ""));
  cli.io.out_line(fmt::format("agent:  {} ({})", safe_or(minted, "name", ""), safe_or(minted, "agent_id", "")));
  cli.io.out_line("");
  cli.io.out_line("Shown ONCE — hand it to the agent's body (JAXO_TOKEN env) or:");
  cli.io.out_line(cli.named("  vumo-cli login --token <token>"));
  return kExitOk;
}

int run_remote_list(Cli& cli, const std::string& url, const std::string& bearer) {
  HttpRequest request;
  request.url = url + "/api/v1/agents";
  request.headers = engine_headers(bearer, false);
  auto reply = http_send(request);
  if (!reply) {
    cli.io.err_line(fmt::format("Request to {} failed: {}", url, reply.error().text));
    return kExitFailure;
  }
  if (reply->status == 401) {
    cli.io.err_line("UNAUTHORIZED: the engine refused this VUMO_API_KEY");
    return kExitNoAccess;
  }
  if (reply->status < 200 || reply->status > 299) {
    cli.io.err_line(fmt::format("Engine returned {}: {}", reply->status, terminal_safe(reply->body)));
    return exit_for_status(reply->status);
  }
  cli.io.out_line("=== AGENTS ===");
  const json listing = parse_reply(reply->body);
  const auto& agents = array_member(listing, "agents");
  if (agents.empty()) {
    cli.io.out_line("  (none)");
    return kExitOk;
  }
  for (const auto& a : agents) {
    const bool hosted = a.is_object() && a.contains("hosted") && a["hosted"] == true;
    cli.io.out_line(fmt::format("  [{}] {}  kind={}  status={}  hosted={}", safe_or(a, "id", "?"),
                                safe_or(a, "name", "?"), safe_or(a, "kind", "?"), safe_or(a, "status", "?"),
                                hosted ? "true" : "false"));
  }
  return kExitOk;
}

}  // namespace vumo::cli
