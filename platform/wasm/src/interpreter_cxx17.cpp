// The runtime over wabt's interpreter: modules are decoded and validated by
// wabt's own reader, stores hold one instance each, and guest calls go through
// Func::Call so that the interpreter's threads stay wabt's business.

#include <algorithm>
#include <thread>
#include <utility>

#include "fuel_meter.hpp"
#include "vumo/wasm/runtime.hpp"
#include "wabt/binary-reader.h"
#include "wabt/interp/binary-reader-interp.h"
#include "wabt/interp/interp.h"

namespace vumo::wasm {

namespace wi = wabt::interp;

namespace {

// Guests call the host, which calls the guest's allocator, which may call the
// host again: each level costs native stack, so the nesting is capped.
constexpr int kMaxCallDepth = 16;

wi::ValueType to_wabt(ValType t) {
  switch (t) {
    case ValType::I32: return wabt::Type::I32;
    case ValType::I64: return wabt::Type::I64;
    case ValType::F32: return wabt::Type::F32;
    case ValType::F64: return wabt::Type::F64;
  }
  return wabt::Type::I32;
}

std::optional<ValType> from_wabt(wi::ValueType t) {
  switch (t) {
    case wabt::Type::I32: return ValType::I32;
    case wabt::Type::I64: return ValType::I64;
    case wabt::Type::F32: return ValType::F32;
    case wabt::Type::F64: return ValType::F64;
    default: return std::nullopt;
  }
}

std::string_view type_name(ValType t) {
  switch (t) {
    case ValType::I32: return "i32";
    case ValType::I64: return "i64";
    case ValType::F32: return "f32";
    case ValType::F64: return "f64";
  }
  return "?";
}

wi::ValueTypes to_wabt(const std::vector<ValType>& ts) {
  wi::ValueTypes out;
  for (ValType t : ts) out.push_back(to_wabt(t));
  return out;
}

wi::Value to_value(const Val& v) {
  switch (v.type) {
    case ValType::I32: return wi::Value::Make(static_cast<wi::u32>(v.bits));
    case ValType::I64: return wi::Value::Make(static_cast<wi::u64>(v.bits));
    case ValType::F32: {
      wi::Value out = wi::Value::Make(static_cast<wi::u32>(v.bits));
      return out;
    }
    case ValType::F64: return wi::Value::Make(static_cast<wi::u64>(v.bits));
  }
  return wi::Value::Make(static_cast<wi::u32>(0));
}

Val from_value(ValType t, const wi::Value& v) {
  switch (t) {
    case ValType::I32:
    case ValType::F32: return Val{t, v.Get<wi::u32>()};
    case ValType::I64:
    case ValType::F64: return Val{t, v.Get<wi::u64>()};
  }
  return Val{};
}

// The signature of a wabt function type, when every value is a number.
std::optional<FuncSig> sig_of(const wi::FuncType& ft) {
  FuncSig sig;
  for (auto t : ft.params) {
    auto v = from_wabt(t);
    if (!v) return std::nullopt;
    sig.params.push_back(*v);
  }
  for (auto t : ft.results) {
    auto v = from_wabt(t);
    if (!v) return std::nullopt;
    sig.results.push_back(*v);
  }
  return sig;
}

std::string describe_wabt_type(const wi::FuncType& ft) {
  if (auto sig = sig_of(ft)) return describe_sig(*sig);
  return "(a function with reference values)";
}

wabt::Features engine_features() { return wabt::Features(); }

base::Result<wi::ModuleDesc> read_desc(std::string_view bytes) {
  wabt::Errors errors;
  wi::ModuleDesc desc;
  wabt::ReadBinaryOptions options(engine_features(), nullptr, false, true, false);
  if (wabt::Failed(wi::ReadBinaryInterp("module", bytes.data(), bytes.size(), options, &errors, &desc))) {
    return base::Err(errors.empty() ? std::string("the module does not decode") : errors.front().message);
  }
  return desc;
}

}  // namespace

namespace detail {

struct EngineImpl {
  EngineConfig config;
};

struct ModuleImpl {
  wi::ModuleDesc desc;
  bool metered = false;
  uint32_t fuel_global = 0;
};

struct StoreImpl {
  explicit StoreImpl(std::shared_ptr<const EngineImpl> e, StoreLimits l)
      : engine(std::move(e)), limits(std::move(l)), store(engine_features()) {}

