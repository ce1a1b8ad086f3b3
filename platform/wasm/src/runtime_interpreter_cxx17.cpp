// The interpreter engine over wabt: modules are decoded and validated by
// wabt's own reader (for both engines: the types it reads check every import
// and export), stores hold one instance each, and guest calls go through
// Func::Call so that the interpreter's threads stay wabt's business.

#include <algorithm>
#include <deque>
#include <utility>

#include "fuel_meter.hpp"
#include "store_impl.hpp"
#include "vumo/wasm/runtime.hpp"
#include "wabt/binary-reader.h"
#include "wabt/interp/binary-reader-interp.h"
#include "wabt/interp/interp.h"

namespace vumo::wasm {

namespace wi = wabt::interp;

namespace {

wi::ValueType to_wabt(ValType t) {
  switch (t) {
    case ValType::I32:
      return wabt::Type::I32;
    case ValType::I64:
      return wabt::Type::I64;
    case ValType::F32:
      return wabt::Type::F32;
    case ValType::F64:
      return wabt::Type::F64;
  }
  return wabt::Type::I32;
}

std::optional<ValType> from_wabt(wi::ValueType t) {
  switch (t) {
    case wabt::Type::I32:
      return ValType::I32;
    case wabt::Type::I64:
      return ValType::I64;
    case wabt::Type::F32:
      return ValType::F32;
    case wabt::Type::F64:
      return ValType::F64;
    default:
      return std::nullopt;
  }
}

wi::ValueTypes to_wabt(const std::vector<ValType>& ts) {
  wi::ValueTypes out;
  for (ValType t : ts) out.push_back(to_wabt(t));
  return out;
}

wi::Value to_value(const Val& v) {
  switch (v.type) {
    case ValType::I32:
    case ValType::F32:
      return wi::Value::Make(static_cast<wi::u32>(v.bits));
    case ValType::I64:
    case ValType::F64:
      return wi::Value::Make(static_cast<wi::u64>(v.bits));
  }
  return wi::Value::Make(static_cast<wi::u32>(0));
}

Val from_value(ValType t, const wi::Value& v) {
  switch (t) {
    case ValType::I32:
    case ValType::F32:
      return Val{t, v.Get<wi::u32>()};
    case ValType::I64:
    case ValType::F64:
      return Val{t, v.Get<wi::u64>()};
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

// The import and export types of a decoded module.
void describe_module(const wi::ModuleDesc& desc, detail::ModuleImpl& out) {
  for (const auto& i : desc.imports) {
    detail::ImportInfo info;
    info.module = i.type.module;
    info.name = i.type.name;
    info.func = i.type.type->kind == wabt::ExternalKind::Func;
    if (info.func) {
      const auto& ft = *wabt::cast<wi::FuncType>(i.type.type.get());
      info.sig = sig_of(ft);
      info.type_text = describe_wabt_type(ft);
    } else if (i.type.type->kind == wabt::ExternalKind::Memory) {
      const auto& limits = wabt::cast<wi::MemoryType>(i.type.type.get())->limits;
      info.memory_initial = limits.initial;
      if (limits.has_max) info.memory_max = limits.max;
    }
    out.imports.push_back(std::move(info));
  }
  for (const auto& e : desc.exports) {
    detail::ExportInfo info;
    info.name = e.type.name;
    switch (e.type.type->kind) {
      case wabt::ExternalKind::Func: {
        info.kind = detail::ExportInfo::Kind::Func;
        const auto& ft = *wabt::cast<wi::FuncType>(e.type.type.get());
        info.sig = sig_of(ft);
        info.type_text = describe_wabt_type(ft);
        break;
      }
      case wabt::ExternalKind::Memory:
        info.kind = detail::ExportInfo::Kind::Memory;
        break;
      default:
        break;
    }
    out.exports.push_back(std::move(info));
  }
}

struct InterpModule : detail::ModuleImpl {
  wi::ModuleDesc desc;
  uint32_t fuel_global = 0;
};

class InterpStore final : public detail::StoreImpl {
 public:
  InterpStore(std::shared_ptr<const detail::EngineImpl> e, StoreLimits l)
      : StoreImpl(std::move(e), std::move(l)), store_(engine_features()) {}

  base::Result<void> instantiate(std::shared_ptr<const detail::ModuleImpl> module, const Linker& linker) override {
    const auto& m = static_cast<const InterpModule&>(*module);
    auto links = detail::link_imports(m, linker);
    if (!links) return std::move(links).take_error();
    wi::ModuleDesc desc = m.desc;
    for (auto& mem : desc.memories) {
      auto& lim = mem.type.limits;
      if (lim.initial > limits.max_memory_pages) {
        return base::Err("memory of {} pages exceeds the limit of {} pages", lim.initial, limits.max_memory_pages);
      }
      if (!lim.has_max || lim.max > limits.max_memory_pages) {
        lim.max = limits.max_memory_pages;
        lim.has_max = true;
      }
    }
    auto wmodule = wi::Module::New(store_, std::move(desc));
    wi::RefVec imports;
    for (size_t i = 0; i < links->size(); ++i) {
      host_funcs_.push_back((*links)[i] ? make_host(*(*links)[i]) : make_refill());
      imports.push_back(host_funcs_.back()->self());
    }
    metered_ = m.metered;
    fuel_global_ = m.fuel_global;
    this->module = module;
    wi::Trap::Ptr trap;
    ++depth;
    auto instance = wi::Instance::Instantiate(store_, wmodule->self(), imports, &trap);
    --depth;
    if (!instance) {
      this->module.reset();
      if (deadline_hit) return base::Err("{}", limits.deadline_message);
      return base::Err("{}", trap ? trap->message() : std::string("the module did not instantiate"));
    }
    instance_ = instance;
    return base::Ok();
  }

  uint64_t guest_fuel() const override {
    if (!instance_ || !metered_) return 0;
    auto global = const_cast<wi::Store&>(store_).UnsafeGet<wi::Global>(instance_->globals()[fuel_global_]);
    return global->Get().Get<wi::u64>();
  }

  void* instance_handle() const override { return instance_.get(); }

  void* memory_handle(const std::string& name) override {
    auto ref = export_ref(name);
    return ref ? store_.UnsafeGet<wi::Memory>(*ref).get() : nullptr;
  }

  void* func_handle(const std::string& name) override {
    auto ref = export_ref(name);
    return ref ? store_.UnsafeGet<wi::Func>(*ref).get() : nullptr;
  }

  std::pair<uint8_t*, uint64_t> memory_bytes(void* memory) override {
    auto* mem = static_cast<wi::Memory*>(memory);
    return {mem->UnsafeData(), mem->ByteSize()};
  }

  CallResult<std::vector<Val>> call_guest(void* func, const FuncSig& sig, const std::vector<Val>& args) override {
    wi::Values params;
    for (const Val& v : args) params.push_back(to_value(v));
    wi::Values results;
    wi::Trap::Ptr trap;
    const auto r = static_cast<wi::Func*>(func)->Call(store_, params, results, &trap);
    if (wabt::Failed(r)) return classify(trap ? trap->message() : std::string("the call failed"));
    std::vector<Val> out;
    for (size_t i = 0; i < results.size() && i < sig.results.size(); ++i) {
      out.push_back(from_value(sig.results[i], results[i]));
    }
    return out;
  }

 private:
  std::optional<wi::Ref> export_ref(const std::string& name) {
    if (!instance_) return std::nullopt;
    auto wmodule = store_.UnsafeGet<wi::Module>(instance_->module());
    const auto& types = wmodule->export_types();
    for (size_t i = 0; i < types.size() && i < instance_->exports().size(); ++i) {
      if (types[i].name == name) return instance_->exports()[i];
    }
    return std::nullopt;
  }

  wi::HostFunc::Ptr make_host(const Linker::Entry& linked) {
    // The store keeps its own copy: the linker may go before the store.
    const Linker::Entry& entry = entries_.emplace_back(linked);
    wi::FuncType type(to_wabt(entry.sig.params), to_wabt(entry.sig.results));
    auto cb = [this, &entry](wi::Thread&, const wi::Values& params, wi::Values& results,
                             wi::Trap::Ptr* out_trap) -> wabt::Result {
      std::vector<Val> args;
      args.reserve(params.size());
      for (size_t i = 0; i < params.size() && i < entry.sig.params.size(); ++i) {
        args.push_back(from_value(entry.sig.params[i], params[i]));
      }
      auto r = call_host(entry, args);
      if (!r) {
        *out_trap = wi::Trap::New(store_, r.error().message);
        return wabt::Result::Error;
      }
      results.resize(r->size());
      for (size_t i = 0; i < r->size(); ++i) results[i] = to_value((*r)[i]);
      return wabt::Result::Ok;
    };
    return wi::HostFunc::New(store_, std::move(type), std::move(cb));
  }

  wi::HostFunc::Ptr make_refill() {
    wi::FuncType type({wabt::Type::I64, wabt::Type::I64}, {wabt::Type::I64});
    auto cb = [this](wi::Thread&, const wi::Values& params, wi::Values& results,
                     wi::Trap::Ptr* out_trap) -> wabt::Result {
      auto r = refill(params[0].Get<wi::u64>(), params[1].Get<wi::u64>());
      if (!r) {
        *out_trap = wi::Trap::New(store_, r.error().message);
        return wabt::Result::Error;
      }
      results.resize(1);
      results[0] = wi::Value::Make(static_cast<wi::u64>(*r));
      return wabt::Result::Ok;
    };
    return wi::HostFunc::New(store_, std::move(type), std::move(cb));
  }

  wi::Store store_;
  std::deque<Linker::Entry> entries_;
  std::vector<wi::HostFunc::Ptr> host_funcs_;
  wi::Instance::Ptr instance_;
  bool metered_ = false;
  uint32_t fuel_global_ = 0;
};

}  // namespace

namespace detail {

std::unique_ptr<StoreImpl> interpreter_store(std::shared_ptr<const EngineImpl> engine, StoreLimits limits) {
  return std::make_unique<InterpStore>(std::move(engine), std::move(limits));
}

}  // namespace detail

base::Result<Module> Engine::compile(std::string_view wasm_bytes) const {
  auto plain = read_desc(wasm_bytes);
  if (!plain) return std::move(plain).take_error();
  std::string bytes(wasm_bytes);
  uint32_t fuel_global = 0;
  if (consumes_fuel()) {
    // V8 ends a call at its deadline by itself, so its guests need no
    // round trips for fuel: they hold the whole budget and trap when spent.
    auto metered = meter_fuel(wasm_bytes, kind() == EngineKind::V8 ? MeterMode::Trap : MeterMode::Refill);
    if (!metered) return std::move(metered).take_error();
    bytes = std::move(metered->wasm);
    fuel_global = metered->fuel_global;
  }
  Module m;
  if (kind() == EngineKind::V8) {
    auto hosted = prepare_for_host(bytes);
    if (!hosted) return std::move(hosted).take_error();
    auto desc = read_desc(*hosted);
    if (!desc) return base::Err("the prepared module does not decode: {}", desc.error());
    detail::ModuleImpl info;
    info.metered = consumes_fuel();
    describe_module(*desc, info);
    auto compiled = detail::v8_compile(std::move(*hosted), std::move(info));
    if (!compiled) return std::move(compiled).take_error();
    m.impl_ = std::move(*compiled);
    return m;
  }
  auto impl = std::make_shared<InterpModule>();
  if (consumes_fuel()) {
    auto desc = read_desc(bytes);
    if (!desc) return base::Err("the metered module does not decode: {}", desc.error());
    impl->desc = std::move(*desc);
    impl->metered = true;
    impl->fuel_global = fuel_global;
  } else {
    impl->desc = std::move(*plain);
  }
  describe_module(impl->desc, *impl);
  m.impl_ = std::move(impl);
  return m;
}

}  // namespace vumo::wasm
