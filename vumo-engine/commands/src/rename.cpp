#include "vumo/engine/commands/rename.hpp"

#include <fmt/format.h>

#include "vumo/engine/store/store_handle.hpp"
#include "vumo/engine/store/vault.hpp"

namespace vumo::engine::commands {

using base::Err;

base::Result<RenameOutcome> apply_rename_node(const BoardCtx& b, const std::string& id, const std::string& new_name) {
  std::string_view t = new_name;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  const std::string name(t);
  if (name.empty()) return Err("RenameNode {}: name must not be blank", id);
  auto e = find_node_entity(b.world, id);
  if (!e) return Err("RenameNode {}: unknown node", id);
  const auto* tag = b.world.get<protocol::NodeKindTag>(*e);
  const auto kind = tag ? tag->value : protocol::ProtocolNodeKind::Agent;
  using K = protocol::ProtocolNodeKind;
  if (kind == K::Table || kind == K::Puller || kind == K::Graph)
    return Err(
        "RenameNode {}: renaming a {} is deferred — its name is its data identity; rename it via its collection config "
        "instead",
        id, protocol::enum_name(kind));
  const std::string old_name = b.world.get<protocol::NodeName>(*e)->value;
  if (kind == K::Vault && name != old_name) {
    if (auto other = find_vault_by_name(b.snap().agents, name, id)) {
      const auto* rec = find_agent(b.snap(), *other);
      return Err(
          "RenameNode {}: '{}' shares a secret storage prefix with vault '{}' ({}) — prefixes must stay unique so "
          "reads never resolve to the wrong vault; pick a distinct name",
          id, name, rec ? rec->name : *other, *other);
    }
    if (b.store) {
      const std::string old_prefix = canonical_name(old_name);
      const std::string new_prefix = canonical_name(name);
      auto moved = rekey_vault_secrets(*b.store, old_prefix, new_prefix);
      if (!moved)
        return Err(
            "RenameNode {}: secret re-key '{}/*' -> '{}/*' failed ({}) — rename refused so no secret is stranded", id,
            old_prefix, new_prefix, moved.error());
      if (*moved > 0)
        board_log(b.world, LogLevel::kInfo,
                  fmt::format("[engine] VAULT-RENAME re-keyed {} sealed secret(s) '{}/*' -> '{}/*'", *moved, old_prefix,
                              new_prefix));
    }
  }
  write_if_changed(b.world, *e, protocol::NodeName{name});
  if (auto* rec = find_agent_mut(b.es, id)) rec->name = name;
  std::optional<std::string> old_slug;
  if (kind == K::Agent) {
    auto& slugs = b.snap().agent_slugs;
    if (auto it = slugs.find(id); it != slugs.end()) old_slug = it->second;
    slugs[id] = unique_agent_slug(name, slugs, id);
  }
  return RenameOutcome{id, old_name, name, old_slug};
}

}  // namespace vumo::engine::commands