  std::shared_ptr<const EngineImpl> engine;
  StoreLimits limits;
  wi::Store store;
  std::vector<wi::HostFunc::Ptr> host_funcs;
  wi::Instance::Ptr instance;
  bool metered = false;
  uint32_t fuel_global = 0;

  uint64_t bank = 0;  // fuel not yet handed to the guest
  bool fuel_set = false;
  bool out_of_fuel = false;
  bool deadline_hit = false;
  bool stopped = false;
  int depth = 0;

  // The fuel global's value; 0 before the instance exists.
  uint64_t guest_fuel() const {
    if (!instance || !metered) return 0;
    auto global = const_cast<wi::Store&>(store).UnsafeGet<wi::Global>(instance->globals()[fuel_global]);
    return global->Get().Get<wi::u64>();
  }

  // A slice boundary: the deadline and the stop are looked at here.
  CallResult<uint64_t> refill(uint64_t current, uint64_t need) {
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
    const uint64_t slice = limits.fuel_slice == 0 ? total : std::min(total, std::max(limits.fuel_slice, need));
    bank = total - slice;
    return slice;
  }

  // The kind of a failed guest call: the flags outlive the trap's unwinding
  // through host functions, which may have rewritten its message.
  Trap classify(std::string message) const {
    if (out_of_fuel) return Trap{TrapKind::OutOfFuel, std::move(message)};
    if (deadline_hit) return Trap{TrapKind::Deadline, limits.deadline_message};
    if (stopped) return Trap{TrapKind::Stopped, std::move(message)};
    return Trap{TrapKind::Trap, std::move(message)};
  }

  void mark(TrapKind kind) {
    if (kind == TrapKind::OutOfFuel) out_of_fuel = true;
    if (kind == TrapKind::Deadline) deadline_hit = true;
    if (kind == TrapKind::Stopped) stopped = true;
  }

  wi::HostFunc::Ptr make_host(FuncSig sig, HostFn fn) {
    wi::FuncType type(to_wabt(sig.params), to_wabt(sig.results));
    auto cb = [this, sig = std::move(sig), fn = std::move(fn)](wi::Thread& thread, const wi::Values& params,
                                                                wi::Values& results,
                                                                wi::Trap::Ptr* out_trap) -> wabt::Result {
      Caller caller;
      caller.exports_.store_ = this;
      caller.exports_.instance_ = thread.GetCallerInstance();
      if (!caller.exports_.instance_) caller.exports_.instance_ = instance.get();
      std::vector<Val> args;
      args.reserve(params.size());
      for (size_t i = 0; i < params.size() && i < sig.params.size(); ++i) {
        args.push_back(from_value(sig.params[i], params[i]));
      }
      auto r = fn(caller, args);
      if (!r) {
        mark(r.error().kind);
        *out_trap = wi::Trap::New(store, r.error().message);
        return wabt::Result::Error;
      }
      const auto& out = *r;
      if (out.size() != sig.results.size()) {
        *out_trap = wi::Trap::New(store, "host function returned the wrong number of values");
        return wabt::Result::Error;
      }
      results.resize(out.size());
      for (size_t i = 0; i < out.size(); ++i) results[i] = to_value(Val{sig.results[i], out[i].bits});
      return wabt::Result::Ok;
    };
    return wi::HostFunc::New(store, std::move(type), std::move(cb));
  }

  wi::HostFunc::Ptr make_refill() {
    FuncSig sig{{ValType::I64, ValType::I64}, {ValType::I64}};
    return make_host(sig, [this](Caller&, const std::vector<Val>& a) -> CallResult<std::vector<Val>> {
      auto r = refill(a[0].bits, a[1].bits);
      if (!r) return std::move(r).take_error();
      return std::vector<Val>{Val{ValType::I64, *r}};
    });
  }

