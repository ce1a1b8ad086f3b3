// Finished runs back in the world, once a frame: the scripts' log lines,
// their model calls and their reports become chain events, the node's
// ScriptResult, output along the node's wires and replies to invoking agents.

#include <fmt/format.h>

#include "vumo/base/utf8.hpp"
#include "vumo/engine/agents/invoke_replies.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/commands/cmd_inbox.hpp"
#include "vumo/engine/chain/chain_append.hpp"
#include "vumo/engine/agents/runtime_resources.hpp"
#include "vumo/engine/scripts/script_host.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/runtime/wires/wire_systems.hpp"

namespace vumo::engine::scripts {

using agents::InvokeReplies;
using agents::InvokeReply;
using agents::wall_now_ms;
using chain::chain_append;
using chain::CorrLineage;

namespace {

using nlohmann::json;

std::optional<ecs::Entity> script_entity(ecs::World& w, const std::string& script_id) {
  for (auto [e, id, result] : w.view<const protocol::NodeId, const protocol::ScriptResult>())
    if (id.value == script_id) return e;
  return std::nullopt;
}

void record_report(ecs::World& w, board::Chain* chain, const LogFn& log, runtime::scripts::ScriptRunReport& r,
                   std::vector<std::string>& lines) {
  const std::string cut = cut_script_output(r.text);
  auto entity = script_entity(w, r.script_id);
  if (entity) {
    auto result = w.get_mut<protocol::ScriptResult>(*entity);
    const uint64_t seq = result.read().seq + 1;
    *result = protocol::ScriptResult{r.ok, cut, r.fuel_used, seq};
  } else {
    log(LogLevel::kWarning, fmt::format("[engine] script result for {} arrived after the node went away", r.script_id));
  }
  if (chain) {
    json payload = {
        {"corr", r.corr_id}, {"fuel_used", r.fuel_used},   {"input_len", r.input_len}, {"node", r.script_id},
        {"ok", r.ok},        {"output_len", r.text.size()}};
    if (!r.ok) payload["error"] = cut;
    // What the run's imports did past their caps, as counts.
    if (auto unrecorded = runtime::scripts::unrecorded_json(r.unrecorded); !unrecorded.empty())
      payload["unrecorded"] = std::move(unrecorded);
    chain_append(chain, *w.get_resource<CorrLineage>(), log, core::ActorSystem{}, "script.executed", r.corr_id,
                 std::nullopt, std::move(payload));
  }
  std::string line = r.ok ? fmt::format("SCRIPT {} ok (fuel={}) — script.executed", r.script_name, r.fuel_used)
                          : fmt::format("SCRIPT {} err (fuel={}): {} — script.executed", r.script_name, r.fuel_used,
                                        runtime::scripts::escape_guest_text(base::utf8_cut_chars(cut, 400)));
  if (const std::string counted = runtime::scripts::describe_unrecorded(r.unrecorded); !counted.empty())
    line += "; " + counted;
  log(LogLevel::kInfo, "[engine] " + line);
  lines.push_back(std::move(line));
  // A successful run's whole output leaves the node along its outgoing wires,
  // under the run's correlation id.
  if (entity && r.ok && !r.text.empty()) {
    (void)runtime::wires::emit_payload_to_wires(w, *entity, r.text, static_cast<int64_t>(wall_now_ms()), r.corr_id);
  }
  if (r.reply_to)
    w.init_resource<InvokeReplies>().entries.push_back(
        InvokeReply{*r.reply_to, "VUMO: " + r.script_name, std::move(r.text), r.corr_id});
}

}  // namespace

void drain_script_results(ecs::World& w) {
  auto* host = w.get_resource<ScriptHost>();
  if (!host || !host->runtime) return;
  runtime::scripts::ScriptRuntime& rt = *host->runtime;
  auto* chain = w.get_resource<board::Chain>();
  const LogFn log = board::board_log_fn(w);
  std::vector<std::string> lines;
  // The lines were escaped by the log import as it wrote them.
  for (auto& line : rt.log_rx.drain()) {
    log(LogLevel::kInfo, "[engine] " + line);
    lines.push_back(std::move(line));
  }
  if (chain) {
    for (auto& call : rt.llm_calls_rx.drain()) {
      json payload = {{"completion_len", call.completion_len},
                      {"corr", call.corr},
                      {"model", call.model},
                      {"node", call.node},
                      {"prompt_len", call.prompt_len}};
      chain_append(chain, *w.get_resource<CorrLineage>(), log, core::ActorSystem{}, "llm.called", call.corr,
                   std::nullopt, std::move(payload));
      std::string line =
          fmt::format("LLM {} ({}B in → {}B out) — llm.called", call.model, call.prompt_len, call.completion_len);
      log(LogLevel::kInfo, "[engine] " + line);
      lines.push_back(std::move(line));
    }
  }
  for (auto& report : rt.results_rx.drain()) record_report(w, chain, log, report, lines);
  if (auto* links = w.get_resource<commands::ClientLinks>(); links && !lines.empty())
    commands::send_log_lines(*links, lines);
  // The replies wait in InvokeReplies for the command application, which
  // routes them first thing in its frame.
}

void deliver_invoke_replies(ecs::World& w) {
  auto* replies = w.get_resource<InvokeReplies>();
  const auto* inbound = w.get_resource<runtime::wires::InboundChannel>();
  if (!replies || replies->entries.empty() || !inbound) return;
  for (auto& r : std::exchange(replies->entries, {})) {
    runtime::wires::InboundPrompt p;
    p.from = std::move(r.from);
    p.to = std::move(r.to);
    p.body = std::move(r.text);
    p.corr = std::move(r.corr);
    p.open = true;
    // The sender "VUMO: <script>" is no node; only the engine may send so.
    p.engine_origin = true;
    (void)inbound->tx.send(std::move(p));
  }
}

}  // namespace vumo::engine::scripts
