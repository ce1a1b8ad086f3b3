// The edits the connection, swarm menu, sign-in and publishing code make to
// the registry: one change in memory, then a save of the whole registry.

#include <algorithm>

#include "swarm_registry_clock.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/gui/files/swarm_registry.hpp"

namespace vumo::gui::files {
namespace {

SwarmEntry* find_entry(SwarmRegistry& registry, std::string_view name) {
  auto it = std::find_if(registry.swarm.begin(), registry.swarm.end(),
                         [name](const SwarmEntry& e) { return e.name == name; });
  return it == registry.swarm.end() ? nullptr : &*it;
}

// The first entry of `name`, appended as a fresh entry of `kind` when none has it.
SwarmEntry& entry_or_append(SwarmRegistry& registry, std::string_view name, SwarmKind kind) {
  if (SwarmEntry* e = find_entry(registry, name)) return *e;
  return registry.swarm.emplace_back(SwarmEntry{.name = std::string(name), .kind = kind});
}

}  // namespace

base::Result<void> upsert_swarm_entry(SwarmRegistryFile& file, SwarmRegistry& registry, SwarmEntry entry) {
  if (SwarmEntry* e = find_entry(registry, entry.name)) {
    *e = std::move(entry);
  } else {
    registry.swarm.push_back(std::move(entry));
  }
  return save_swarm_registry(file, registry);
}

void mark_swarm_connected(SwarmRegistryFile& file, SwarmRegistry& registry, std::string_view name) {
  if (SwarmEntry* e = find_entry(registry, name)) e->last_connected_epoch = swarm_registry_now_secs();
  (void)save_swarm_registry(file, registry);
}

base::Result<void> register_local_swarm(SwarmRegistryFile& file, SwarmRegistry& registry, std::string_view name,
                                        std::string engine_bind, std::string webhook_bind, std::string data_dir) {
  SwarmEntry& e = entry_or_append(registry, name, SwarmKind::Local);
  e.engine_bind = std::move(engine_bind);
  e.webhook_bind = std::move(webhook_bind);
  e.data_dir = std::move(data_dir);
  return save_swarm_registry(file, registry);
}

base::Result<void> record_swarm_publication(SwarmRegistryFile& file, SwarmRegistry& registry, std::string_view source,
                                            std::string_view target, std::string_view target_url, uint64_t epoch) {
  SwarmEntry& remote = entry_or_append(registry, target, SwarmKind::Remote);
  remote.kind = SwarmKind::Remote;
  remote.url = std::string(target_url);
  remote.published_from = std::string(source);
  if (!source.empty()) {
    // After the target's append: a reference into the list would not survive it.
    SwarmEntry& local = entry_or_append(registry, source, SwarmKind::Local);
    local.superseded_by = std::string(target);
    local.superseded_at_epoch = epoch;
  }
  return save_swarm_registry(file, registry);
}

base::Result<void> remember_swarm_session_token(SwarmRegistryFile& file, SwarmRegistry& registry, std::string_view name,
                                                std::string_view token) {
  const std::string_view trimmed = base::utf8_trim(token);
  if (trimmed.empty()) return base::Ok();
  SwarmEntry& e = entry_or_append(registry, name, SwarmKind::Remote);
  if (e.session_token == trimmed) return base::Ok();
  e.session_token = std::string(trimmed);
  return save_swarm_registry(file, registry);
}

bool remove_swarm_entry(SwarmRegistryFile& file, SwarmRegistry& registry, std::string_view name) {
  if (name == kLocalSwarmName) return false;
  const auto removed = std::erase_if(registry.swarm, [name](const SwarmEntry& e) { return e.name == name; });
  if (removed == 0) return false;
  (void)save_swarm_registry(file, registry);
  return true;
}

}  // namespace vumo::gui::files
