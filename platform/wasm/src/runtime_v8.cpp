// The V8 engine: V8 from libnode, started on its own (a platform and flags
// once per process, no Node.js environment or event loop). Each thread that
// runs guests holds one isolate and one kept context, since a fresh isolate
// per run costs milliseconds while an instance in a kept context costs
// microseconds. Modules are compiled once and shared by every isolate.
// A watchdog thread ends a call at its deadline or stop by terminating the
// isolate's execution, so a guest ends on time even with its whole budget
// handed over at once.

#include "store_impl.hpp"

#ifndef VUMO_WASM_HAS_V8

namespace vumo::wasm {
bool v8_available() { return false; }
namespace detail {
base::Result<void> v8_start() { return base::Err("this build has no V8 engine"); }
base::Result<std::shared_ptr<const ModuleImpl>> v8_compile(std::string, ModuleImpl) {
  return base::Err("this build has no V8 engine");
}
std::unique_ptr<StoreImpl> v8_store(std::shared_ptr<const EngineImpl> engine, StoreLimits limits) {
  return interpreter_store(std::move(engine), std::move(limits));
}
}  // namespace detail
}  // namespace vumo::wasm

#else

#include <libplatform/libplatform.h>
#include <v8-version.h>
#include <v8.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "fuel_meter.hpp"
#include "vumo/base/thread.hpp"
#include "vumo/base/setting_env.hpp"

static_assert(V8_MAJOR_VERSION == 10 && V8_MINOR_VERSION == 2,
              "the V8 engine is written against V8 10.2 (Debian 12's libnode108)");