  CallResult<std::vector<Val>> call(wi::Func* func, const FuncSig& sig, const std::vector<Val>& args) {
    if (args.size() != sig.params.size()) return Trap{TrapKind::Trap, "wrong number of arguments"};
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i].type != sig.params[i]) return Trap{TrapKind::Trap, "argument of the wrong type"};
    }
    if (out_of_fuel || deadline_hit || stopped) return classify(std::string(kOutOfFuelMessage));
    if (depth >= kMaxCallDepth) return Trap{TrapKind::Trap, "host and guest calls nest too deeply"};
    wi::Values params;
    for (const Val& v : args) params.push_back(to_value(v));
    wi::Values results;
    wi::Trap::Ptr trap;
    ++depth;
    const auto r = func->Call(store, params, results, &trap);
    --depth;
    if (wabt::Failed(r)) return classify(trap ? trap->message() : std::string("the call failed"));
    std::vector<Val> out;
    for (size_t i = 0; i < results.size() && i < sig.results.size(); ++i) {
      out.push_back(from_value(sig.results[i], results[i]));
    }
    return out;
  }
};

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
  for (const auto& i : impl_->desc.imports) {
    if (i.type.module == kMeterModule) continue;
    out.push_back(i.type.module + "." + i.type.name);
  }
  return out;
}

base::Result<Engine> Engine::create(const EngineConfig& config) {
  Engine e;
  e.impl_ = std::make_shared<detail::EngineImpl>(detail::EngineImpl{config});
  return e;
}

bool Engine::consumes_fuel() const { return impl_ && impl_->config.consume_fuel; }

base::Result<Module> Engine::compile(std::string_view wasm_bytes) const {
  auto plain = read_desc(wasm_bytes);
  if (!plain) return std::move(plain).take_error();
  auto impl = std::make_shared<detail::ModuleImpl>();
  if (consumes_fuel()) {
    auto metered = meter_fuel(wasm_bytes);
    if (!metered) return std::move(metered).take_error();
    auto desc = read_desc(metered->wasm);
    if (!desc) return base::Err("the metered module does not decode: {}", desc.error());
    impl->desc = std::move(*desc);
    impl->metered = true;
    impl->fuel_global = metered->fuel_global;
  } else {
    impl->desc = std::move(*plain);
  }
  Module m;
  m.impl_ = std::move(impl);
  return m;
}

uint64_t Memory::size() const { return mem_ ? mem_->ByteSize() : 0; }

base::Result<std::string> Memory::read(uint64_t offset, uint64_t len) const {
  const uint64_t size = this->size();
  if (offset > size || len > size - offset) return base::Err("out of bounds memory access");
  if (len == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(mem_->UnsafeData() + offset), len);
}

base::Result<void> Memory::write(uint64_t offset, std::string_view bytes) {
  const uint64_t size = this->size();
  if (offset > size || bytes.size() > size - offset) return base::Err("out of bounds memory access");
  if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), mem_->UnsafeData() + offset);
  return base::Ok();
}

CallResult<std::vector<Val>> Func::call(const std::vector<Val>& args) const {
  if (!store_ || !func_) return Trap{TrapKind::Trap, "no function"};
  return store_->call(func_, sig_, args);
}

namespace {

// The export named `name` of `inst`, or null.
std::optional<wi::Ref> find_export(wi::Store& store, wi::Instance* inst, std::string_view name,
                                   const wi::ExportType** type) {
  if (!inst) return std::nullopt;
  auto module = store.UnsafeGet<wi::Module>(inst->module());
  const auto& types = module->export_types();
  for (size_t i = 0; i < types.size() && i < inst->exports().size(); ++i) {
    if (types[i].name == name) {
      *type = &types[i];
      return inst->exports()[i];
    }
  }
  return std::nullopt;
}

}  // namespace

base::Result<Memory, ExportError> Exports::memory(std::string_view name) const {
  const wi::ExportType* type = nullptr;
  auto ref = store_ ? find_export(store_->store, instance_, name, &type) : std::nullopt;
  if (!ref || type->type->kind != wabt::ExternalKind::Memory) {
    return ExportError{ExportError::Kind::Missing, fmt::format("no memory export '{}'", name)};
  }
  Memory m;
  m.mem_ = store_->store.UnsafeGet<wi::Memory>(*ref).get();
  return m;
}

