// The script runtime resource: the engine (with fuel when it can be had), the
// channels back to the world and the run threads.

#include "vumo/runtime/scripts/script_runtime.hpp"

#include "script_run_pool.hpp"
#include "vumo/base/encoding.hpp"

namespace vumo::runtime::scripts {

base::Result<std::unique_ptr<ScriptRuntime>> ScriptRuntime::create(ScriptRuntimeOptions options) {
  ScriptEngineFactory factory = options.engine_factory;
  if (!factory) factory = [](const wasm::EngineConfig& c) { return wasm::Engine::create(c); };
  auto engine = factory(wasm::EngineConfig{true});
  if (!engine) {
    options.log.with_tag("engine").error("script engine with fuel failed: {}; using the default engine without fuel",
                                         engine.error());
    engine = factory(wasm::EngineConfig{false});
    if (!engine) return base::Err("script engine failed: {}", engine.error());
  }

  std::unique_ptr<ScriptRuntime> rt(new ScriptRuntime());
  rt->engine = std::move(*engine);
  rt->limits_ = options.limits;
  rt->model_caller = std::move(options.model_caller);
  std::tie(rt->results_tx, rt->results_rx) = base::make_channel<ScriptRunReport>();
  std::tie(rt->log_tx, rt->log_rx) = base::make_channel<std::string>();
  std::tie(rt->llm_calls_tx, rt->llm_calls_rx) = base::make_channel<LlmCallReport>();
  std::tie(rt->verdict_tx, rt->verdict_rx) = base::make_channel<ScriptVerdict>();
  std::tie(rt->fire_tx, rt->fire_rx) = base::make_channel<ScriptFireRequest>();
  rt->stop_ = std::make_shared<wasm::StopSignal>();
  rt->records_ = std::make_shared<ScriptRecordLedger>(rt->limits_.records.per_minute);
  rt->pool_ = std::make_unique<ScriptRunPool>(rt->limits_.max_runs, rt->limits_.max_waiting);
  return rt;
}

ScriptRuntime::~ScriptRuntime() {
  stop();
  pool_.reset();
}

void ScriptRuntime::stop() {
  if (stop_) stop_->stop();
  if (model_caller) model_caller->stop();
}

base::Result<ScriptRuntime::CompiledModule> ScriptRuntime::compile_cached(std::string_view wasm_bytes) {
  std::string id = base::sha256_hex(wasm_bytes);
  {
    std::lock_guard lk(modules_mu);
    if (auto it = modules.find(id); it != modules.end()) return CompiledModule{std::move(id), it->second};
  }
  // Compiled outside the lock: two callers may both compile the same bytes,
  // and the first to insert wins.
  auto module = engine.compile(wasm_bytes);
  if (!module) return std::move(module).take_error();
  std::lock_guard lk(modules_mu);
  auto [it, inserted] = modules.emplace(id, std::move(*module));
  return CompiledModule{std::move(id), it->second};
}

void ScriptRuntime::spawn(ScriptRunRequest request) {
  auto refuse = [this](const ScriptRunRequest& req, std::string text) {
    ScriptRunReport report;
    report.script_id = req.script_id;
    report.script_name = req.script_name;
    report.corr_id = req.corr_id;
    report.reply_to = req.reply_to;
    report.input_len = req.input.size();
    report.text = std::move(text);
    results_tx.send(std::move(report));
  };
  if (!request.module) return refuse(request, "no wasm module attached");
  ScriptRunEnv env{engine, log_tx, limits_, stop_, records_};
  // The request moves into the task only when the pool takes it.
  auto shared = std::make_shared<ScriptRunRequest>(std::move(request));
  auto results = results_tx;
  const bool taken = pool_->submit(
      [shared, env = std::move(env), results]() mutable { results.send(run_script(std::move(*shared), env)); });
  if (!taken) refuse(*shared, "script runs over capacity");
}

}  // namespace vumo::runtime::scripts
