#include "vumo/engine/agents/held_prompts.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vumo/engine/chain/chain_append.hpp"

namespace vumo::engine::agents {

using chain::chain_append;
using nlohmann::json;

namespace {

net::PromptDelivery delivery_of(const HeldPrompt& p) {
  return net::PromptDelivery{p.to_agent_id, p.from, p.content, p.prompt_id, p.corr};
}

}  // namespace

void sweep_held_ttl_at(board::Chain* chain, CorrLineage& lineage, HeldPrompts& held, const AgentProgress& progress,
                       uint64_t now_ms, const LogFn& log) {
  const uint64_t since = now_ms > kHeldDropAfterMs ? now_ms - kHeldDropAfterMs : 0;
  auto dropped = [&](const HeldPrompt& p) {
    const bool young = now_ms < p.created_ms || now_ms - p.created_ms <= kHeldDropAfterMs;
    if (young || progressed_since(progress, p.to_agent_id, since)) return false;
    json payload{{"ceiling_ms", kHeldDropAfterMs},
                 {"held_ms", static_cast<int64_t>(now_ms) - static_cast<int64_t>(p.created_ms)},
                 {"prompt_id", p.prompt_id},
                 {"reason", "no_stream_progress"},
                 {"to_agent_id", p.to_agent_id}};
    chain_append(chain, lineage, log, core::ActorSystem{}, "prompt.dropped", p.corr, p.prompt_id, std::move(payload));
    log(LogLevel::kWarning, fmt::format("[engine] DROP held prompt {} -> {} (no stream progress within {}s — "
                                        "genuinely stuck)",
                                        p.from, p.to_agent_id, kHeldDropAfterMs / 1000));
    return true;
  };
  auto& v = held.prompts;
  v.erase(std::remove_if(v.begin(), v.end(), dropped), v.end());
}

void maintain_held_prompts_at(HeldPrompts& held, const HostRegistry& hosts, ClientLinks& links, uint64_t now_ms,
                              const LogFn& log) {
  bool new_link = false;
  for (auto& l : links.links) {
    if (!l.held_sent) {
      new_link = true;
      l.held_sent = true;
    }
  }
  for (auto& p : held.prompts) {
    const bool due =
        new_link ? p.last_sent_ms < now_ms : now_ms >= p.last_sent_ms && now_ms - p.last_sent_ms > kHeldResendAfterMs;
    if (!due) continue;
    const auto host = hosts.host_of(p.to_agent_id);
    std::string to = "ALL (no host registered)";
    if (host) {
      auto sent = send_to_peer(links, *host, delivery_of(p));
      if (!sent) {
        log(LogLevel::kError, "[engine] failed to re-broadcast held prompt: " + sent.error());
        continue;
      }
      to = "HOST " + host->text();
    } else {
      send_to_all(links, delivery_of(p));
    }
    log(LogLevel::kInfo,
        fmt::format("[engine] re-broadcast held prompt {} -> {} ({}) to {}", p.from, p.to_agent_id, p.prompt_id, to));
    p.last_sent_ms = now_ms;
  }
}

void redeliver_held_prompts(HeldPrompts& held, const std::string& agent_id, const PeerId& peer, ClientLinks& links,
                            std::vector<std::string>& lines, const LogFn& log) {
  const uint64_t now_ms = wall_now_ms();
  for (auto& p : held.prompts) {
    if (p.to_agent_id != agent_id) continue;
    auto sent = send_to_peer(links, peer, delivery_of(p));
    if (!sent) {
      log(LogLevel::kError, "[engine] failed to send held prompt to new host: " + sent.error());
      continue;
    }
    std::string line =
        fmt::format("re-broadcast held prompt {} -> {} to new host {}", p.from, p.to_agent_id, peer.text());
    log(LogLevel::kInfo, "[engine] " + line);
    lines.push_back(std::move(line));
    p.last_sent_ms = now_ms;
  }
}

void count_held_prompts(const HeldPrompts& held, runtime::wires::HeldLoad& load) {
  load.by_agent.clear();
  for (const auto& p : held.prompts) load.add(p.to_agent_id, p.content.size());
}

void sweep_held_ttl(ecs::World& w) {
  if (auto* chain = w.get_resource<board::Chain>()) {
    sweep_held_ttl_at(chain, *w.get_resource<CorrLineage>(), *w.get_resource<HeldPrompts>(),
                      *w.get_resource<AgentProgress>(), wall_now_ms(), board::board_log_fn(w));
  }
  // Whatever released held prompts since the last frame: the bound counts
  // from here, and every prompt held later in the frame adds itself.
  count_held_prompts(*w.get_resource<HeldPrompts>(), *w.get_resource<runtime::wires::HeldLoad>());
}

void held_prompt_maintenance(ecs::World& w) {
  auto* links = w.get_resource<ClientLinks>();
  if (!links) return;
  maintain_held_prompts_at(*w.get_resource<HeldPrompts>(), *w.get_resource<HostRegistry>(), *links, wall_now_ms(),
                           board::board_log_fn(w));
}

}  // namespace vumo::engine::agents