base::Result<Func, ExportError> Exports::func(std::string_view name, const FuncSig& sig) const {
  const wi::ExportType* type = nullptr;
  auto ref = store_ ? find_export(store_->store, instance_, name, &type) : std::nullopt;
  if (!ref || type->type->kind != wabt::ExternalKind::Func) {
    return ExportError{ExportError::Kind::Missing, fmt::format("no function export '{}'", name)};
  }
  auto func = store_->store.UnsafeGet<wi::Func>(*ref);
  auto actual = sig_of(func->type());
  if (!actual || !(*actual == sig)) {
    return ExportError{ExportError::Kind::TypeMismatch,
                       fmt::format("type mismatch: expected {}, found {}", describe_sig(sig),
                                   describe_wabt_type(func->type()))};
  }
  Func f;
  f.store_ = store_;
  f.func_ = func.get();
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
  for (const auto& e : entries_) {
    if (e.module == module && e.name == name) return base::Err("{}.{} is already defined", module, name);
  }
  entries_.push_back(Entry{std::move(module), std::move(name), std::move(sig), std::move(fn)});
  return base::Ok();
}

Store::Store(const Engine& engine, StoreLimits limits)
    : impl_(std::make_unique<detail::StoreImpl>(engine.impl_, std::move(limits))) {}

Store::~Store() = default;

base::Result<void> Store::set_fuel(uint64_t fuel) {
  if (!impl_->engine || !impl_->engine->config.consume_fuel) return base::Err("fuel is not enabled in this engine");
  impl_->bank = fuel;
  impl_->fuel_set = true;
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
  auto& s = *impl_;
  if (!module.impl_) return base::Err("no module");
  if (s.instance) return base::Err("the store already holds an instance");
  wi::ModuleDesc desc = module.impl_->desc;
  for (auto& m : desc.memories) {
    auto& limits = m.type.limits;
    if (limits.initial > s.limits.max_memory_pages) {
      return base::Err("memory of {} pages exceeds the limit of {} pages", limits.initial, s.limits.max_memory_pages);
    }
    if (!limits.has_max || limits.max > s.limits.max_memory_pages) {
      limits.max = s.limits.max_memory_pages;
      limits.has_max = true;
    }
  }
  auto wmodule = wi::Module::New(s.store, std::move(desc));
  wi::RefVec imports;
  for (const auto& import : wmodule->import_types()) {
    if (module.impl_->metered && import.module == kMeterModule && import.name == kMeterRefill) {
      s.host_funcs.push_back(s.make_refill());
      imports.push_back(s.host_funcs.back()->self());
      continue;
    }
    auto it = std::find_if(linker.entries_.begin(), linker.entries_.end(), [&](const Linker::Entry& e) {
      return e.module == import.module && e.name == import.name;
    });
    if (it == linker.entries_.end() || import.type->kind != wabt::ExternalKind::Func) {
      return base::Err("unknown import: {}.{}", import.module, import.name);
    }
    const auto& wanted = *wabt::cast<wi::FuncType>(import.type.get());
    auto sig = sig_of(wanted);
    if (!sig || !(*sig == it->sig)) {
      return base::Err("import {}.{} has type {}, the host's is {}", import.module, import.name,
                       describe_wabt_type(wanted), describe_sig(it->sig));
    }
    s.host_funcs.push_back(s.make_host(it->sig, it->fn));
    imports.push_back(s.host_funcs.back()->self());
  }
  s.metered = module.impl_->metered;
  s.fuel_global = module.impl_->fuel_global;
  wi::Trap::Ptr trap;
  ++s.depth;
  auto instance = wi::Instance::Instantiate(s.store, wmodule->self(), imports, &trap);
  --s.depth;
  if (!instance) {
    if (s.deadline_hit) return base::Err("{}", s.limits.deadline_message);
    return base::Err("{}", trap ? trap->message() : std::string("the module did not instantiate"));
  }
  s.instance = instance;
  return base::Ok();
}

Exports Store::exports() const {
  Exports e;
  e.store_ = impl_.get();
  e.instance_ = impl_->instance.get();
  return e;
}

}  // namespace vumo::wasm
