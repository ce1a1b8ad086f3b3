#pragma once
// What every host import shares: its handler type, the argument reader over
// pointer/length pairs and the two reply documents.

#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/runtime/scripts/script_runtime.hpp"

namespace vumo::runtime::scripts::imports {

using Vals = std::vector<wasm::Val>;
using Json = nlohmann::json;
using Handler = std::function<wasm::CallResult<Vals>(const ScriptHostState&, wasm::Caller&, const Vals&)>;

inline Json failure(std::string text) { return Json{{"error", std::move(text)}, {"ok", false}}; }

// Writes the reply through the guest's alloc; a failure there ends the run.
inline wasm::CallResult<Vals> reply(wasm::Caller& caller, const Json& value) {
  auto packed = write_json_to_guest(caller, value);
  if (!packed) return std::move(packed).take_error();
  return Vals{wasm::Val::i64(*packed)};
}

// The refusal of an emitting import (prompt, fire, verdict) past its event
// cap, or nothing when the event may go.
inline std::optional<Json> event_refusal(const ScriptHostState& state, std::string_view import) {
  const auto verdict = state.records->admit(ScriptRecord::kEvent);
  if (verdict == ScriptRecordBudget::Verdict::kRecord) return std::nullopt;
  return failure(script_event_cap_text(import, verdict, state.record_caps));
}

// Reads the pointer/length pairs of `args` in order; the first failure stops.
inline wasm::CallResult<std::vector<std::string>> read_texts(wasm::Caller& caller, const Vals& args) {
  std::vector<std::string> out;
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    auto text = read_guest_text(caller, args[i].as_i32(), args[i + 1].as_i32());
    if (!text) return std::move(text).take_error();
    out.push_back(std::move(*text));
  }
  return out;
}

// The data and graph imports (script_runtime_data_imports.cpp).
wasm::CallResult<Vals> data_read(const ScriptHostState& state, wasm::Caller& caller, const Vals& args);
wasm::CallResult<Vals> data_write(const ScriptHostState& state, wasm::Caller& caller, const Vals& args);
wasm::CallResult<Vals> graph_create(const ScriptHostState& state, wasm::Caller& caller, const Vals& args);
wasm::CallResult<Vals> graph_put(const ScriptHostState& state, wasm::Caller& caller, const Vals& args);
wasm::CallResult<Vals> graph_relate(const ScriptHostState& state, wasm::Caller& caller, const Vals& args);
wasm::CallResult<Vals> graph_query(const ScriptHostState& state, wasm::Caller& caller, const Vals& args);

// The ES bridge (script_runtime_bridge.cpp).
wasm::CallResult<Vals> fire(const ScriptHostState& state, wasm::Caller& caller, const Vals& args);
wasm::CallResult<Vals> lab_subject(const ScriptHostState& state, wasm::Caller& caller, const Vals& args);
wasm::CallResult<Vals> lab_verdict(const ScriptHostState& state, wasm::Caller& caller, const Vals& args);

// The outside: the model, vault secrets, HTTP (script_runtime_outside_imports.cpp).
wasm::CallResult<Vals> llm(const ScriptHostState& state, wasm::Caller& caller, const Vals& args);
wasm::CallResult<Vals> env_get(const ScriptHostState& state, wasm::Caller& caller, const Vals& args);
wasm::CallResult<Vals> http_fetch(const ScriptHostState& state, wasm::Caller& caller, const Vals& args);

// A text from the guest as JSON under the engine's nesting cap; the failure
// is the parser's own message.
base::Result<Json> parse_guest_json(std::string_view text);

}  // namespace vumo::runtime::scripts::imports