namespace vumo::wasm {

bool v8_available() { return true; }

namespace detail {
namespace {

using std::chrono::steady_clock;

// V8's trap handler by default: without it every memory access is checked
// in code, which made a memory-bound guest a tenth slower and kept it above
// 1.3x node's time (which has the handler). It costs a process-wide SIGSEGV
// handler (faults outside guest code go on to the handler before it) and
// 10 GiB of reserved, uncommitted address space per live memory; finished
// runs' memories are kept for the next (see spare_memories), so dead
// instances do not pile up reservations. VUMO_WASM_TRAP_HANDLER=0 turns it
// off; never under AddressSanitizer, whose own SIGSEGV handler must stay in
// charge.
bool want_trap_handler() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#else
  const auto v = base::env_raw("VUMO_WASM_TRAP_HANDLER");
  return !(v && *v == "0");
#endif
}

// Starts V8 once; the platform outlives every isolate, so it is never freed.
const std::string& start_error() {
  static const std::string error = []() -> std::string {
    const std::string headers =
        fmt::format("{}.{}.{}.{}", V8_MAJOR_VERSION, V8_MINOR_VERSION, V8_BUILD_NUMBER, V8_PATCH_LEVEL);
    const std::string_view library = v8::V8::GetVersion();
    const bool same = library.substr(0, headers.size()) == headers &&
                      (library.size() == headers.size() || library[headers.size()] == '-');
    if (!same) return fmt::format("V8 library {} does not match its headers ({})", library, headers);
    if (want_trap_handler() && !v8::V8::EnableWebAssemblyTrapHandler(true)) {
      return std::string("V8's WebAssembly trap handler did not install");
    }
    // A module is compiled once and run many times, so it is compiled
    // optimised up front: with the baseline tier first, every module's first
    // calls ran baseline code until V8 tiered them up, about twice the
    // steady time. Compiling takes longer, once per module: 150 to 200 ms
    // more for a module of 3,000 functions (1.3 MB), a third of what its
    // fuel rewrite takes (the script bench's BM_compile_large_module).
    v8::V8::SetFlagsFromString("--no-liftoff");
    v8::Platform* platform = v8::platform::NewDefaultPlatform().release();
    v8::V8::InitializePlatform(platform);
    if (!v8::V8::Initialize()) return std::string("V8 did not initialise");
    return std::string();
  }();
  return error;
}

// The isolate and context of the calling thread, made on first use and
// disposed when the thread ends.
struct Worker {
  Worker() : allocator(v8::ArrayBuffer::Allocator::NewDefaultAllocator()) {
    v8::Isolate::CreateParams params;
    params.array_buffer_allocator = allocator.get();
    isolate = v8::Isolate::New(params);
    v8::Isolate::Scope is(isolate);
    v8::HandleScope hs(isolate);
    auto ctx = v8::Context::New(isolate);
    context.Reset(isolate, ctx);
    v8::Context::Scope cs(ctx);
    auto wasm = ctx->Global()->Get(ctx, str("WebAssembly")).ToLocalChecked().As<v8::Object>();
    memory_ctor.Reset(isolate, wasm->Get(ctx, str("Memory")).ToLocalChecked().As<v8::Function>());
    instance_ctor.Reset(isolate, wasm->Get(ctx, str("Instance")).ToLocalChecked().As<v8::Function>());
  }
  ~Worker() {
    spare_memories.clear();
    module_objects.clear();
    memory_ctor.Reset();
    instance_ctor.Reset();
    context.Reset();
    isolate->Dispose();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  v8::Local<v8::String> str(std::string_view s) const {
    return v8::String::NewFromUtf8(isolate, s.data(), v8::NewStringType::kNormal, static_cast<int>(s.size()))
        .ToLocalChecked();
  }

  std::unique_ptr<v8::ArrayBuffer::Allocator> allocator;
  v8::Isolate* isolate = nullptr;
  v8::Global<v8::Context> context;
  v8::Global<v8::Function> memory_ctor;
  v8::Global<v8::Function> instance_ctor;
  // Memories of finished runs, zeroed, by (initial, maximum) pages: a new
  // memory's pages fault in one by one as the guest first touches them,
  // which costs a memory-bound run more than its instantiation.
  std::map<std::pair<uint64_t, uint64_t>, std::vector<v8::Global<v8::WasmMemoryObject>>> spare_memories;
  size_t spare_bytes = 0;
  // Each module's object in this isolate, while the module lives.
  struct ModuleObject {
    std::weak_ptr<const ModuleImpl> module;
    v8::Global<v8::WasmModuleObject> object;
  };
  std::map<const ModuleImpl*, ModuleObject> module_objects;
};

constexpr uint64_t kPageBytes = 65536;
// What a thread keeps of finished runs' memories.
constexpr size_t kSpareMemoryBytes = size_t{16} << 20;

Worker& this_thread_worker() {
  thread_local Worker worker;
  return worker;
}

// The scopes every entry into V8 needs.
struct Enter {
  explicit Enter(Worker& w) : isolate(w.isolate), is(isolate), hs(isolate), ctx(w.context.Get(isolate)), cs(ctx) {}
  v8::Isolate* isolate;
  v8::Isolate::Scope is;
  v8::HandleScope hs;
  v8::Local<v8::Context> ctx;
  v8::Context::Scope cs;
};

// Ends calls at their deadline or stop from a thread of its own.
class Watchdog {
 public:
  Watchdog() : thread_(base::spawn_named("vumo-wasm-watch", [this] { run(); })) {}
  ~Watchdog() {
    {
      std::lock_guard lk(mu_);
      quit_ = true;
    }
    cv_.notify_all();
  }

  uint64_t add(v8::Isolate* isolate, std::optional<steady_clock::time_point> deadline,
               std::shared_ptr<const StopSignal> stop) {
    std::lock_guard lk(mu_);
    const uint64_t id = next_++;
    // The thread is woken only when it would look too late: a switch to it
    // and back for every call costs a short run more than its guest does.
    std::optional<steady_clock::time_point> due = deadline;
    if (stop) due = std::min(due.value_or(steady_clock::time_point::max()), steady_clock::now() + kStopPoll);
    entries_.emplace(id, Entry{isolate, deadline, std::move(stop), std::nullopt});
    if (due && (!sleeping_until_ || *due < *sleeping_until_)) cv_.notify_all();
    return id;
  }

  // Why the call was ended, if it was.
  std::optional<TrapKind> remove(uint64_t id) {
    std::lock_guard lk(mu_);
    auto it = entries_.find(id);
    auto fired = it->second.fired;
    entries_.erase(it);
    return fired;
  }

 private:
  // A stop has no wake-up of its own here, so it is looked at this often.
  static constexpr auto kStopPoll = std::chrono::milliseconds(2);

  struct Entry {
    v8::Isolate* isolate;
    std::optional<steady_clock::time_point> deadline;
    std::shared_ptr<const StopSignal> stop;
    std::optional<TrapKind> fired;
  };

