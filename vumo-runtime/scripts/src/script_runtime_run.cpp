// One script run: a fresh store under the run's bounds, the "vumo" imports,
// the guest's exports, the input through its allocator, and its JSON reply
// judged into a report.

#include <algorithm>
#include <chrono>
#include <climits>

#include "vumo/runtime/scripts/script_runtime.hpp"

namespace vumo::runtime::scripts {
namespace {

using wasm::FuncSig;
using wasm::Val;
using wasm::ValType;

constexpr uint64_t kPageBytes = 65'536;
constexpr uint64_t kMaxPages = 65'536;

struct Outcome {
  bool ok = false;
  std::string text;
  uint64_t fuel_used = 0;
};

Outcome failed(std::string text, uint64_t fuel_used = 0) { return Outcome{false, std::move(text), fuel_used}; }

// The guest's reply judged: ok only for an object whose "ok" is true.
Outcome judge(const nlohmann::json& reply, uint64_t fuel_used) {
  if (reply.is_object()) {
    auto ok = reply.find("ok");
    if (ok != reply.end() && ok->is_boolean() && ok->get<bool>()) {
      auto out = reply.find("output");
      return Outcome{true, out != reply.end() && out->is_string() ? out->get<std::string>() : "", fuel_used};
    }
    auto err = reply.find("error");
    if (err != reply.end() && err->is_string()) return Outcome{false, err->get<std::string>(), fuel_used};
  }
  return Outcome{false, "unknown script error", fuel_used};
}

class Run {
 public:
  Run(const ScriptRunRequest& req, const ScriptRunEnv& env, std::shared_ptr<RunSecrets> secrets,
      std::shared_ptr<ScriptRecordBudget> records)
      : req_(req),
        env_(env),
        secrets_(std::move(secrets)),
        records_(std::move(records)),
        store_(env.engine, limits()) {}

  Outcome perform() {
    Outcome o = steps();
    // However far the run got, a passed deadline is what ended it.
    if (store_.deadline_hit())
      o.text = script_deadline_text(env_.limits.deadline_ms);
    else if (store_.stopped())
      o.text = "script runtime stopped";
    if (store_.deadline_hit() || store_.stopped()) o.ok = false;
    return o;
  }

 private:
  wasm::StoreLimits limits() const {
    wasm::StoreLimits l;
    l.fuel_slice = env_.limits.fuel_slice;
    l.max_memory_pages = static_cast<uint32_t>(std::min(env_.limits.memory_mb * (1024 * 1024 / kPageBytes), kMaxPages));
    l.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(env_.limits.deadline_ms);
    l.deadline_message = script_deadline_text(env_.limits.deadline_ms);
    l.stop = env_.stop;
    return l;
  }

  uint64_t fuel_used() const {
    const uint64_t left = store_.fuel_remaining();
    return left > req_.fuel ? 0 : req_.fuel - left;
  }

  // The buffer alloc gives for `n` bytes, checked against the memory.
  base::Result<int32_t> alloc_buffer(const wasm::Func& alloc, const wasm::Memory& memory, int32_t n) {
    auto at = alloc.call({Val::i32(n)});
    if (!at) return base::Err("guest alloc failed: {}", at.error().message);
    const int32_t ptr = (*at)[0].as_i32();
    if (ptr < 0 || static_cast<uint64_t>(ptr) + static_cast<uint64_t>(n) > memory.size()) {
      return base::Err("guest memory write failed: out of bounds memory access");
    }
    return ptr;
  }

