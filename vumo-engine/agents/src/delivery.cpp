#include "vumo/engine/agents/delivery.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "vumo/base/utf8.hpp"
#include "vumo/core/prompt_envelope.hpp"
#include "vumo/core/terminal_text.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/board/wire_mirror.hpp"
#include "vumo/engine/common/engine_settings.hpp"
#include "vumo/engine/common/setting_warning.hpp"
#include "vumo/engine/chain/chain_append.hpp"
#include "vumo/engine/agents/prompt_routing.hpp"
#include "vumo/engine/agents/invoke_replies.hpp"
#include "vumo/engine/store/store_activity.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::engine::agents {

using chain::chain_append;
using nlohmann::json;
namespace pc = protocol;

void init_delivery_resources(ecs::World& w) {
  w.init_resource<DetectedDeliveries>();
  w.init_resource<ObservedUserTexts>();
  w.init_resource<DeliveredCorrelations>();
}

// ---- stream recognition ----

namespace {

bool string_is(const json* v, std::string_view want) {
  return v && v->is_string() && v->get_ref<const std::string&>() == want;
}

const json* member(const json& obj, const char* name) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(name);
  return it == obj.end() ? nullptr : &*it;
}

template <class F>
void walk_strings(const json& value, const F& f) {
  if (value.is_string()) {
    f(value.get_ref<const std::string&>());
  } else if (value.is_array() || value.is_object()) {
    // nlohmann's objects iterate in key order.
    for (const auto& item : value) walk_strings(item, f);
  }
}

void envelope_ids_in(std::string_view text, std::vector<std::string>& out) {
  static constexpr std::string_view kOpen = "<AgentPrompt";
  static constexpr std::string_view kClose = "</AgentPrompt>";
  size_t at = 0;
  while (true) {
    const size_t hit = text.find(kOpen, at);
    if (hit == std::string_view::npos) return;
    if (auto parsed = core::parse_agent_prompt(text.substr(hit)); parsed && !parsed->id.empty()) {
      if (std::find(out.begin(), out.end(), parsed->id) == out.end()) out.push_back(parsed->id);
    }
    const size_t close = text.find(kClose, hit);
    if (close == std::string_view::npos) return;
    at = close + kClose.size();
  }
}

// A prompt as the agent's transcript shows it: cleaned as the hosting client
// cleans it before the paste, then trimmed. A transcript text goes the same
// way, which leaves what a paste made as it is.
std::string as_pasted(std::string_view text) {
  return std::string(base::utf8_trim(core::terminal_text(text, core::LineBreaks::Keep)));
}

}  // namespace

bool is_user_event(const json& event) {
  if (string_is(member(event, "type"), "user")) return true;
  if (event.is_object()) {
    const json* msg = member(event, "message");
    if (msg && string_is(member(*msg, "role"), "user")) return true;
  }
  return string_is(member(event, "role"), "user");
}

void collect_string_leaves(const json& value, std::vector<std::string>& out) {
  walk_strings(value, [&](const std::string& s) { out.push_back(s); });
}

void collect_envelope_ids(const json& value, std::vector<std::string>& out) {
  walk_strings(value, [&](const std::string& s) { envelope_ids_in(s, out); });
}

std::vector<std::string> match_observed_texts(const HeldPrompts& held, std::string_view agent_id,
                                              const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  std::vector<bool> matched(held.prompts.size(), false);
  std::vector<std::optional<std::string>> normalised(held.prompts.size());
  for (const auto& text : texts) {
    const std::string want = as_pasted(text);
    for (size_t i = 0; i < held.prompts.size(); ++i) {
      const HeldPrompt& p = held.prompts[i];
      if (matched[i] || p.to_agent_id != agent_id) continue;
      if (!normalised[i]) normalised[i] = as_pasted(p.content);
      if (normalised[i]->empty() || *normalised[i] != want) continue;
      matched[i] = true;
      out.push_back(p.prompt_id);
      break;
    }
  }
  return out;
}

TakeResult take_delivered_prompt(HeldPrompts& held, std::string_view prompt_id, std::string_view agent_id) {
  auto& v = held.prompts;
  auto it = std::find_if(v.begin(), v.end(), [&](const HeldPrompt& p) { return p.prompt_id == prompt_id; });
  if (it == v.end()) return TakeNotFound{};
  if (it->to_agent_id != agent_id) return TakeOtherAgent{it->to_agent_id};
  HeldPrompt taken = std::move(*it);
  v.erase(it);
  return taken;
}

