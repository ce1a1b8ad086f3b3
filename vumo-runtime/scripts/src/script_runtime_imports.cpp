// The host imports of module "vumo": the argument reader and reply writer
// every import shares, their table, and the imports that need nothing of the
// engine (log, sleep, new_id, prompt_send). The data and graph imports live
// in script_runtime_data_imports.cpp, the bridge in script_runtime_bridge.cpp,
// and the model, secret and HTTP imports in
// script_runtime_outside_imports.cpp.

#include <algorithm>
#include <chrono>

#include "vumo/base/utf8.hpp"
#include "vumo/core/ulid.hpp"
#include "script_import_support.hpp"
#include "vumo/runtime/scripts/script_runtime.hpp"

namespace vumo::runtime::scripts {
namespace {

using namespace imports;
using wasm::Caller;
using wasm::CallResult;
using wasm::FuncSig;
using wasm::Trap;
using wasm::Val;
using wasm::ValType;

constexpr int64_t kMaxSleepMs = 30'000;

CallResult<Vals> new_id(const ScriptHostState&, Caller& caller, const Vals&) {
  return reply(caller, Json{{"id", core::new_ulid()}, {"ok", true}});
}

CallResult<Vals> log_line(const ScriptHostState& state, Caller& caller, const Vals& args) {
  auto text = read_guest_text(caller, args[0].as_i32(), args[1].as_i32());
  if (!text) return std::move(text).take_error();
  ScriptLogBudget& budget = *state.log_budget;
  if (budget.truncated) {
    state.records->count_unrecorded(ScriptRecord::kLogBytes);
    return Vals{};
  }
  // Redacted whole before the cut, so no secret survives in a cut-off piece.
  std::string line = escape_guest_text(state.secrets->redact(std::move(*text)), kScriptLogLineBytes);
  if (state.records->admit(ScriptRecord::kLogBytes, line.size()) != ScriptRecordBudget::Verdict::kRecord) {
    budget.truncated = true;
    state.log_tx.send(fmt::format("[script {}] log truncated", state.script_name));
    return Vals{};
  }
  state.log_tx.send(fmt::format("[script {}] {}", state.script_name, line));
  return Vals{};
}

CallResult<Vals> sleep_ms(const ScriptHostState&, Caller& caller, const Vals& args) {
  const int64_t ms = std::clamp<int64_t>(args[0].as_i64(), 0, kMaxSleepMs);
  auto waited = caller.wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
  if (!waited) return std::move(waited).take_error();
  return Vals{};
}

CallResult<Vals> prompt_send(const ScriptHostState& state, Caller& caller, const Vals& args) {
  auto texts = read_texts(caller, args);
  if (!texts) return std::move(texts).take_error();
  std::string& target = (*texts)[0];
  std::string& text = (*texts)[1];
  const auto& granted = state.grants.prompt_targets;
  if (std::find(granted.begin(), granted.end(), target) == granted.end()) {
    return reply(caller, failure(fmt::format("no Comms wire to {}", target)));
  }
  if (!state.inbound_tx) return reply(caller, failure("prompt channel unavailable"));
  if (auto refused = event_refusal(state, "prompt_send")) return reply(caller, *refused);
  wires::InboundPrompt prompt;
  prompt.from = state.script_name;
  prompt.to = std::move(target);
  prompt.body = std::move(text);
  prompt.corr = state.corr_id;
  if (!state.inbound_tx->send(std::move(prompt))) return reply(caller, failure("prompt channel closed"));
  return reply(caller, Json{{"ok", true}});
}

struct ImportSpec {
  const char* name;
  FuncSig sig;
  Handler handler;
};

// The sixteen imports in registration order.
std::vector<ImportSpec> import_specs() {
  const FuncSig pair{{ValType::I32, ValType::I32}, {ValType::I64}};
  const FuncSig two_pairs{{ValType::I32, ValType::I32, ValType::I32, ValType::I32}, {ValType::I64}};
  return {
      {"data_read", pair, imports::data_read},
      {"data_write", two_pairs, imports::data_write},
      {"graph_create", two_pairs, imports::graph_create},
      {"graph_put", pair, imports::graph_put},
      {"graph_relate", pair, imports::graph_relate},
      {"graph_query", pair, imports::graph_query},
      {"new_id", FuncSig{{}, {ValType::I64}}, new_id},
      {"prompt_send", two_pairs, prompt_send},
      {"log", FuncSig{{ValType::I32, ValType::I32}, {}}, log_line},
      {"sleep", FuncSig{{ValType::I64}, {}}, sleep_ms},
      {"llm", pair, imports::llm},
      {"env_get", pair, imports::env_get},
      {"http_fetch", pair, imports::http_fetch},
      {"lab_subject", pair, imports::lab_subject},
      {"fire", pair, imports::fire},
      {"lab_verdict", pair, imports::lab_verdict},
  };
}

}  // namespace

std::string escape_guest_text(std::string_view text, size_t max_bytes) {
  std::string out;
  out.reserve(std::min(text.size(), max_bytes));
  size_t i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      // The escape debug_quoted gives the byte, without its quotes.
      const std::string quoted = base::debug_quoted(std::string_view(&c, 1));
      if (out.size() + quoted.size() - 2 > max_bytes) break;
      out.append(quoted, 1, quoted.size() - 2);
    } else {
      if (out.size() + 1 > max_bytes) break;
      out.push_back(c);
    }
  }
  // A cut inside a character drops its leading bytes too; they were copied
  // one for one.
  if (i < text.size()) {
    while (i > 0 && !out.empty() && (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) {
      --i;
      out.pop_back();
    }
  }
  return out;
}

