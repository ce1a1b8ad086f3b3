// The public classes over either engine: argument and export checks, fuel
// slices, trap kinds and memory views are the same for both, so they live
// here once; the engines supply instances, memories and calls.

#include "vumo/wasm/runtime.hpp"

#include <algorithm>
#include <cstdint>
#include <thread>

#include "fuel_meter.hpp"
#include "store_impl.hpp"

namespace vumo::wasm {

namespace {

std::string_view type_name(ValType t) {
  switch (t) {
    case ValType::I32:
      return "i32";
    case ValType::I64:
      return "i64";
    case ValType::F32:
      return "f32";
    case ValType::F64:
      return "f64";
  }
  return "?";
}

}  // namespace

namespace detail {

base::Result<std::vector<const Linker::Entry*>> link_imports(const ModuleImpl& module, const Linker& linker) {
  std::vector<const Linker::Entry*> out;
  for (const auto& import : module.imports) {
    if (import.module == kMeterModule) {
      const bool ours = import.func ? module.metered && import.name == kMeterRefill : import.name == kMemoryImport;
      if (!ours) return base::Err("unknown import: {}.{}", import.module, import.name);
      out.push_back(nullptr);
      continue;
    }
    const Linker::Entry* entry = linker.find(import.module, import.name);
    if (!entry || !import.func) return base::Err("unknown import: {}.{}", import.module, import.name);
    if (!import.sig || !(*import.sig == entry->sig)) {
      return base::Err("import {}.{} has type {}, the host's is {}", import.module, import.name, import.type_text,
                       describe_sig(entry->sig));
    }
    out.push_back(entry);
  }
  return out;
}

CallResult<std::vector<Val>> StoreImpl::call(void* func, const FuncSig& sig, const std::vector<Val>& args) {
  if (args.size() != sig.params.size()) return Trap{TrapKind::Trap, "wrong number of arguments"};
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].type != sig.params[i]) return Trap{TrapKind::Trap, "argument of the wrong type"};
  }
  if (out_of_fuel || deadline_hit || stopped) return classify(std::string(kOutOfFuelMessage));
  if (depth >= kMaxCallDepth) return Trap{TrapKind::Trap, "host and guest calls nest too deeply"};
  ++depth;
  auto out = call_guest(func, sig, args);
  --depth;
  return out;
}

CallResult<std::vector<Val>> StoreImpl::call_host(const Linker::Entry& entry, const std::vector<Val>& args) {
  Caller caller;
  caller.exports_.store_ = this;
  caller.exports_.instance_ = instance_handle();
  if (!entry.fn) return Trap{TrapKind::Trap, "host function missing"};
  auto r = entry.fn(caller, args);
  if (!r) {
    mark(r.error().kind);
    return r;
  }
  if (r->size() != entry.sig.results.size()) {
    return Trap{TrapKind::Trap, "host function returned the wrong number of values"};
  }
  for (size_t i = 0; i < r->size(); ++i) (*r)[i].type = entry.sig.results[i];
  return r;
}

CallResult<uint64_t> StoreImpl::refill(uint64_t current, uint64_t need) {
  if (limits.stop && limits.stop->stopped()) {
    stopped = true;
    return Trap{TrapKind::Stopped, "the run was stopped"};
  }
  if (limits.deadline && std::chrono::steady_clock::now() >= *limits.deadline) {
    deadline_hit = true;
    return Trap{TrapKind::Deadline, limits.deadline_message};
  }
  const uint64_t total = bank + current;
  if (total < need) {
    out_of_fuel = true;
    bank = 0;
    return Trap{TrapKind::OutOfFuel, std::string(kOutOfFuelMessage)};
  }
  // The guest's counter must stay a non-negative i64 (see the fuel rewrite).
  const uint64_t most = std::min<uint64_t>(total, INT64_MAX);
  const uint64_t slice = limits.fuel_slice == 0 ? most : std::min(most, std::max(limits.fuel_slice, need));
  bank = total - slice;
  return slice;
}

