// What a cloud agent is (its prompt within the swarm, projects, harness,
// model, context documents) and its recent conversation, posted to its body's
// mailbox whenever that changes, the body opens a new session, or a
// compaction asks for a fresh one.
#include <fmt/format.h>

#include "vumo/engine/board/graph_queries.hpp"
#include "vumo/engine/board/swarm_preamble.hpp"
#include "vumo/engine/agents/autocompact.hpp"
#include "vumo/engine/cloud/cloud_bodies.hpp"
#include "vumo/engine/agents/delivery.hpp"
#include "vumo/engine/common/engine_settings.hpp"
#include "vumo/engine/store/store_activity.hpp"

namespace vumo::engine::cloud {

using agents::CompactRefresh;

namespace {

constexpr uint64_t kSeedTurns = 30;

std::string compact_json(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json conversation_seed(const store::StoreHandle* store, const std::string& agent_id, uint64_t budget) {
  nlohmann::json out = nlohmann::json::array();
  if (!store) return out;
  auto turns = store::load_conversation_window(*store, agent_id, kSeedTurns, budget);
  if (!turns) return out;
  for (const auto& [role, text] : *turns) out.push_back({{"role", role}, {"text", text}});
  return out;
}

}  // namespace

nlohmann::json cloud_context_object(const std::string& system_prompt, const std::vector<std::string>& projects,
                                    const std::string& harness, const std::string& model,
                                    const std::vector<protocol::InjectedContextEntry>& injected) {
  nlohmann::json docs = nlohmann::json::array();
  for (const auto& e : injected) {
    if (!e.name.starts_with("es:")) docs.push_back({{"name", e.name}, {"text", e.text}});
  }
  nlohmann::json obj = nlohmann::json::object();
  obj["system_prompt"] = system_prompt;
  obj["projects"] = projects;
  obj["harness"] = harness;
  obj["model"] = model;
  obj["injected_context"] = std::move(docs);
  return obj;
}

uint64_t cloud_context_fingerprint(const nlohmann::json& object) {
  FingerprintInput in;
  in.text(compact_json(object));
  return in.finish();
}

void push_cloud_context(ecs::World& w, ecs::Local<PushState> state) {
  auto* caps = w.get_resource<runtime::principals::CapRegistry>();
  // Only an agent with its stream attached is posted to, so while none is
  // the agents need not be looked at.
  if (!caps || !caps->any_stream_attached()) return;
  const auto* store = w.get_resource<store::StoreHandle>();
  const auto* snap = w.get_resource<board::EngineSnapshot>();
  auto* refresh = w.get_resource<CompactRefresh>();
  for (auto [e, id, kind, prompt, projects, injected, model, harness] :
       w.view<const protocol::NodeId, const protocol::AgentKind, const protocol::SystemPrompt, const protocol::Projects,
              const protocol::InjectedContext, const protocol::AgentModel, const protocol::AgentHarness>()) {
    if (kind != protocol::AgentKind::Cloud) continue;
    const auto info = caps->agent_session_info(id.value);
    if (!info || !info->stream_attached) continue;
    std::vector<std::string> peers;
    std::string name;
    if (snap) {
      peers = board::comms_peers_of(snap->board, id.value);
      if (const auto* node = board::find_agent(snap->board, id.value)) name = node->name;
    }
    auto object = cloud_context_object(board::compose_swarm_preamble(prompt.value, name, peers), projects.value,
                                       harness.value, model.value, injected.value);
    const uint64_t fp = cloud_context_fingerprint(object);
    const bool forced = refresh && refresh->agents.erase(id.value) > 0;
    if (!forced) {
      auto it = state->pushed.find(id.value);
      if (it != state->pushed.end() && it->second.session_id == info->session_id && it->second.fingerprint == fp)
        continue;
    }
    object["conversation"] =
        conversation_seed(store, id.value, engine_settings(w, board::board_log_fn(w)).conv_seed_budget_tokens);
    runtime::principals::MailboxMessage message;
    message.message_id = fmt::format("config-{}", fp);
    message.from = "engine";
    message.kind = "config";
    message.content = std::move(object);
    caps->post_to_agent_mailbox(id.value, std::move(message));
    state->pushed[id.value] = PushedContext{info->session_id, fp};
  }
}

void provide_cloud_body_systems(SystemTable& table) {
  table.provide_fn("push_cloud_context", push_cloud_context);
  table.provide_fn("reconcile_cloud_bodies", reconcile_cloud_bodies);
  table.provide_condition("reconcile_should_run", [] { return ecs::make_condition(reconcile_should_run); });
}

}  // namespace vumo::engine::cloud
