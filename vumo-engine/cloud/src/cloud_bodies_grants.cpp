// What a cloud body may do and which secrets it gets, from the wires of the
// board: Tools grant capabilities (and a credential read from their Vault),
// Vaults wired to the agent hand over all their secrets.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "vumo/base/utf8.hpp"
#include "vumo/engine/board/graph_queries.hpp"
#include "vumo/engine/cloud/cloud_bodies.hpp"
#include "vumo/engine/store/vault.hpp"

namespace vumo::engine::cloud {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<core::NodeKind> kind_of(const core::GridSnapshot& snapshot, std::string_view id) {
  const auto* node = board::find_agent(snapshot, id);
  if (!node) return std::nullopt;
  return board::node_kind_of(*node);
}

// The trimmed text of a usable secret value: UTF-8 and not blank.
std::optional<std::string> usable_value(const base::Bytes& bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!base::utf8_valid(text)) return std::nullopt;
  text = trim(text);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

void say(const LogFn& log, std::string line) {
  if (log) log(LogLevel::kInfo, line);
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

bool credential_name_allowed(std::string_view name) {
  if (name.empty()) return false;
  auto head = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!head(name.front())) return false;
  if (!std::all_of(name.begin(), name.end(), [&](char c) { return head(c) || (c >= '0' && c <= '9'); })) return false;
  // A secret must not redirect the body (JAXO_ENGINE_URL would send its
  // token elsewhere) or change what it runs (PATH, LD_PRELOAD, PYTHONPATH).
  for (std::string_view prefix : {"JAXO_", "VUMO_", "ANTHROPIC_", "LD_", "PYTHON"})
    if (starts_with(name, prefix)) return false;
  return name != "AGENT_ID" && name != "CLAUDE_CONFIG_DIR" && name != "PATH";
}

std::vector<std::string> wired_neighbours(const core::GridSnapshot& snapshot, std::string_view node_id) {
  std::vector<std::string> out;
  for (const auto& w : snapshot.wires) {
    if (w.from == node_id) {
      out.push_back(w.to);
    } else if (w.to == node_id) {
      out.push_back(w.from);
    }
  }
  return out;
}

std::vector<std::string> agent_capabilities(const core::GridSnapshot& snapshot, std::string_view agent_id) {
  std::vector<std::string> caps;
  for (const auto& id : wired_neighbours(snapshot, agent_id)) {
    const auto* node = board::find_agent(snapshot, id);
    if (!node || board::node_kind_of(*node) != core::NodeKind::Tool || !node->capability) continue;
    const std::string cap(trim(*node->capability));
    if (!cap.empty() && std::find(caps.begin(), caps.end(), cap) == caps.end()) caps.push_back(cap);
  }
  return caps;
}

EnvPairs tool_credentials(const core::GridSnapshot& snapshot, const store::StoreHandle* store,
                          std::string_view agent_id, const LogFn& log) {
  EnvPairs out;
  for (const auto& id : wired_neighbours(snapshot, agent_id)) {
    const auto* tool = board::find_agent(snapshot, id);
    if (!tool || board::node_kind_of(*tool) != core::NodeKind::Tool) continue;
    const std::string tool_id = tool->tool_id.value_or("");
    const std::string env(trim(tool->tool_env_var.value_or("")));
    if (env.empty()) {
      say(log,
          fmt::format("[engine] TOOL-1 tool '{}' (id={}) has no env_var configured — skipping", tool->name, tool->id));
      continue;
    }
    if (!credential_name_allowed(env)) {
      say(log, fmt::format("[engine] TOOL-1 tool '{}' (id={}) env_var {} is not a name a body may be given — skipping",
                           tool->name, tool->id, env));
      continue;
    }
    const core::AgentNode* vault = nullptr;
    for (const auto& vid : wired_neighbours(snapshot, tool->id)) {
      if (kind_of(snapshot, vid) == core::NodeKind::Vault) {
        vault = board::find_agent(snapshot, vid);
        break;
      }
    }
    if (!vault) {
      say(log, fmt::format("[engine] TOOL-1 tool '{}' (tool_id={}, env={}) has no wired Vault — present but "
                           "UNAUTHENTICATED",
                           tool->name, tool_id, env));
      continue;
    }
    std::optional<std::string> value;
    if (store) {
      auto read = store::read_secret(*store, board::canonical_name(vault->name) + "/" + env);
      if (read && *read) value = usable_value(**read);
    }
    if (!value) {
      say(log, fmt::format("[engine] TOOL-1 vault '{}' has no usable '{}' secret — tool {} present but "
                           "unauthenticated",
                           vault->name, env, tool_id));
      continue;
    }
    say(log, fmt::format("[engine] TOOL-1 inject env {} for agent {} (tool_id={}, vault={}) [value redacted]", env,
                         agent_id, tool_id, vault->name));
    out.emplace_back(env, std::move(*value));
  }
  return out;
}

EnvPairs vault_credentials(const core::GridSnapshot& snapshot, const store::StoreHandle* store,
                           std::string_view agent_id, const LogFn& log) {
  EnvPairs out;
  std::set<std::string> injected;
  for (const auto& id : wired_neighbours(snapshot, agent_id)) {
    const auto* vault = board::find_agent(snapshot, id);
    if (!vault || board::node_kind_of(*vault) != core::NodeKind::Vault || !store) continue;
    auto secrets = store::read_vault_secrets(*store, board::canonical_name(vault->name));
    if (!secrets) continue;
    for (const auto& [raw_name, bytes] : *secrets) {
      const std::string name(trim(raw_name));
      if (name.empty()) continue;
      std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      if (!base::utf8_valid(text)) {
        say(log, fmt::format("[engine] VAULT-1 vault '{}' secret '{}' is not UTF-8 — skipping", vault->name, name));
        continue;
      }
      if (!credential_name_allowed(name)) {
        say(log, fmt::format("[engine] VAULT-1 vault '{}' secret '{}' is not a name a body may be given — skipping",
                             vault->name, name));
        continue;
      }
      const std::string value(trim(text));
      if (value.empty()) continue;
      if (injected.contains(name)) {
        say(log, fmt::format("[engine] VAULT-1 env {} for agent {} already injected by an earlier vault — skipping "
                             "duplicate (vault={})",
                             name, agent_id, vault->name));
        continue;
      }
      injected.insert(name);
      say(log, fmt::format("[engine] VAULT-1 inject env {} for agent {} (vault={}) [value redacted]", name, agent_id,
                           vault->name));
      out.emplace_back(name, value);
    }
  }
  return out;
}

EnvPairs agent_credentials(const core::GridSnapshot& snapshot, const store::StoreHandle* store,
                           std::string_view agent_id, const LogFn& log) {
  EnvPairs out = tool_credentials(snapshot, store, agent_id, log);
  std::set<std::string> tool_names;
  for (const auto& [name, value] : out) tool_names.insert(name);
  for (auto& pair : vault_credentials(snapshot, store, agent_id, log)) {
    if (!tool_names.contains(pair.first)) out.push_back(std::move(pair));
  }
  return out;
}

}  // namespace vumo::engine::cloud
