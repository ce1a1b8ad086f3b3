// The bridge between script runs and the ES drive: fire requests and lab
// verdicts queued by runs, the lab subjects published by the drive, and the
// three imports that use them (fire, lab_subject, lab_verdict). Nothing here
// waits on the drive: a request is acted on when the drive next takes it.

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "script_import_support.hpp"
#include "vumo/runtime/scripts/script_runtime.hpp"

namespace vumo::runtime::scripts {

void publish_script_context(ScriptRuntime& rt, ScriptContext context) {
  std::lock_guard lock(rt.context_mu);
  rt.context = std::move(context);
}

ScriptContext script_context_snapshot(ScriptRuntime& rt) {
  std::lock_guard lock(rt.context_mu);
  return rt.context;
}

std::vector<ScriptFireRequest> take_script_fire_requests(ScriptRuntime& rt) { return rt.fire_rx.drain(); }

std::vector<ScriptVerdict> take_script_verdicts(ScriptRuntime& rt) { return rt.verdict_rx.drain(); }

namespace imports {

namespace {

using wasm::Caller;
using wasm::CallResult;

bool granted(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

std::string text_member(const Json& doc, const char* name) {
  if (!doc.is_object()) return "";
  auto it = doc.find(name);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string no_lab_wire(std::string_view lab) {
  return fmt::format(
      "no invoke-wire to lab {}: draw script->Lab to grant the right to judge (the wire is the authority; no wire, "
      "no verdict)",
      lab);
}

}  // namespace

CallResult<Vals> fire(const ScriptHostState& state, Caller& caller, const Vals& args) {
  auto texts = read_texts(caller, args);
  if (!texts) return std::move(texts).take_error();
  auto doc = parse_guest_json((*texts)[0]);
  if (!doc) return reply(caller, failure(fmt::format("bad json: {}", doc.error())));
  const std::string loop_id = text_member(*doc, "loop_id");
  if (loop_id.empty()) return reply(caller, failure("loop_id required"));
  if (!granted(state.grants.loop_ids, loop_id)) {
    return reply(caller, failure(fmt::format("no fire-wire to loop {}: draw caller->Loop to grant the right to fire "
                                             "(the wire is the authority; no wire, no fire)",
                                             loop_id)));
  }
  std::optional<std::string> payload;
  if (auto it = doc->find("payload"); it != doc->end() && it->is_string()) payload = it->get<std::string>();
  if (auto refused = event_refusal(state, "fire")) return reply(caller, *refused);
  // A drive that is gone takes nothing; the script is not told.
  (void)state.fire_tx.send(ScriptFireRequest{state.script_id, loop_id, std::move(payload)});
  return reply(caller, Json{{"ok", true}});
}

CallResult<Vals> lab_subject(const ScriptHostState& state, Caller& caller, const Vals& args) {
  auto texts = read_texts(caller, args);
  if (!texts) return std::move(texts).take_error();
  const std::string& lab = (*texts)[0];
  if (!granted(state.grants.lab_ids, lab)) return reply(caller, failure(no_lab_wire(lab)));
  auto it = state.context_snapshot.find(lab);
  if (it == state.context_snapshot.end()) {
    return reply(caller, failure(fmt::format("lab {}: nothing under glass at spawn — re-run to re-read", lab)));
  }
  return reply(caller, Json{{"ok", true}, {"value", it->second}});
}

CallResult<Vals> lab_verdict(const ScriptHostState& state, Caller& caller, const Vals& args) {
  auto texts = read_texts(caller, args);
  if (!texts) return std::move(texts).take_error();
  auto doc = parse_guest_json((*texts)[0]);
  if (!doc) return reply(caller, failure(fmt::format("bad json: {}", doc.error())));
  const std::string lab = text_member(*doc, "lab_id");
  if (!granted(state.grants.lab_ids, lab)) return reply(caller, failure(no_lab_wire(lab)));
  const std::string subject = text_member(*doc, "subject_item_id");
  if (subject.empty()) {
    return reply(
        caller, failure("subject_item_id is MANDATORY: name what you read (lab_subject) — a judge cannot judge blind"));
  }
  auto approve = doc->find("approve");
  if (approve == doc->end() || !approve->is_boolean()) return reply(caller, failure("approve: bool required"));
  std::optional<float> scalar;
  if (auto it = doc->find("scalar"); it != doc->end() && it->is_number()) {
    // Narrowed to 32 bits: a value beyond float's range becomes infinite, and
    // the drive refuses a verdict whose score is not finite.
    const double wide = it->get<double>();
    scalar = std::abs(wide) > std::numeric_limits<float>::max()
                 ? std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(wide))
                 : static_cast<float>(wide);
  }
  if (auto refused = event_refusal(state, "lab_verdict")) return reply(caller, *refused);
  (void)state.verdict_tx.send(
      ScriptVerdict{state.script_id, lab, text_member(*doc, "note"), subject, scalar, approve->get<bool>()});
  return reply(caller, Json{{"ok", true}});
}

}  // namespace imports

}  // namespace vumo::runtime::scripts