  Outcome steps() {
    if (auto r = store_.set_fuel(req_.fuel); !r) return failed(fmt::format("set_fuel failed: {}", r.error()));
    if (auto r = store_.set_fuel_slice(env_.limits.fuel_slice); !r) {
      return failed(fmt::format("fuel slice failed: {}", r.error()));
    }
    auto state = std::make_shared<ScriptHostState>();
    state->script_id = req_.script_id;
    state->script_name = req_.script_name;
    state->corr_id = req_.corr_id;
    state->grants = req_.grants;
    state->model = req_.model;
    state->log_tx = env_.log_tx;
    state->model_caller = req_.model_caller;
    state->context_snapshot = req_.context_snapshot;
    state->store = req_.store;
    state->data_write_tx = req_.data_write_tx;
    state->secret_audit_tx = req_.secret_audit_tx;
    state->fetch_policy = req_.fetch_policy;
    state->secrets = secrets_;
    state->records = records_;
    state->record_caps = env_.limits.records;
    state->inbound_tx = req_.inbound_tx;
    state->llm_calls_tx = req_.llm_calls_tx;
    state->verdict_tx = req_.verdict_tx;
    state->fire_tx = req_.fire_tx;
    state->stop = env_.stop;
    wasm::Linker linker;
    if (auto r = link_host_imports(linker, state); !r)
      return failed(fmt::format("host fn install failed: {}", r.error()));
    if (auto r = store_.instantiate(*req_.module, linker); !r) {
      return failed(fmt::format("instantiate failed: {}", r.error()));
    }

    const wasm::Exports exports = store_.exports();
    auto memory = exports.memory("memory");
    if (!memory) return failed("guest exports no 'memory'", fuel_used());
    auto alloc = exports.func("alloc", FuncSig{{ValType::I32}, {ValType::I32}});
    if (!alloc) return failed(fmt::format("guest exports no 'alloc': {}", alloc.error().message), fuel_used());
    auto run = exports.func("run", FuncSig{{ValType::I32, ValType::I32, ValType::I32, ValType::I32}, {ValType::I64}});
    if (!run) return failed(fmt::format("guest exports no 'run': {}", run.error().message), fuel_used());

    auto first = alloc_buffer(*alloc, *memory, 0);
    if (!first) return failed(first.error(), fuel_used());
    if (req_.input.size() > static_cast<size_t>(INT32_MAX)) {
      return failed("guest memory write failed: out of bounds memory access", fuel_used());
    }
    const auto n = static_cast<int32_t>(req_.input.size());
    auto input = alloc_buffer(*alloc, *memory, n);
    if (!input) return failed(input.error(), fuel_used());
    if (auto w = memory->write(static_cast<uint64_t>(*input), req_.input); !w) {
      return failed(fmt::format("guest memory write failed: {}", w.error()), fuel_used());
    }

    auto result = run->call({Val::i32(*first), Val::i32(0), Val::i32(*input), Val::i32(n)});
    if (!result) return failed(describe_run_error(result.error(), req_.fuel), fuel_used());
    const auto packed = static_cast<uint64_t>((*result)[0].as_i64());
    const uint64_t ptr = packed >> 32;
    const uint64_t len = packed & 0xffff'ffffu;
    auto bytes = memory->read(ptr, len);
    if (!bytes) return failed("guest result out of bounds", fuel_used());
    nlohmann::json reply;
    try {
      reply = nlohmann::json::parse(*bytes);
    } catch (const nlohmann::json::exception& e) {
      return failed(fmt::format("guest result is not JSON: {}", e.what()), fuel_used());
    }
    return judge(reply, fuel_used());
  }

  const ScriptRunRequest& req_;
  const ScriptRunEnv& env_;
  std::shared_ptr<RunSecrets> secrets_;
  std::shared_ptr<ScriptRecordBudget> records_;
  wasm::Store store_;
};

}  // namespace

std::string script_deadline_text(uint64_t deadline_ms) {
  return fmt::format("script deadline exceeded ({} ms)", deadline_ms);
}

std::string describe_run_error(const wasm::Trap& trap, uint64_t budget) {
  const std::string exhausted = fmt::format("fuel exhausted (budget {})", budget);
  if (trap.kind == wasm::TrapKind::OutOfFuel) return exhausted;
  if (trap.message.find(wasm::kOutOfFuelMessage) != std::string::npos) return exhausted;
  return "script trapped: " + trap.message;
}

ScriptRunReport run_script(ScriptRunRequest request, const ScriptRunEnv& env) {
  ScriptRunReport report;
  report.script_id = request.script_id;
  report.script_name = request.script_name;
  report.corr_id = request.corr_id;
  report.reply_to = request.reply_to;
  report.input_len = request.input.size();
  // Secrets the run read never leave it in its output or error text.
  auto secrets = std::make_shared<RunSecrets>();
  auto records = std::make_shared<ScriptRecordBudget>(request.script_id, env.limits.records.per_run, env.records);
  Outcome o;
  if (!request.module) {
    o = failed("no wasm module attached");
  } else {
    // The interpreter allocates guest memory and stacks with the standard
    // library; running short of memory ends this run, not the process.
    try {
      Run run(request, env, secrets, records);
      o = run.perform();
    } catch (const std::exception& e) {
      o = failed(fmt::format("script host failed: {}", e.what()));
    }
  }
  report.ok = o.ok;
  report.text = secrets->redact(std::move(o.text));
  report.fuel_used = o.fuel_used;
  report.unrecorded = records->unrecorded();
  return report;
}

}  // namespace vumo::runtime::scripts