std::vector<HeldPrompt> take_expired_deliveries(HeldPrompts& held, uint64_t now_ms, uint64_t timeout_ms,
                                                const std::set<std::string>& active, const AgentProgress& progress) {
  std::vector<HeldPrompt> out;
  std::vector<HeldPrompt> kept;
  kept.reserve(held.prompts.size());
  for (auto& p : held.prompts) {
    const bool paused = active.count(p.to_agent_id) != 0;
    const bool progressed = progressed_since(progress, p.to_agent_id, p.created_ms);
    if (!paused && now_ms > p.waited_until_ms) p.waited_ms += now_ms - p.waited_until_ms;
    p.waited_until_ms = now_ms;
    if (!paused && p.waited_ms >= timeout_ms && !progressed) {
      out.push_back(std::move(p));
    } else {
      kept.push_back(std::move(p));
    }
  }
  held.prompts = std::move(kept);
  return out;
}

// ---- systems ----

namespace {

int64_t signed_since(uint64_t now_ms, uint64_t then_ms) {
  return static_cast<int64_t>(now_ms) - static_cast<int64_t>(then_ms);
}

void log_and_keep(const LogFn& log, LogLevel level, std::string line, std::vector<std::string>& lines) {
  log(level, "[engine] " + line);
  lines.push_back(std::move(line));
}

// The agent the acknowledged prompt was for: its held prompt's, else its
// mailbox row's.
std::optional<std::string> ack_target(const HeldPrompts& held, const store::StoreHandle* store,
                                      const std::string& prompt_id, const LogFn& log) {
  if (const HeldPrompt* p = held.find(prompt_id)) return p->to_agent_id;
  if (!store) return std::nullopt;
  auto agent = store::mailbox_message_agent(*store, prompt_id);
  if (!agent) {
    log(LogLevel::kWarning,
        fmt::format("[engine] mailbox lookup for InjectionAck {} failed: {}", prompt_id, agent.error()));
    return std::nullopt;
  }
  return *agent;
}

void ack_mailbox(const store::StoreHandle* store, const std::string& prompt_id, std::string_view suffix,
                 const LogFn& log) {
  if (!store) return;
  if (auto r = store::ack_mailbox_message(*store, prompt_id); r) {
    log(LogLevel::kInfo, fmt::format("[engine] mailbox-mirror ack msg={}{}", prompt_id, suffix));
  } else {
    board::report_persist_failure("mailbox-mirror ack", prompt_id, std::nullopt, r.error(), log);
  }
}

// Takes the InjectionAcks out of the link's received messages, leaving the
// other kinds in their order.
std::vector<net::InjectionAck> take_acks(ClientLink& link) {
  std::vector<net::InjectionAck> acks;
  std::deque<commands::ClientMessage> rest;
  for (auto& m : link.received) {
    if (auto* a = std::get_if<net::InjectionAck>(&m)) {
      acks.push_back(std::move(*a));
    } else {
      rest.push_back(std::move(m));
    }
  }
  link.received = std::move(rest);
  return acks;
}

}  // namespace

void receive_injection_acks(ecs::World& w) {
  auto* links = w.get_resource<ClientLinks>();
  auto* chain = w.get_resource<board::Chain>();
  if (!links || !chain) return;
  auto& held = *w.get_resource<HeldPrompts>();
  auto& lineage = *w.get_resource<CorrLineage>();
  const auto& hosts = *w.get_resource<HostRegistry>();
  const auto* store = w.get_resource<store::StoreHandle>();
  const LogFn log = board::board_log_fn(w);
  std::vector<std::string> lines;
  for (auto& link : links->links) {
    for (auto& ack : take_acks(link)) {
      const std::string& id = ack.prompt_id;
      // Only the target's host can have injected it: another client's ack
      // must not mark a prompt delivered.
      if (auto target = ack_target(held, store, id, log)) {
        const auto host = hosts.host_of(*target);
        if (!host || *host != link.peer) {
          log(LogLevel::kWarning,
              fmt::format("[engine] InjectionAck for prompt {} from {} ignored: {} is {}", id, link.peer.text(),
                          *target, host ? "hosted by " + host->text() : std::string("not hosted")));
          continue;
        }
      }
      if (mailbox_local_enabled()) ack_mailbox(store, id, "", log);
      auto it = std::find_if(held.prompts.begin(), held.prompts.end(),
                             [&](const HeldPrompt& p) { return p.prompt_id == id; });
      if (it == held.prompts.end()) {
        log(LogLevel::kInfo, "[engine] InjectionAck for unknown/expired prompt " + id);
        continue;
      }
      HeldPrompt p = std::move(*it);
      held.prompts.erase(it);
      json payload{{"from", p.from}, {"prompt_id", p.prompt_id}, {"to_agent_id", p.to_agent_id}};
      chain_append(chain, lineage, log, core::ActorUser{link.peer.text(), std::nullopt}, "prompt.injected", p.corr,
                   p.prompt_id, std::move(payload));
      log_and_keep(log, LogLevel::kInfo, fmt::format("INJECT prompt {} -> {} (acked)", p.from, p.to_agent_id), lines);
    }
  }
  commands::send_log_lines(*links, lines);
}

