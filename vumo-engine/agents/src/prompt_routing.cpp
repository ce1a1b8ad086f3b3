#include "vumo/engine/agents/prompt_routing.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "vumo/base/setting_env.hpp"
#include "vumo/core/prompt_envelope.hpp"
#include "vumo/core/templates.hpp"
#include "vumo/core/ulid.hpp"
#include "vumo/engine/chain/chain_append.hpp"
#include "vumo/engine/agents/hosting.hpp"
#include "vumo/engine/store/store_activity.hpp"

namespace vumo::engine::agents {

using chain::chain_append;
using nlohmann::json;

namespace {

const core::AgentNode* find_agent_target(const core::GridSnapshot& board, std::string_view to) {
  auto is_agent = [](const core::AgentNode& n) {
    return core::node_kind_for_template_id(n.template_id) == core::NodeKind::Agent;
  };
  for (const auto& n : board.agents)
    if (n.id == to && is_agent(n)) return &n;
  for (const auto& n : board.agents)
    if (n.name == to && is_agent(n)) return &n;
  return nullptr;
}

// Any node kind: the sender of a strict prompt is looked up by id, then name.
const core::AgentNode* find_node(const core::GridSnapshot& board, std::string_view id_or_name) {
  for (const auto& n : board.agents)
    if (n.id == id_or_name) return &n;
  for (const auto& n : board.agents)
    if (n.name == id_or_name) return &n;
  return nullptr;
}

bool known_open_origin(const core::GridSnapshot& board, std::string_view from) {
  if (from == "trigger" || from == "loader") return true;
  for (const auto& n : board.agents)
    if (n.id == from || n.name == from) return true;
  for (const auto& l : board.loaders)
    if (l.node_id == from) return true;
  for (const auto& p : board.pipes)
    if (p.id == from) return true;
  return false;
}

std::string sender_label(const core::GridSnapshot& board, const std::string& from) {
  for (const auto& n : board.agents)
    if (n.id == from) return n.name;
  return from;
}

std::string sender_id(const core::GridSnapshot& board, const std::string& from) {
  for (const auto& n : board.agents)
    if (n.name == from) return n.id;
  return from;
}

// None when the sender may reach the target, else the refusal reason.
std::optional<std::string> sender_refusal(const RouteContext& ctx, const PromptInput& in, const std::string& target) {
  if (!in.open) {
    const core::AgentNode* sender = find_node(ctx.board, in.from);
    if (!sender) return "unknown sender";
    if (!ctx.comms.count({sender->id, target})) return "no Comms wire to target";
    return std::nullopt;
  }
  if (in.engine_origin || known_open_origin(ctx.board, in.from)) return std::nullopt;
  return fmt::format("injected prompt from unknown origin '{}'", in.from);
}

runtime::wires::ApiPromptReply refuse(RouteContext& ctx, PromptInput& in, const std::string& corr, std::string reason,
                                      bool held_full = false) {
  const std::string line = fmt::format("REJECT Prompt {} -> {}: {}", in.from, in.to, reason);
  json payload{
      {"content_len", in.body.size()}, {"from", in.from}, {"reason", reason}, {"to", in.to}, {"verdict", "rejected"}};
  chain_append(ctx.chain, ctx.lineage, ctx.log, std::move(in.actor), "prompt.rejected", corr, std::nullopt,
               std::move(payload));
  ctx.log(LogLevel::kInfo, "[engine] " + line);
  ctx.lines.push_back(line);
  return runtime::wires::PromptRejected{std::move(reason), held_full};
}

runtime::principals::MailboxMessage mailbox_message(const std::string& prompt_id, const PromptInput& in,
                                                    const std::string& corr, const std::string& content) {
  return runtime::principals::MailboxMessage{prompt_id, in.from, "prompt", corr, json(content)};
}

runtime::wires::ApiPromptReply route_to_cloud(RouteContext& ctx, const PromptInput& in, const std::string& target,
                                              const std::string& prompt_id, const std::string& corr,
                                              const std::string& content) {
  if (ctx.caps && ctx.caps->is_over_budget(target)) {
    const auto [spent, budget] = ctx.caps->budget_status(target);
    json payload{{"agent", target}, {"budget_tokens", budget}, {"from", in.from}, {"spent_tokens", spent}};
    chain_append(ctx.chain, ctx.lineage, ctx.log, in.actor, "budget.exceeded", std::nullopt, std::nullopt,
                 std::move(payload));
    const std::string line =
        fmt::format("BUDGET refuse prompt {} -> {}: {}/{} tokens spent", in.from, target, spent, budget);
    ctx.log(LogLevel::kWarning, "[engine] " + line);
    ctx.lines.push_back(line);
    return runtime::wires::PromptRejected{fmt::format("agent over budget ({}/{} tokens)", spent, budget)};
  }
  mirror_to_mailbox(ctx.store, ctx.log, target, prompt_id, sender_label(ctx.board, in.from), content, corr);
  if (ctx.caps) ctx.caps->post_to_agent_mailbox(target, mailbox_message(prompt_id, in, corr, content));
  const std::string line = fmt::format("ROUTE prompt {} -> {} (cap) bytes={}", in.from, target, in.body.size());
  ctx.log(LogLevel::kInfo, "[engine] " + line);
  ctx.lines.push_back(line);
  return runtime::wires::PromptQueued{prompt_id};
}

runtime::wires::ApiPromptReply route_to_terminal(RouteContext& ctx, const PromptInput& in, const std::string& target,
                                                 const std::string& prompt_id, const std::string& corr,
                                                 std::string content) {
  const std::optional<PeerId> host = ctx.hosts.host_of(target);
  if (host) {
    ctx.log(LogLevel::kInfo,
            fmt::format("[engine] DELIVER prompt {} -> agent {} to HOST {}", prompt_id, target, host->text()));
  } else {
    ctx.log(LogLevel::kInfo,
            fmt::format("[engine] DELIVER prompt {} -> agent {} BROADCAST              (no host registered — nothing "
                        "will inject it until one attaches)",
                        prompt_id, target));
  }
  if (ctx.server) {
    net::PromptDelivery delivery{target, in.from, content, prompt_id, corr};
    if (host) {
      if (auto sent = send_to_peer(*ctx.server, *host, std::move(delivery)); !sent) {
        ctx.log(LogLevel::kError, "[engine] failed to send PromptDelivery: " + sent.error());
      }
    } else {
      send_to_all(*ctx.server, delivery);
    }
  }
  const uint64_t now_ms = wall_now_ms();
  mirror_to_mailbox(ctx.store, ctx.log, target, prompt_id, sender_label(ctx.board, in.from), content, corr);
  if (!host && ctx.caps && ctx.caps->agent_has_token(target)) {
    ctx.caps->post_to_agent_mailbox(target, mailbox_message(prompt_id, in, corr, content));
    ctx.log(LogLevel::kInfo, fmt::format("[engine] mailbox-pull enqueue agent={} msg={}", target, prompt_id));
  }
  if (ctx.held_load) ctx.held_load->add(target, content.size());
  ctx.held.prompts.push_back(
      HeldPrompt{prompt_id, target, in.from, std::move(content), corr, now_ms, now_ms, 0, now_ms});
  const std::string line = fmt::format("ROUTE prompt {} -> {} bytes={}", in.from, target, in.body.size());
  ctx.log(LogLevel::kInfo, "[engine] " + line);
  ctx.lines.push_back(line);
  return runtime::wires::PromptQueued{prompt_id};
}

}  // namespace

std::string defuse_envelope_tags(std::string_view body) {
  static constexpr std::string_view kTag = "<AgentPrompt";
  std::string out;
  out.reserve(body.size());
  size_t at = 0;
  while (true) {
    const size_t hit = body.find(kTag, at);
    if (hit == std::string_view::npos) break;
    out.append(body.substr(at, hit - at));
    out.append("&lt;AgentPrompt");
    at = hit + kTag.size();
  }
  out.append(body.substr(at));
  return out;
}

runtime::wires::ApiPromptReply route_prompt(RouteContext& ctx, PromptInput in) {
  const std::string corr = in.corr ? *in.corr : core::new_ulid();

  const core::AgentNode* target_node = find_agent_target(ctx.board, in.to);
  if (!target_node) return refuse(ctx, in, corr, "unknown or non-agent target");
  const std::string target = target_node->id;
  if (auto reason = sender_refusal(ctx, in, target)) return refuse(ctx, in, corr, std::move(*reason));
  if (ctx.held_load && !in.admitted && !is_cloud_agent(ctx.board, target)) {
    if (auto full = ctx.held_load->refusal(target, in.body.size()))
      return refuse(ctx, in, corr, std::move(*full), true);
  }

  json routed{{"content_len", in.body.size()}, {"from", in.from}, {"to_agent_id", target}, {"verdict", "applied"}};
  auto event_id =
      chain_append(ctx.chain, ctx.lineage, ctx.log, in.actor, "prompt.routed", corr, std::nullopt, std::move(routed));
  const std::string prompt_id = event_id ? std::move(*event_id) : core::new_ulid();

  std::string content;
  if (in.framed || !in.open) {
    content = core::render_agent_prompt(prompt_id, sender_label(ctx.board, in.from), in.body);
  } else if (in.forwarded_envelope) {
    content = in.body;
  } else {
    content = defuse_envelope_tags(in.body);
  }

  if (ctx.server)
    send_to_all(*ctx.server, net::ActivityPulse{sender_id(ctx.board, in.from), target, net::PulseKind::Prompt});

  if (is_cloud_agent(ctx.board, target)) return route_to_cloud(ctx, in, target, prompt_id, corr, content);
  return route_to_terminal(ctx, in, target, prompt_id, corr, std::move(content));
}

bool mailbox_local_enabled() {
  const auto raw = base::env_raw("VUMO_MAILBOX_LOCAL");
  if (!raw) return true;
  std::string v(*raw);
  if (v == "0") return false;
  if (v.size() != 5) return true;
  for (auto& c : v) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return v != "false";
}

void mirror_to_mailbox(const store::StoreHandle* store, const LogFn& log, const std::string& agent_id,
                       const std::string& prompt_id, const std::string& sender, const std::string& content,
                       const std::string& corr) {
  if (!store || !mailbox_local_enabled()) return;
  auto r = store::enqueue_mailbox_message(*store, agent_id, prompt_id, sender, content, corr);
  if (r) {
    log(LogLevel::kInfo, fmt::format("[engine] mailbox-mirror enqueue agent={} msg={}", agent_id, prompt_id));
  } else {
    log(LogLevel::kError, "[engine] mailbox-mirror enqueue failed: " + r.error());
  }
}

}  // namespace vumo::engine::agents
