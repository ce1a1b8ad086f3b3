// libFuzzer target: the JSON a script guest hands the host, through a real
// run of a small guest.
//
//   a<reply>        the guest's own result
//   b<spec>         fire
//   c<spec>         lab_verdict
//   d<node>         graph_create into "notes"
//   e<spec>         graph_put
//   f<spec>         graph_relate
//   g<spec>         graph_query
//
// A guest of each import calls it with the input and returns the import's
// reply as its result. (http_fetch reads its request the same way but would
// resolve names from the input.)
//
// Promises checked: a run ends in its report and never traps on what the
// guest wrote; a result is ok only as an object with "ok": true; an import
// answers with JSON the run reads; a fire or verdict is handed on only for a
// loop or lab the run is granted, a verdict only with its subject.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fuzz_input.hpp"
#include "vumo/runtime/scripts/script_runtime.hpp"

// V8 keeps its heap's bookkeeping in pages it maps itself, which
// LeakSanitizer does not scan: while the run thread's isolate lives, what V8
// allocated for it looks unreferenced. Only allocations made inside libnode
// are let through; a leak of this system's own code is still reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libnode.so\n"; }

namespace {

using namespace vumo;
using namespace vumo::runtime::scripts;
using fuzz::check;
using nlohmann::json;

// A store that takes everything and hands back what it was given.
class EchoStore : public ScriptStore {
 public:
  base::Result<std::optional<std::string>> read_doc(const std::string&) override {
    return std::optional<std::string>();
  }
  base::Result<Written> write_doc(const std::string&, const std::string&, const std::string&,
                                  const std::string&) override {
    return Written{std::string(64, 'd'), true};
  }
  base::Result<void> create_record(const std::string&, const json&) override { return base::Ok(); }
  base::Result<std::string> put_record(const std::string& collection, const std::string& id, const json&) override {
    return collection + ":" + id;
  }
  base::Result<void> relate_records(const std::string&, const std::string&, const std::string&, const json&) override {
    return base::Ok();
  }
  base::Result<std::vector<json>> query_records(const std::string&, const std::optional<Filter>& filter,
                                                const std::vector<std::vector<std::string>>& traversals) override {
    std::vector<json> rows;
    if (filter) rows.push_back(json{{filter->field, filter->value}});
    if (!traversals.empty()) rows.push_back(json(traversals));
    return rows;
  }
  base::Result<std::optional<std::string>> read_secret(const std::string&) override {
    return std::optional<std::string>();
  }
};

// Memory, a bump alloc and `run`, around `body`.
std::string guest(std::string_view imports, std::string_view body) {
  return fmt::format(R"((module
  {}
  (memory (export "memory") 4)
  (global $heap (mut i32) (i32.const 1024))
  (func $alloc (export "alloc") (param $n i32) (result i32)
    (local $p i32)
    (local.set $p (global.get $heap))
    (global.set $heap (i32.add (global.get $heap) (local.get $n)))
    (local.get $p))
  (func (export "run") (param $a i32) (param $al i32) (param $in i32) (param $n i32) (result i64)
    {})))",
                     imports, body);
}

// The input packed as the guest's result.
constexpr std::string_view kEcho =
    "(i64.or (i64.shl (i64.extend_i32_u (local.get $in)) (i64.const 32)) (i64.extend_i32_u (local.get $n)))";

std::string import_guest(std::string_view name, bool two_texts) {
  // Two texts: the input is a 4-byte length, the first text, the second.
  const std::string args = two_texts ? "(i32.add (local.get $in) (i32.const 4)) (i32.load (local.get $in)) "
                                       "(i32.add (i32.add (local.get $in) (i32.const 4)) (i32.load (local.get $in))) "
                                       "(i32.sub (i32.sub (local.get $n) (i32.const 4)) (i32.load (local.get $in)))"
                                     : "(local.get $in) (local.get $n)";
  const std::string sig = two_texts ? "(param i32 i32 i32 i32)" : "(param i32 i32)";
  return guest(fmt::format(R"((import "vumo" "{}" (func $f {} (result i64))))", name, sig),
               fmt::format("(call $f {})", args));
}