void release_delivered_prompts(ecs::World& w) {
  auto& held = *w.get_resource<HeldPrompts>();
  auto& detected = *w.get_resource<DetectedDeliveries>();
  auto& observed = *w.get_resource<ObservedUserTexts>();
  if (!observed.pairs.empty()) {
    std::vector<std::pair<std::string, std::vector<std::string>>> by_agent;
    for (auto& [agent, text] : std::exchange(observed.pairs, {})) {
      auto it = std::find_if(by_agent.begin(), by_agent.end(), [&](const auto& e) { return e.first == agent; });
      if (it == by_agent.end()) it = by_agent.insert(by_agent.end(), {agent, {}});
      it->second.push_back(std::move(text));
    }
    for (const auto& [agent, texts] : by_agent)
      for (auto& id : match_observed_texts(held, agent, texts)) detected.pairs.emplace_back(std::move(id), agent);
  }
  auto pairs = std::exchange(detected.pairs, {});
  auto* links = w.get_resource<ClientLinks>();
  auto* chain = w.get_resource<board::Chain>();
  if (!links || !chain) return;
  auto& lineage = *w.get_resource<CorrLineage>();
  auto& delivered = *w.get_resource<DeliveredCorrelations>();
  const auto* store = w.get_resource<store::StoreHandle>();
  const LogFn log = board::board_log_fn(w);
  std::vector<std::string> lines;
  for (const auto& [prompt_id, agent_id] : pairs) {
    auto taken = take_delivered_prompt(held, prompt_id, agent_id);
    // A detection of a prompt no longer held (released or expired before) is
    // the normal case for repeated envelopes; the engine log has no debug
    // level, so it stays silent.
    if (std::holds_alternative<TakeNotFound>(taken)) continue;
    if (const auto* other = std::get_if<TakeOtherAgent>(&taken)) {
      log(LogLevel::kWarning,
          fmt::format("[engine] envelope for held prompt {} (to {}) observed on {}'s stream — ignored", prompt_id,
                      other->to_agent_id, agent_id));
      continue;
    }
    HeldPrompt p = std::move(std::get<HeldPrompt>(taken));
    delivered.corrs.insert(p.corr);
    commands::send_to_all(*links, net::PromptDelivered{p.prompt_id});
    const uint64_t now_ms = wall_now_ms();
    json payload{{"from", p.from},
                 {"held_ms", signed_since(now_ms, p.created_ms)},
                 {"prompt_id", p.prompt_id},
                 {"to_agent_id", p.to_agent_id}};
    chain_append(chain, lineage, log, core::ActorSystem{}, "prompt.delivered", p.corr, p.prompt_id, std::move(payload));
    ack_mailbox(store, p.prompt_id, " (transcript release)", log);
    for (auto [e, id, error] : w.view<const pc::NodeId, pc::AgentDeliveryError>()) {
      if (id.value == p.to_agent_id && !error.read().prompt_id.empty()) *error = pc::AgentDeliveryError{};
    }
    log_and_keep(log, LogLevel::kInfo,
                 fmt::format("DELIVERED prompt {} -> {} (delivery ack {})", p.from, p.to_agent_id, p.prompt_id), lines);
  }
  commands::send_log_lines(*links, lines);
}