Trap StoreImpl::classify(std::string message) const {
  if (out_of_fuel) return Trap{TrapKind::OutOfFuel, std::move(message)};
  if (deadline_hit) return Trap{TrapKind::Deadline, limits.deadline_message};
  if (stopped) return Trap{TrapKind::Stopped, std::move(message)};
  return Trap{TrapKind::Trap, std::move(message)};
}

void StoreImpl::mark(TrapKind kind) {
  if (kind == TrapKind::OutOfFuel) out_of_fuel = true;
  if (kind == TrapKind::Deadline) deadline_hit = true;
  if (kind == TrapKind::Stopped) stopped = true;
}

const ExportInfo* StoreImpl::find_export(std::string_view name) const {
  if (!module || !instance_handle()) return nullptr;
  for (const auto& e : module->exports) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

}  // namespace detail

bool operator==(const FuncSig& a, const FuncSig& b) { return a.params == b.params && a.results == b.results; }

std::string describe_sig(const FuncSig& sig) {
  auto list = [](const std::vector<ValType>& ts) {
    std::string s = "(";
    for (size_t i = 0; i < ts.size(); ++i) {
      if (i) s += ", ";
      s += type_name(ts[i]);
    }
    return s + ")";
  };
  std::string results = sig.results.size() == 1 ? std::string(type_name(sig.results[0])) : list(sig.results);
  return list(sig.params) + " -> " + results;
}

void StopSignal::stop() {
  {
    std::lock_guard lk(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
}

bool StopSignal::stopped() const {
  std::lock_guard lk(mu_);
  return stopped_;
}

bool StopSignal::wait_until(std::chrono::steady_clock::time_point when) const {
  std::unique_lock lk(mu_);
  return cv_.wait_until(lk, when, [this] { return stopped_; });
}

std::vector<std::string> Module::imports() const {
  std::vector<std::string> out;
  if (!impl_) return out;
  for (const auto& i : impl_->imports) {
    if (i.module == kMeterModule) continue;
    out.push_back(i.module + "." + i.name);
  }
  return out;
}

base::Result<Engine> Engine::create(const EngineConfig& config) {
  EngineConfig resolved = config;
  if (resolved.kind == EngineKind::Default) resolved.kind = v8_available() ? EngineKind::V8 : EngineKind::Interpreter;
  if (resolved.kind == EngineKind::V8) {
    if (auto r = detail::v8_start(); !r) return std::move(r).take_error();
  }
  Engine e;
  e.impl_ = std::make_shared<detail::EngineImpl>(detail::EngineImpl{resolved});
  return e;
}

bool Engine::consumes_fuel() const { return impl_ && impl_->config.consume_fuel; }

EngineKind Engine::kind() const { return impl_ ? impl_->config.kind : EngineKind::Interpreter; }

uint64_t Memory::size() const { return store_ && mem_ ? store_->memory_bytes(mem_).second : 0; }

base::Result<std::string> Memory::read(uint64_t offset, uint64_t len) const {
  const auto [data, size] = store_ && mem_ ? store_->memory_bytes(mem_) : std::pair<uint8_t*, uint64_t>{nullptr, 0};
  if (offset > size || len > size - offset) return base::Err("out of bounds memory access");
  if (len == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(data + offset), len);
}

base::Result<void> Memory::write(uint64_t offset, std::string_view bytes) {
  const auto [data, size] = store_ && mem_ ? store_->memory_bytes(mem_) : std::pair<uint8_t*, uint64_t>{nullptr, 0};
  if (offset > size || bytes.size() > size - offset) return base::Err("out of bounds memory access");
  if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), data + offset);
  return base::Ok();
}

CallResult<std::vector<Val>> Func::call(const std::vector<Val>& args) const {
  if (!store_ || !func_) return Trap{TrapKind::Trap, "no function"};
  return store_->call(func_, sig_, args);
}