struct Host {
  wasm::Engine engine = *wasm::Engine::create(wasm::EngineConfig{});
  std::map<unsigned, wasm::Module> modules;
  ScriptGrants grants;
  std::shared_ptr<ScriptStore> store = std::make_shared<EchoStore>();
  base::Sender<std::string> log_tx;
  base::Receiver<std::string> log_rx;
  base::Sender<ScriptVerdict> verdict_tx;
  base::Receiver<ScriptVerdict> verdict_rx;
  base::Sender<ScriptFireRequest> fire_tx;
  base::Receiver<ScriptFireRequest> fire_rx;

  Host() {
    std::tie(log_tx, log_rx) = base::make_channel<std::string>();
    std::tie(verdict_tx, verdict_rx) = base::make_channel<ScriptVerdict>();
    std::tie(fire_tx, fire_rx) = base::make_channel<ScriptFireRequest>();
    grants.lab_ids = {"lab-1"};
    grants.loop_ids = {"loop-1"};
    grants.read_collections = {"notes"};
    grants.write_collections = {"notes"};
    const std::pair<const char*, bool> imports[] = {{"fire", false},         {"lab_verdict", false},
                                                    {"graph_create", true},  {"graph_put", false},
                                                    {"graph_relate", false}, {"graph_query", false}};
    add(0, guest("", std::string(kEcho)));
    for (unsigned i = 0; i < std::size(imports); ++i) add(i + 1, import_guest(imports[i].first, imports[i].second));
  }

  void add(unsigned kind, const std::string& wat) {
    auto bytes = wasm::wat_to_wasm(wat);
    check(bytes.ok(), "the guest assembles", bytes.ok() ? "" : bytes.error());
    auto module = engine.compile(*bytes);
    check(module.ok(), "the guest compiles", module.ok() ? "" : module.error());
    modules.emplace(kind, *module);
  }

  ScriptRunReport run(unsigned kind, std::string input) {
    ScriptRunRequest req;
    req.script_id = "s1";
    req.script_name = "Fuzz";
    req.input = std::move(input);
    req.module = modules.at(kind);
    req.grants = grants;
    req.store = store;
    req.fuel = 10'000'000;
    req.verdict_tx = verdict_tx;
    req.fire_tx = fire_tx;
    ScriptLimits limits;
    limits.deadline_ms = 5000;
    return run_script(std::move(req), ScriptRunEnv{engine, log_tx, limits, nullptr});
  }
};

Host& host() {
  static Host h;
  return h;
}

// "notes" and the text, as the two-text guest reads them.
std::string two_texts(std::string_view first, std::string_view second) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((first.size() >> (8 * i)) & 0xff);
  return out + std::string(first) + std::string(second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const unsigned kind = in.choice(7);
  const std::string_view text = in.rest();
  Host& h = host();
  const auto report = h.run(kind, kind == 3 ? two_texts("notes", text) : std::string(text));
  (void)h.log_rx.drain();

  check(!report.text.starts_with("script trapped") && !report.text.starts_with("script host failed"),
        "guest JSON never breaks the run", report.text);
  if (kind == 0) {
    const json reply = json::parse(text, nullptr, false);
    const bool ok = reply.is_object() && reply.contains("ok") && reply["ok"] == true;
    check(report.ok == ok, "a result is ok only as an object with \"ok\": true", report.text);
  } else {
    check(!report.text.starts_with("guest result is not JSON"), "an import answers JSON", report.text);
  }
  for (const ScriptFireRequest& fire : h.fire_rx.drain()) {
    check(kind == 1 && fire.loop_id == "loop-1", "only a granted loop is fired", fire.loop_id);
  }
  for (const ScriptVerdict& verdict : h.verdict_rx.drain()) {
    check(kind == 2 && verdict.lab_id == "lab-1" && !verdict.subject_item_id.empty(),
          "only a granted lab gets a verdict, and with its subject", verdict.lab_id);
  }
  return 0;
}