void delivery_timeout_watch_at(ecs::World& w, uint64_t now_ms, uint64_t timeout_ms) {
  auto* links = w.get_resource<ClientLinks>();
  auto* chain = w.get_resource<board::Chain>();
  if (!links || !chain) return;
  // Nothing held, nothing to expire: the agents need not be looked at.
  if (w.get_resource<HeldPrompts>()->prompts.empty()) return;
  auto& active = w.init_resource<ActiveAgents>();
  if (active.taken == 0 || w.touched_since<pc::NodeId, pc::AgentStatus>(active.tick - 1)) {
    active.ids.clear();
    for (auto [e, id, status] : w.view<const pc::NodeId, const pc::AgentStatus>())
      if (status == pc::AgentStatus::Active) active.ids.insert(id.value);
    active.tick = w.change_tick();
    ++active.taken;
  }
  auto expired = take_expired_deliveries(*w.get_resource<HeldPrompts>(), now_ms, timeout_ms, active.ids,
                                         *w.get_resource<AgentProgress>());
  if (expired.empty()) return;
  auto& lineage = *w.get_resource<CorrLineage>();
  const auto& hosts = *w.get_resource<HostRegistry>();
  const LogFn log = board::board_log_fn(w);
  const uint64_t secs = timeout_ms / 1000;
  std::vector<std::string> lines;
  for (const auto& p : expired) {
    const bool hosted = hosts.host_of(p.to_agent_id).has_value();
    const std::string reason =
        hosted ? fmt::format(
                     "no delivery ack within {}s (transcript, injection, or mailbox-consume ack) while the "
                     "target WAS hosted",
                     secs)
               : fmt::format(
                     "queued: target has no running harness, so nothing could ack within {}s — it is "
                     "persisted and will be delivered on the agent's next turn",
                     secs);
    json payload{{"from", p.from},           {"held_ms", signed_since(now_ms, p.created_ms)},
                 {"prompt_id", p.prompt_id}, {"reason", reason},
                 {"target_hosted", hosted},  {"to_agent_id", p.to_agent_id}};
    chain_append(chain, lineage, log, core::ActorSystem{},
                 hosted ? "prompt.delivery_failed" : "prompt.delivery_pending", p.corr, p.prompt_id,
                 std::move(payload));
    if (hosted) {
      for (auto [e, id, error] : w.view<const pc::NodeId, pc::AgentDeliveryError>()) {
        if (id.value == p.to_agent_id)
          *error = pc::AgentDeliveryError{p.prompt_id, p.from, reason, static_cast<int64_t>(now_ms)};
      }
    }
    log_and_keep(log, hosted ? LogLevel::kWarning : LogLevel::kInfo,
                 fmt::format("{} prompt {} -> {} ({}): {}", hosted ? "DELIVERY FAILED" : "delivery pending", p.from,
                             p.to_agent_id, p.prompt_id, reason),
                 lines);
  }
  commands::send_log_lines(*links, lines);
}

void delivery_timeout_watch(ecs::World& w) {
  if (!w.get_resource<ClientLinks>() || !w.get_resource<board::Chain>()) return;
  delivery_timeout_watch_at(w, wall_now_ms(), engine_settings(w, board::board_log_fn(w)).delivery_timeout_ms);
}

void route_invoke_replies(ecs::World& w, std::vector<std::string>& lines) {
  auto* replies = w.get_resource<InvokeReplies>();
  auto* snap = w.get_resource<board::EngineSnapshot>();
  if (!replies || replies->entries.empty() || !snap) return;
  w.init_resource<board::Connectivity>();
  RouteContext ctx{w.get_resource<board::Chain>(),
                   *w.get_resource<CorrLineage>(),
                   *w.get_resource<HeldPrompts>(),
                   w.get_resource<store::StoreHandle>(),
                   *w.get_resource<HostRegistry>(),
                   w.get_resource<runtime::principals::CapRegistry>(),
                   w.get_resource<board::Connectivity>()->pairs,
                   snap->board,
                   w.get_resource<ClientLinks>(),
                   lines,
                   board::board_log_fn(w),
                   w.get_resource<runtime::wires::HeldLoad>()};
  for (auto& r : std::exchange(replies->entries, {})) {
    PromptInput in;
    in.actor = core::ActorSystem{};
    in.body = core::render_agent_prompt("", r.from, r.text);
    in.from = std::move(r.from);
    in.to = std::move(r.to);
    if (!r.corr.empty()) in.corr = std::move(r.corr);
    // The sender "VUMO: <script>" is no node: only the engine may speak so,
    // and its envelope goes out as rendered here.
    in.open = true;
    in.engine_origin = true;
    in.forwarded_envelope = true;
    route_prompt(ctx, std::move(in));
  }
}

}  // namespace vumo::engine::agents
