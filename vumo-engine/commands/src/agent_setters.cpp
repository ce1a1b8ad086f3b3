#include "vumo/engine/commands/agent_setters.hpp"

namespace vumo::engine::commands {

namespace {

// The agent record named by `target` and its entity, which must be an
// Agent node's.
base::Result<std::pair<std::string, ecs::Entity>> agent_target(const BoardCtx& b, const std::string& target) {
  const core::AgentNode* rec = nullptr;
  for (const auto& n : b.snap().agents)
    if (n.id == target) {
      rec = &n;
      break;
    }
  if (!rec) {
    for (const auto& n : b.snap().agents)
      if (n.name == target) {
        rec = &n;
        break;
      }
  }
  if (!rec) return base::Err(kNotAnAgentTarget);
  for (auto [e, id, tag] : b.world.view<const protocol::NodeId, const protocol::NodeKindTag>())
    if (id.value == rec->id && tag.value == protocol::ProtocolNodeKind::Agent) return std::pair{rec->id, e};
  return base::Err(kNotAnAgentTarget);
}

// Sets the component (writing only a real change) and the snapshot entry.
template <class C, class V>
base::Result<std::pair<std::string, V>> set_agent_value(const BoardCtx& b, const std::string& target, V value,
                                                        core::TextMap core::GridSnapshot::*map, std::string entry) {
  auto found = agent_target(b, target);
  if (!found) return base::Err(found.error());
  auto [id, e] = *found;
  V former{};
  if (const auto* cur = b.world.get<C>(e)) {
    if constexpr (std::is_same_v<C, V>)
      former = *cur;
    else
      former = cur->value;
  }
  if constexpr (std::is_same_v<C, V>)
    write_if_changed(b.world, e, value);
  else
    write_if_changed(b.world, e, C{value});
  (b.snap().*map)[id] = std::move(entry);
  return std::pair{id, former};
}

}  // namespace

std::string_view agent_kind_word(protocol::AgentKind kind) {
  return kind == protocol::AgentKind::Cloud ? "Cloud" : "Tui";
}

base::Result<std::pair<std::string, protocol::AgentKind>> set_agent_runtime(const BoardCtx& b,
                                                                            const std::string& target,
                                                                            protocol::AgentKind kind) {
  return set_agent_value<protocol::AgentKind>(b, target, kind, &core::GridSnapshot::agent_runtimes,
                                              kind == protocol::AgentKind::Cloud ? "cloud" : "tui");
}

base::Result<std::pair<std::string, std::string>> set_agent_model(const BoardCtx& b, const std::string& target,
                                                                  const std::string& model) {
  return set_agent_value<protocol::AgentModel>(b, target, model, &core::GridSnapshot::agent_models, model);
}

base::Result<std::pair<std::string, std::string>> set_agent_harness(const BoardCtx& b, const std::string& target,
                                                                    const std::string& harness) {
  return set_agent_value<protocol::AgentHarness>(b, target, harness, &core::GridSnapshot::agent_harnesses, harness);
}

}  // namespace vumo::engine::commands
