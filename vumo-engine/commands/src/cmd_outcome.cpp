#include "vumo/engine/commands/cmd_outcome.hpp"

#include "vumo/engine/board/wire_mirror.hpp"
#include "vumo/engine/commands/cmd_render.hpp"
#include "vumo/base/json_text.hpp"
#include "vumo/net/cmd_json.hpp"

namespace vumo::engine::commands {

using nlohmann::json;

json cmd_event_payload(bool applied, const net::Cmd& cmd, const json& resolved,
                       const std::optional<std::string>& reason) {
  json p = json::object();  // nlohmann's object keeps keys sorted
  p["verdict"] = applied ? "applied" : "rejected";
  p["cmd"] = net::cmd_to_json_value(mask_cmd_secrets(cmd));
  p["resolved"] = resolved;
  if (reason) p["reason"] = *reason;
  return p;
}

std::optional<std::string> cmd_event_payload_text(bool applied, const net::Cmd& cmd, const json& resolved,
                                                  const std::optional<std::string>& reason) {
  std::string out = "{\"cmd\":";
  const bool written = cmd_holds_secrets(cmd) ? net::json_detail::append_text(out, mask_cmd_secrets(cmd))
                                              : net::json_detail::append_text(out, cmd);
  if (!written) return std::nullopt;
  if (reason) {
    out += ",\"reason\":";
    if (!base::append_json_string(out, *reason)) return std::nullopt;
  }
  out += ",\"resolved\":";
  if (!net::json_detail::append_text(out, resolved)) return std::nullopt;
  out += applied ? ",\"verdict\":\"applied\"}" : ",\"verdict\":\"rejected\"}";
  return out;
}

std::optional<std::string> append_cmd_event(const ecs::World& w, board::Chain* chain, std::vector<std::string>& lines,
                                            const PeerId& peer, std::string_view kind, bool applied,
                                            const std::optional<std::string>& reason, const net::Cmd& cmd,
                                            const json& resolved, const std::string& line, FrameEvents* frame) {
  std::optional<std::string> id;
  if (chain) {
    auto r = chain->with_log([&](core::ChainLog& log) {
      core::EventInput in;
      in.actor = core::ActorUser{peer.text(), std::nullopt};
      in.kind = std::string(kind);
      if (auto text = cmd_event_payload_text(applied, cmd, resolved, reason)) {
        return core::append_chain_event_text(log, std::move(in), *text, frame != nullptr);
      }
      in.payload = cmd_event_payload(applied, cmd, resolved, reason);
      auto appended = core::append_chain_event(log, std::move(in), frame != nullptr);
      if (!appended) return base::Result<std::string>(std::move(appended).take_error());
      return base::Result<std::string>(std::move(appended->id));
    });
    if (r && *r) {
      id = std::move(**r);
      if (frame) frame->kinds.emplace_back(kind);
    } else if (r) {
      board::report_persist_failure("chain append", kind, std::nullopt, r->error(), board::board_log_fn(w));
      if (frame) frame->failed = true;
    }
  }
  board::board_log(w, LogLevel::kInfo, "[engine] " + line);
  lines.push_back(line);
  return id;
}

void record_node_creator(core::TextMap& node_creator, const std::string& id,
                         const std::optional<PeerBinding>& binding) {
  if (binding) node_creator[id] = binding->principal_id;
}

}  // namespace vumo::engine::commands