base::Result<Memory, ExportError> Exports::memory(std::string_view name) const {
  const detail::ExportInfo* info = store_ ? store_->find_export(name) : nullptr;
  void* handle = info && info->kind == detail::ExportInfo::Kind::Memory ? store_->memory_handle(info->name) : nullptr;
  if (!handle) return ExportError{ExportError::Kind::Missing, fmt::format("no memory export '{}'", name)};
  Memory m;
  m.store_ = store_;
  m.mem_ = handle;
  return m;
}

base::Result<Func, ExportError> Exports::func(std::string_view name, const FuncSig& sig) const {
  const detail::ExportInfo* info = store_ ? store_->find_export(name) : nullptr;
  if (!info || info->kind != detail::ExportInfo::Kind::Func) {
    return ExportError{ExportError::Kind::Missing, fmt::format("no function export '{}'", name)};
  }
  if (!info->sig || !(*info->sig == sig)) {
    return ExportError{ExportError::Kind::TypeMismatch,
                       fmt::format("type mismatch: expected {}, found {}", describe_sig(sig), info->type_text)};
  }
  void* handle = store_->func_handle(info->name);
  if (!handle) return ExportError{ExportError::Kind::Missing, fmt::format("no function export '{}'", name)};
  Func f;
  f.store_ = store_;
  f.func_ = handle;
  f.sig_ = sig;
  return f;
}

CallResult<void> Caller::wait_until(std::chrono::steady_clock::time_point when) {
  detail::StoreImpl* s = exports_.store_;
  const auto& limits = s->limits;
  const bool cut = limits.deadline && *limits.deadline < when;
  const auto until = cut ? *limits.deadline : when;
  const bool stopped = limits.stop ? limits.stop->wait_until(until) : (std::this_thread::sleep_until(until), false);
  if (stopped) {
    s->stopped = true;
    return Trap{TrapKind::Stopped, "the run was stopped"};
  }
  if (cut) return deadline_trap();
  return CallResult<void>();
}

Trap Caller::deadline_trap() {
  exports_.store_->deadline_hit = true;
  return Trap{TrapKind::Deadline, exports_.store_->limits.deadline_message};
}

base::Result<void> Linker::define(std::string module, std::string name, FuncSig sig, HostFn fn) {
  if (find(module, name)) return base::Err("{}.{} is already defined", module, name);
  entries_.push_back(Entry{std::move(module), std::move(name), std::move(sig), std::move(fn)});
  return base::Ok();
}

const Linker::Entry* Linker::find(std::string_view module, std::string_view name) const {
  for (const auto& e : entries_) {
    if (e.module == module && e.name == name) return &e;
  }
  return nullptr;
}

Store::Store(const Engine& engine, StoreLimits limits)
    : impl_(engine.kind() == EngineKind::V8 ? detail::v8_store(engine.impl_, std::move(limits))
                                            : detail::interpreter_store(engine.impl_, std::move(limits))) {}

Store::~Store() = default;

base::Result<void> Store::set_fuel(uint64_t fuel) {
  if (!impl_->engine || !impl_->engine->config.consume_fuel) return base::Err("fuel is not enabled in this engine");
  impl_->bank = fuel;
  return base::Ok();
}

base::Result<void> Store::set_fuel_slice(uint64_t slice) {
  if (!impl_->engine || !impl_->engine->config.consume_fuel) return base::Err("fuel is not enabled in this engine");
  impl_->limits.fuel_slice = slice;
  return base::Ok();
}

uint64_t Store::fuel_remaining() const {
  if (impl_->out_of_fuel) return 0;
  return impl_->bank + impl_->guest_fuel();
}

bool Store::deadline_hit() const { return impl_->deadline_hit; }
bool Store::stopped() const { return impl_->stopped; }

base::Result<void> Store::instantiate(const Module& module, const Linker& linker) {
  if (!module.impl_) return base::Err("no module");
  if (impl_->instance_handle()) return base::Err("the store already holds an instance");
  return impl_->instantiate(module.impl_, linker);
}

Exports Store::exports() const {
  Exports e;
  e.store_ = impl_.get();
  e.instance_ = impl_->instance_handle();
  return e;
}

}  // namespace vumo::wasm