  void run() {
    std::unique_lock lk(mu_);
    while (!quit_) {
      const auto now = steady_clock::now();
      std::optional<steady_clock::time_point> wake;
      for (auto& [id, e] : entries_) {
        if (e.fired) continue;
        if (e.stop && e.stop->stopped()) {
          e.fired = TrapKind::Stopped;
        } else if (e.deadline && now >= *e.deadline) {
          e.fired = TrapKind::Deadline;
        } else {
          if (e.deadline && (!wake || *e.deadline < *wake)) wake = *e.deadline;
          if (e.stop && (!wake || now + kStopPoll < *wake)) wake = now + kStopPoll;
          continue;
        }
        e.isolate->TerminateExecution();
      }
      sleeping_until_ = wake;
      if (wake) {
        cv_.wait_until(lk, *wake);
      } else {
        cv_.wait(lk);
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint64_t, Entry> entries_;
  uint64_t next_ = 1;
  bool quit_ = false;
  std::optional<steady_clock::time_point> sleeping_until_;  // none: until woken
  std::jthread thread_;
};

Watchdog& watchdog() {
  static Watchdog w;
  return w;
}

// V8's trap texts and the interpreter's, which callers already know.
struct TrapText {
  std::string_view v8;
  std::string_view ours;
};
constexpr TrapText kTrapTexts[] = {
    {"unreachable", "unreachable executed"},
    {"memory access out of bounds", "out of bounds memory access"},
    {"divide by zero", "integer divide by zero"},
    {"remainder by zero", "integer divide by zero"},
    {"divide result unrepresentable", "integer overflow"},
    // V8 does not tell NaN from a value out of range.
    {"float unrepresentable in integer range", "integer overflow"},
    {"table index is out of bounds", "undefined table index"},
    {"invalid index into function table", "undefined table index"},
    {"null function or function signature mismatch", "indirect call signature mismatch"},
    {"function signature mismatch", "indirect call signature mismatch"},
    {"Maximum call stack size exceeded", "call stack exhausted"},
};

std::string our_trap_text(std::string text) {
  for (const auto& t : kTrapTexts) {
    if (text == t.v8) return std::string(t.ours);
  }
  return text;
}

std::string exception_text(const Enter& e, v8::TryCatch& tc) {
  auto exception = tc.Exception();
  if (exception.IsEmpty()) return "the call failed";
  v8::Local<v8::Value> message = exception;
  if (exception->IsObject()) {
    auto m = exception.As<v8::Object>()->Get(e.ctx, v8::String::NewFromUtf8Literal(e.isolate, "message"));
    if (!m.IsEmpty() && m.ToLocalChecked()->IsString()) message = m.ToLocalChecked();
  }
  v8::String::Utf8Value utf8(e.isolate, message);
  return our_trap_text(*utf8 ? std::string(*utf8, utf8.length()) : std::string("the call failed"));
}

v8::Local<v8::Value> to_js(v8::Isolate* isolate, const Val& v) {
  switch (v.type) {
    case ValType::I32:
      return v8::Integer::New(isolate, v.as_i32());
    case ValType::I64:
      return v8::BigInt::New(isolate, v.as_i64());
    case ValType::F32: {
      float f;
      const auto bits = static_cast<uint32_t>(v.bits);
      std::memcpy(&f, &bits, sizeof f);
      return v8::Number::New(isolate, f);
    }
    case ValType::F64: {
      double d;
      std::memcpy(&d, &v.bits, sizeof d);
      return v8::Number::New(isolate, d);
    }
  }
  return v8::Undefined(isolate);
}

Val from_js(v8::Local<v8::Context> ctx, ValType t, v8::Local<v8::Value> v) {
  switch (t) {
    case ValType::I32:
      return Val::i32(v->Int32Value(ctx).FromMaybe(0));
    case ValType::I64:
      return Val::i64(v->IsBigInt() ? v.As<v8::BigInt>()->Int64Value() : 0);
    case ValType::F32: {
      const auto f = static_cast<float>(v->NumberValue(ctx).FromMaybe(0));
      uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      return Val{t, bits};
    }
    case ValType::F64: {
      const double d = v->NumberValue(ctx).FromMaybe(0);
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      return Val{t, bits};
    }
  }
  return Val{};
}

// The results of a guest call as JavaScript hands them back.
std::vector<Val> results_from_js(v8::Local<v8::Context> ctx, const std::vector<ValType>& types,
                                 v8::Local<v8::Value> value) {
  std::vector<Val> out;
  if (types.size() == 1) {
    out.push_back(from_js(ctx, types[0], value));
  } else if (types.size() > 1 && value->IsArray()) {
    auto array = value.As<v8::Array>();
    for (uint32_t i = 0; i < types.size(); ++i) {
      out.push_back(from_js(ctx, types[i], array->Get(ctx, i).FromMaybe(v8::Local<v8::Value>())));
    }
  }
  return out;
}

struct V8Module : ModuleImpl {
  explicit V8Module(ModuleImpl info, v8::CompiledWasmModule c) : ModuleImpl(std::move(info)), compiled(std::move(c)) {}
  v8::CompiledWasmModule compiled;
};

class V8Store;

// What a host function's callback needs.
struct Binding {
  V8Store* store;
  const Linker::Entry* entry;
};

class V8Store final : public StoreImpl {
 public:
  V8Store(std::shared_ptr<const EngineImpl> e, StoreLimits l)
      : StoreImpl(std::move(e), std::move(l)), worker_(this_thread_worker()) {}

  ~V8Store() override {
    v8::Isolate::Scope is(worker_.isolate);
    recycle_memory();
    exports_.Reset();
    fuel_.Reset();
    funcs_.clear();
    memories_.clear();
  }

  base::Result<void> instantiate(std::shared_ptr<const ModuleImpl> m, const Linker& linker) override {
    const auto& mod = static_cast<const V8Module&>(*m);
    auto links = link_imports(mod, linker);
    if (!links) return std::move(links).take_error();
    Enter e(worker_);
    auto imports = v8::Object::New(e.isolate);
    for (size_t i = 0; i < mod.imports.size(); ++i) {
      const auto& import = mod.imports[i];
      auto value = import.func ? function_for((*links)[i], e) : memory_for(import, e);
      if (!value) return std::move(value).take_error();
      auto space = imports->Get(e.ctx, worker_.str(import.module)).ToLocalChecked();
      if (!space->IsObject()) {
        space = v8::Object::New(e.isolate);
        imports->Set(e.ctx, worker_.str(import.module), space).FromMaybe(false);
      }
      space.As<v8::Object>()->Set(e.ctx, worker_.str(import.name), *value).FromMaybe(false);
    }
    auto module_object = module_object_for(m, e);
    if (module_object.IsEmpty()) return base::Err("the module did not instantiate");
    module = m;
    v8::Local<v8::Value> args[] = {module_object.ToLocalChecked(), imports};
    ++depth;
    v8::TryCatch tc(e.isolate);
    v8::MaybeLocal<v8::Object> instance;
    std::optional<TrapKind> fired;
    {
      Watch watch(*this);
      instance = worker_.instance_ctor.Get(e.isolate)->NewInstance(e.ctx, 2, args);
      fired = watch.finish();
    }
    std::optional<Trap> failure;
    // The constructor may hand back an object although the start function threw.
    if (instance.IsEmpty() || tc.HasCaught() || tc.HasTerminated()) failure = failed(e, tc, fired);
    --depth;
    if (failure) {
      module.reset();
      if (deadline_hit) return base::Err("{}", limits.deadline_message);
      return base::Err("{}", failure->message);
    }
    auto exports = instance.ToLocalChecked()->Get(e.ctx, worker_.str("exports")).ToLocalChecked().As<v8::Object>();
    exports_.Reset(e.isolate, exports);
    if (mod.metered) {
      auto fuel = exports->Get(e.ctx, worker_.str(kFuelExport)).ToLocalChecked();
      if (fuel->IsObject()) fuel_.Reset(e.isolate, fuel.As<v8::Object>());
    }
    if (find_export(kStartExport)) {
      auto started = call(func_handle(std::string(kStartExport)), FuncSig{}, {});
      if (!started) {
        module.reset();
        exports_.Reset();
        fuel_.Reset();
        funcs_.clear();
        memories_.clear();
        if (deadline_hit) return base::Err("{}", limits.deadline_message);
        return base::Err("{}", started.error().message);
      }
    }
    return base::Ok();
  }

  uint64_t guest_fuel() const override { return static_cast<uint64_t>(std::max<int64_t>(guest_counter(), 0)); }

  void* instance_handle() const override { return exports_.IsEmpty() ? nullptr : const_cast<V8Store*>(this); }

  void* memory_handle(const std::string& name) override {
    if (auto it = memories_.find(name); it != memories_.end()) return it->second.get();
    Enter e(worker_);
    auto value = exports_.Get(e.isolate)->Get(e.ctx, worker_.str(name));
    if (value.IsEmpty() || !value.ToLocalChecked()->IsWasmMemoryObject()) return nullptr;
    auto held = std::make_unique<v8::Global<v8::WasmMemoryObject>>(e.isolate,
                                                                   value.ToLocalChecked().As<v8::WasmMemoryObject>());
    return memories_.emplace(name, std::move(held)).first->second.get();
  }

  void* func_handle(const std::string& name) override {
    if (auto it = funcs_.find(name); it != funcs_.end()) return it->second.get();
    Enter e(worker_);
    auto value = exports_.Get(e.isolate)->Get(e.ctx, worker_.str(name));
    if (value.IsEmpty() || !value.ToLocalChecked()->IsFunction()) return nullptr;
    auto held = std::make_unique<v8::Global<v8::Function>>(e.isolate, value.ToLocalChecked().As<v8::Function>());
    return funcs_.emplace(name, std::move(held)).first->second.get();
  }

  std::pair<uint8_t*, uint64_t> memory_bytes(void* memory) override {
    Enter e(worker_);
    auto buffer = static_cast<v8::Global<v8::WasmMemoryObject>*>(memory)->Get(e.isolate)->Buffer();
    return {static_cast<uint8_t*>(buffer->Data()), buffer->ByteLength()};
  }

  CallResult<std::vector<Val>> call_guest(void* func, const FuncSig& sig, const std::vector<Val>& args) override {
    Enter e(worker_);
    if (depth == 1) hand_over_fuel();
    auto fn = static_cast<v8::Global<v8::Function>*>(func)->Get(e.isolate);
    std::vector<v8::Local<v8::Value>> argv;
    argv.reserve(args.size());
    for (const Val& v : args) argv.push_back(to_js(e.isolate, v));
    v8::TryCatch tc(e.isolate);
    v8::MaybeLocal<v8::Value> result;
    std::optional<TrapKind> fired;
    {
      Watch watch(*this);
      result = fn->Call(e.ctx, v8::Undefined(e.isolate), static_cast<int>(argv.size()), argv.data());
      fired = watch.finish();
    }
    if (result.IsEmpty() || tc.HasCaught() || tc.HasTerminated()) return failed(e, tc, fired);
    return results_from_js(e.ctx, sig.results, result.ToLocalChecked());
  }

  // The callback of every host function.
  static void host_callback(const v8::FunctionCallbackInfo<v8::Value>& info) {
    auto* binding = static_cast<Binding*>(info.Data().As<v8::External>()->Value());
    V8Store& s = *binding->store;
    v8::Isolate* isolate = info.GetIsolate();
    auto ctx = isolate->GetCurrentContext();
    CallResult<std::vector<Val>> r = std::vector<Val>{};
    const auto& sig = binding->entry->sig;
    std::vector<Val> args;
    args.reserve(sig.params.size());
    for (size_t i = 0; i < sig.params.size(); ++i)
      args.push_back(from_js(ctx, sig.params[i], info[static_cast<int>(i)]));
    // An exception must not unwind through V8's frames.
    try {
      r = s.call_host(*binding->entry, args);
    } catch (const std::exception& ex) {
      r = Trap{TrapKind::Trap, fmt::format("host function failed: {}", ex.what())};
    }
    if (!r) {
      s.pending_ = r.error();
      // A terminating isolate is already unwinding; a new exception would be lost.
      if (!isolate->IsExecutionTerminating()) {
        isolate->ThrowException(v8::Exception::Error(s.worker_.str(r.error().message)));
      }
      return;
    }
    const auto& out = *r;
    if (out.size() == 1) {
      info.GetReturnValue().Set(to_js(isolate, out[0]));
    } else if (out.size() > 1) {
      std::vector<v8::Local<v8::Value>> values;
      for (const Val& v : out) values.push_back(to_js(isolate, v));
      info.GetReturnValue().Set(v8::Array::New(isolate, values.data(), values.size()));
    }
  }

 private:
  // The outermost call registers with the watchdog; nested calls run under it.
  class Watch {
   public:
    explicit Watch(V8Store& s) : s_(s) {
      if (s.depth == 1 && (s.limits.deadline || s.limits.stop)) {
        id_ = watchdog().add(s.worker_.isolate, s.limits.deadline, s.limits.stop);
      }
    }
    ~Watch() { (void)finish(); }
    // Once the outermost call is back in C++, a termination it was sent
    // (perhaps just as it returned) must not reach the thread's next call.
    std::optional<TrapKind> finish() {
      if (!id_) return std::nullopt;
      auto fired = watchdog().remove(*id_);
      id_.reset();
      if (fired) s_.worker_.isolate->CancelTerminateExecution();
      return fired;
    }

   private:
    V8Store& s_;
    std::optional<uint64_t> id_;
  };

  // The guest's fuel counter: negative once the guest ran out (the metered
  // code stores its shortfall there before it traps).
  int64_t guest_counter() const {
    if (fuel_.IsEmpty()) return 0;
    Enter e(worker_);
    auto value = fuel_.Get(e.isolate)->Get(e.ctx, worker_.str("value"));
    if (value.IsEmpty() || !value.ToLocalChecked()->IsBigInt()) return 0;
    return value.ToLocalChecked().As<v8::BigInt>()->Int64Value();
  }

  // Before an outermost call: the bank goes over to the guest, up to the
  // most its counter holds (INT64_MAX, more than any run spends before its
  // deadline), so that the guest never has to ask for more.
  void hand_over_fuel() {
    if (fuel_.IsEmpty() || bank == 0) return;
    const int64_t held = std::max<int64_t>(guest_counter(), 0);
    const uint64_t room = static_cast<uint64_t>(INT64_MAX - held);
    const uint64_t moved = std::min(bank, room);
    if (moved == 0) return;
    Enter e(worker_);
    const auto value = v8::BigInt::New(e.isolate, held + static_cast<int64_t>(moved));
    if (fuel_.Get(e.isolate)->Set(e.ctx, worker_.str("value"), value).FromMaybe(false)) bank -= moved;
  }

  // A failed call's Trap: a termination (cancelled once the outermost call
  // is back in C++), a host function's error, the guest's fuel running out
  // (its counter below zero), or the guest's own trap.
  Trap failed(const Enter& e, v8::TryCatch& tc, std::optional<TrapKind> fired) {
    if (fired) mark(*fired);
    if (tc.HasTerminated() || e.isolate->IsExecutionTerminating()) {
      if (depth == 1) e.isolate->CancelTerminateExecution();
      pending_.reset();
      return classify(fired == TrapKind::Stopped ? "the run was stopped" : limits.deadline_message);
    }
    if (pending_) {
      Trap t = std::move(*pending_);
      pending_.reset();
      return classify(std::move(t.message));
    }
    if (guest_counter() < 0) {
      out_of_fuel = true;
      bank = 0;
      return classify(std::string(kOutOfFuelMessage));
    }
    return classify(exception_text(e, tc));
  }

  base::Result<v8::Local<v8::Value>> function_for(const Linker::Entry* linked, const Enter& e) {
    if (!linked) return base::Err("the fuel refill has no place in a V8 module");
    const Linker::Entry* entry = &entries_.emplace_back(*linked);  // the linker may go before the store
    Binding& b = bindings_.emplace_back(Binding{this, entry});
    auto fn =
        v8::Function::New(e.ctx, host_callback, v8::External::New(e.isolate, &b), 0, v8::ConstructorBehavior::kThrow);
    if (fn.IsEmpty()) return base::Err("host function could not be made");
    return v8::Local<v8::Value>(fn.ToLocalChecked());
  }

  // The module as this thread's isolate knows it, made once per module: a
  // new module object compiles its exports' wrappers again, a tenth of a
  // short run.
  v8::MaybeLocal<v8::WasmModuleObject> module_object_for(const std::shared_ptr<const ModuleImpl>& m, const Enter& e) {
    auto& kept = worker_.module_objects;
    if (auto it = kept.find(m.get()); it != kept.end() && it->second.module.lock() == m)
      return it->second.object.Get(e.isolate);
    std::erase_if(kept, [](const auto& entry) { return entry.second.module.expired(); });
    auto made = v8::WasmModuleObject::FromCompiledModule(e.isolate, static_cast<const V8Module&>(*m).compiled);
    if (!made.IsEmpty()) {
      kept[m.get()] = Worker::ModuleObject{m, v8::Global<v8::WasmModuleObject>(e.isolate, made.ToLocalChecked())};
    }
    return made;
  }

  // The guest's memory, made here under the store's cap, or a finished
  // run's of the same size, already zeroed.
  base::Result<v8::Local<v8::Value>> memory_for(const ImportInfo& import, const Enter& e) {
    const uint64_t cap = limits.max_memory_pages;
    if (import.memory_initial > cap) {
      return base::Err("memory of {} pages exceeds the limit of {} pages", import.memory_initial, cap);
    }
    const uint64_t max = std::min<uint64_t>(import.memory_max.value_or(cap), cap);
    memory_key_ = {import.memory_initial, max};
    if (auto spare = worker_.spare_memories.find(memory_key_);
        spare != worker_.spare_memories.end() && !spare->second.empty()) {
      auto memory = spare->second.back().Get(e.isolate);
      spare->second.pop_back();
      worker_.spare_bytes -= import.memory_initial * kPageBytes;
      memory_.Reset(e.isolate, memory);
      return v8::Local<v8::Value>(memory);
    }
    auto desc = v8::Object::New(e.isolate);
    desc->Set(e.ctx, worker_.str("initial"), v8::Number::New(e.isolate, static_cast<double>(import.memory_initial)))
        .FromMaybe(false);
    desc->Set(e.ctx, worker_.str("maximum"), v8::Number::New(e.isolate, static_cast<double>(max))).FromMaybe(false);
    v8::Local<v8::Value> args[] = {desc};
    v8::TryCatch tc(e.isolate);
    auto memory = worker_.memory_ctor.Get(e.isolate)->NewInstance(e.ctx, 1, args);
    if (memory.IsEmpty())
      return base::Err("memory of {} pages could not be made: {}", import.memory_initial, exception_text(e, tc));
    memory_.Reset(e.isolate, memory.ToLocalChecked().As<v8::WasmMemoryObject>());
    return v8::Local<v8::Value>(memory.ToLocalChecked());
  }

  // The memory goes back to the thread zeroed, so that nothing of this run
  // reaches the next; one that grew is not the size a module asks for.
  void recycle_memory() {
    if (memory_.IsEmpty()) return;
    Enter e(worker_);
    auto buffer = memory_.Get(e.isolate)->Buffer();
    const size_t bytes = buffer->ByteLength();
    if (bytes == memory_key_.first * kPageBytes && worker_.spare_bytes + bytes <= kSpareMemoryBytes) {
      if (bytes) std::memset(buffer->Data(), 0, bytes);
      worker_.spare_memories[memory_key_].push_back(std::move(memory_));
      worker_.spare_bytes += bytes;
    }
    memory_.Reset();
  }

  Worker& worker_;
  v8::Global<v8::Object> exports_;
  v8::Global<v8::Object> fuel_;
  std::map<std::string, std::unique_ptr<v8::Global<v8::Function>>> funcs_;
  std::map<std::string, std::unique_ptr<v8::Global<v8::WasmMemoryObject>>> memories_;
  v8::Global<v8::WasmMemoryObject> memory_;  // the one this store made or took, and its size
  std::pair<uint64_t, uint64_t> memory_key_;
  std::deque<Linker::Entry> entries_;
  std::deque<Binding> bindings_;
  std::optional<Trap> pending_;  // a host function's error, on its way out of V8
};

}  // namespace

base::Result<void> v8_start() {
  const std::string& error = start_error();
  if (!error.empty()) return base::Err("{}", error);
  (void)watchdog();
  return base::Ok();
}

base::Result<std::shared_ptr<const ModuleImpl>> v8_compile(std::string wasm, ModuleImpl info) {
  if (auto r = v8_start(); !r) return std::move(r).take_error();
  Enter e(this_thread_worker());
  v8::TryCatch tc(e.isolate);
  auto compiled = v8::WasmModuleObject::Compile(
      e.isolate, v8::MemorySpan<const uint8_t>(reinterpret_cast<const uint8_t*>(wasm.data()), wasm.size()));
  if (compiled.IsEmpty()) return base::Err("V8 refused the module: {}", exception_text(e, tc));
  return std::shared_ptr<const ModuleImpl>(
      std::make_shared<V8Module>(std::move(info), compiled.ToLocalChecked()->GetCompiledModule()));
}

std::unique_ptr<StoreImpl> v8_store(std::shared_ptr<const EngineImpl> engine, StoreLimits limits) {
  return std::make_unique<V8Store>(std::move(engine), std::move(limits));
}

}  // namespace detail
}  // namespace vumo::wasm

#endif