CallResult<std::string> read_guest_text(Caller& caller, int32_t ptr, int32_t len) {
  auto memory = caller.exports().memory("memory");
  if (!memory) return Trap{wasm::TrapKind::Trap, "guest does not export memory"};
  const uint64_t offset = ptr < 0 ? 0 : static_cast<uint64_t>(ptr);
  const uint64_t size = len < 0 ? 0 : static_cast<uint64_t>(len);
  auto bytes = memory->read(offset, size);
  if (!bytes) return Trap{wasm::TrapKind::Trap, bytes.error()};
  return base::utf8_lossy(*bytes);
}

CallResult<int64_t> write_json_to_guest(Caller& caller, const Json& value) {
  std::string text;
  try {
    // A reply may quote what the guest sent (a parser's message cuts a
    // character in half); a bad byte is written as U+FFFD rather than ending
    // the run.
    text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception& e) {
    return Trap{wasm::TrapKind::Trap, e.what()};
  }
  if (text.size() > static_cast<size_t>(INT32_MAX)) return Trap{wasm::TrapKind::Trap, "reply too large for the guest"};
  auto alloc = caller.exports().func("alloc", FuncSig{{ValType::I32}, {ValType::I32}});
  if (!alloc) {
    if (alloc.error().kind == wasm::ExportError::Kind::Missing) {
      return Trap{wasm::TrapKind::Trap, "guest does not export alloc"};
    }
    return Trap{wasm::TrapKind::Trap, alloc.error().message};
  }
  const auto len = static_cast<int32_t>(text.size());
  auto at = alloc->call({Val::i32(len)});
  if (!at) return std::move(at).take_error();
  auto memory = caller.exports().memory("memory");
  if (!memory) return Trap{wasm::TrapKind::Trap, "guest does not export memory"};
  const int32_t addr = (*at)[0].as_i32();
  if (addr < 0) return Trap{wasm::TrapKind::Trap, "out of bounds memory access"};
  if (auto w = memory->write(static_cast<uint64_t>(addr), text); !w) return Trap{wasm::TrapKind::Trap, w.error()};
  const uint64_t packed = (static_cast<uint64_t>(static_cast<uint32_t>(addr)) << 32) | static_cast<uint32_t>(len);
  return static_cast<int64_t>(packed);
}

base::Result<void> link_host_imports(wasm::Linker& linker, std::shared_ptr<const ScriptHostState> state) {
  for (auto& spec : import_specs()) {
    auto handler = spec.handler;
    auto fn = [state, handler](Caller& caller, const Vals& args) { return handler(*state, caller, args); };
    VUMO_TRY(linker.define("vumo", spec.name, spec.sig, std::move(fn)));
  }
  return base::Ok();
}

}  // namespace vumo::runtime::scripts
