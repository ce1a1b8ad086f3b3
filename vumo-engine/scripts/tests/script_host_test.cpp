// The script host's engine side with real guests: wat guests compiled by
// wabt, a real store in a scratch folder, runs on the runtime's threads.

#include "vumo/engine/scripts/script_host.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "runtime_fixture.hpp"
#include "scoped_env.hpp"
#include "vumo/base/encoding.hpp"
#include "vumo/engine/agents/invoke_replies.hpp"
#include "vumo/engine/commands/cmd_dispatch.hpp"
#include "vumo/engine/scripts/script_grants.hpp"
#include "vumo/engine/store/data_store.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/runtime/api/script_requests.hpp"
#include "vumo/runtime/wires/wire_runtime.hpp"

namespace vumo::engine::scripts {

using agents::InvokeReplies;

namespace {

using agents::testing::node;
using agents::testing::RuntimeWorld;
using nlohmann::json;

// {"ok":true,"output":"<input>"}: the input copied behind a fixed prefix.
std::string echo_wat() {
  const std::string prefix = R"({"ok":true,"output":")";
  const size_t at = 1000 - prefix.size();
  std::string escaped;
  for (unsigned char c : prefix) escaped += fmt::format("\\{:02x}", c);
  return fmt::format(R"((module
  (memory (export "memory") 1)
  (global $heap (mut i32) (i32.const 4096))
  (data (i32.const {}) "{}")
  (func (export "alloc") (param $n i32) (result i32) (local $p i32)
    (local.set $p (global.get $heap))
    (global.set $heap (i32.add (global.get $heap) (local.get $n)))
    (local.get $p))
  (func (export "run") (param $a i32) (param $al i32) (param $in i32) (param $n i32) (result i64) (local $i i32)
    (block $done (loop $copy
      (br_if $done (i32.ge_u (local.get $i) (local.get $n)))
      (i32.store8 (i32.add (i32.const 1000) (local.get $i)) (i32.load8_u (i32.add (local.get $in) (local.get $i))))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $copy)))
    (i32.store8 (i32.add (i32.const 1000) (local.get $n)) (i32.const 34))
    (i32.store8 (i32.add (i32.const 1001) (local.get $n)) (i32.const 125))
    (i64.or (i64.shl (i64.const {}) (i64.const 32)) (i64.extend_i32_u (i32.add (local.get $n) (i32.const {}))))))
)",
                     at, escaped, at, prefix.size() + 2);
}

std::string echo_b64() {
  auto bytes = wasm::wat_to_wasm(echo_wat());
  EXPECT_TRUE(bytes.ok()) << (bytes.ok() ? "" : bytes.error());
  return base::base64_encode(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
}

std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ScriptHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("JAXO_DATA_DIR", w_.dir().string());
    env_.unset("VUMO_SCRIPT_FUEL");
    auto& board = w_.snap().board;
    board.agents.push_back(node("s1", "Runner", "builtin-script"));
    board.agents.push_back(node("s2", "", "builtin-script"));
    board.wires.push_back(core::WireSnapshot{"s1", "s2", std::nullopt, std::nullopt});
    board.wires.push_back(core::WireSnapshot{"a1", "s1", std::nullopt, std::nullopt});
    for (const char* id : {"s1", "s2"}) {
      auto e = w_.world.spawn();
      w_.world.insert(e, protocol::NodeId{id}, protocol::ScriptModule{}, protocol::ScriptResult{},
                      runtime::wires::ScriptInbox{}, runtime::wires::Buffer{});
      if (std::string(id) == "s1") w_.world.insert(e, protocol::NodeName{"Runner"});
    }
    std::array<uint8_t, 32> key{};
    auto store = store::open_store(w_.dir(), key, [](LogLevel, std::string_view) {});
    ASSERT_TRUE(store.ok()) << store.error();
    w_.world.insert_resource(std::move(*store));
    install_script_command_hooks(w_.world);
    install_script_runtime(w_.world);
    ASSERT_TRUE(w_.world.has_resource<ScriptHost>());
  }
  void TearDown() override {
    w_.world.remove_resource<ScriptHost>();
    w_.world.remove_resource<store::StoreHandle>();
  }

  runtime::scripts::ScriptRuntime& rt() { return *w_.world.get_resource<ScriptHost>()->runtime; }
  const store::StoreHandle* store() { return w_.world.get_resource<store::StoreHandle>(); }
  LogFn log() { return board::board_log_fn(w_.world); }
  ecs::Entity entity(const std::string& id) { return *board::find_node_entity(w_.world, id); }
  const protocol::ScriptResult& result(const std::string& id) {
    return *w_.world.get<protocol::ScriptResult>(entity(id));
  }

  // Drains until the node's result reaches `seq` (runs finish on their own threads).
  void await_seq(const std::string& id, uint64_t seq) {
    for (int i = 0; i < 2000 && result(id).seq < seq; ++i) {
      drain_script_results(w_.world);
      if (result(id).seq < seq) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(result(id).seq, seq);
  }

  runtime::api::ScriptReply ask(runtime::api::ScriptAction action, std::string script,
                                std::optional<std::string> caller, bool privileged) {
    auto [tx, rx] = base::make_channel<runtime::api::ApiScriptRequest>();
    auto [reply_tx, reply_rx] = base::make_reply<runtime::api::ScriptReply>();
    w_.world.insert_resource(runtime::api::ApiScriptRx{std::move(rx)});
    (void)tx.send(runtime::api::ApiScriptRequest{std::move(action), std::move(script), std::move(caller),
                                                 std::move(reply_tx), privileged});
    drain_script_requests(w_.world);
    std::optional<runtime::api::ScriptReply> got;
    EXPECT_EQ(reply_rx.try_take(&got), base::ReplyStatus::kValue);
    return got ? *got : runtime::api::ScriptReply{runtime::api::ScriptNotFound{"no reply"}};
  }

  vumo::testing::ScopedEnv env_;
  RuntimeWorld w_;
};

TEST(ScriptGrants, ScriptGrantsFollowWireDirectionKindAndFarEnd) {
  core::GridSnapshot b;
  b.agents = {node("s", "S", "builtin-script"),
              node("t1", "Sales", "builtin-table"),
              node("t2", "Sales", "builtin-table"),
              node("t3", "Leads", "builtin-table"),
              node("t4", "Notes", "builtin-table"),
              node("v", "Keys", "builtin-vault"),
              node("a", "Planner"),
              node("b", "Boss"),
              node("lab", "Lab", "builtin-lab"),
              node("lab2", "Lab2", "builtin-lab"),
              node("loop", "L", "builtin-loop")};
  auto wire = [](std::string from, std::string to, std::optional<std::string> kind = std::nullopt) {
    return core::WireSnapshot{std::move(from), std::move(to), std::move(kind), std::nullopt};
  };
  b.wires = {wire("s", "t1"),
             wire("s", "t2"),
             wire("t3", "s"),
             wire("s", "t3"),
             wire("s", "t4", "Comms"),
             wire("v", "s"),
             wire("s", "a"),
             wire("b", "s"),
             wire("s", "lab", "Relation"),
             wire("lab2", "s"),
             wire("s", "loop"),
             wire("s", "loop"),
             wire("loop", "s"),
             wire("s", "ghost", "DataAccess"),
             wire("s", "s")};
  const runtime::scripts::ScriptGrants g = script_wire_grants(b, "s");
  using V = std::vector<std::string>;
  EXPECT_EQ(g.data_prefixes, (V{"Leads", "Sales"}));
  EXPECT_EQ(g.write_collections, (V{"Leads", "Sales"}));
  EXPECT_EQ(g.read_collections, (V{"Leads"}));
  EXPECT_EQ(g.vaults, (V{"Keys"}));
  EXPECT_EQ(g.prompt_targets, (V{"Planner"}));  // not Boss, whose wire comes in
  EXPECT_EQ(g.lab_ids, (V{"lab"}));
  EXPECT_EQ(g.loop_ids, (V{"loop"}));
  EXPECT_EQ(wired_loop_ids(b, "loop"), V{});

  const runtime::scripts::ScriptGrants none = script_wire_grants(b, "t4");
  EXPECT_TRUE(none.data_prefixes.empty() && none.prompt_targets.empty() && none.loop_ids.empty());

  b.wires = {wire("a", "s"), wire("a", "s"), wire("a", "t1"), wire("b", "s", "Relation")};
  using P = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(script_prompt_targets(b, "a"), (P{{"s", "S"}}));
  EXPECT_EQ(script_prompt_targets(b, "b"), P{});  // a Relation wire does not invoke
  EXPECT_EQ(script_prompt_targets(b, "s"), P{});
  EXPECT_EQ(script_prompt_targets(b, "nobody"), P{});
}

TEST_F(ScriptHostTest, ScriptUploadsCompileBeforeTheyAreStoredAndFiled) {
  const auto modules = w_.dir() / "modules";
  auto bad = set_script_module(store(), &rt(), "s1", "@@@", log());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("bad base64: ", 0), 0u);

  // Decodes, but is no module: refused, nothing stored or filed.
  auto junk = set_script_module(store(), &rt(), "s1", "AAAA", log());
  ASSERT_FALSE(junk.ok());
  const std::string junk_id = base::sha256_hex(std::string(3, '\0'));
  EXPECT_EQ(junk.error().rfind(fmt::format("script module {} failed to compile: ", junk_id), 0), 0u) << junk.error();
  EXPECT_FALSE(std::filesystem::exists(modules / "s1.wasm"));
  EXPECT_EQ(*store::load_module(*store(), junk_id), std::nullopt);
  EXPECT_FALSE(set_script_module(store(), &rt(), "s1", "", log()).ok());  // zero bytes are no module either

  EXPECT_EQ(set_script_module(nullptr, &rt(), "s1", echo_b64(), log()).error(), "store unavailable");

  auto s1 = set_script_module(store(), &rt(), "s1", echo_b64(), log());
  auto s2 = set_script_module(store(), nullptr, "s2", echo_b64(), log());  // checked by a fresh engine
  ASSERT_TRUE(s1.ok() && s2.ok());
  const std::string bytes = *wasm::wat_to_wasm(echo_wat());
  EXPECT_EQ(s1->module_id, base::sha256_hex(bytes));
  EXPECT_EQ(s2->module_id, s1->module_id);
  EXPECT_EQ(s1->persist_error, std::nullopt);
  EXPECT_EQ(file_text(modules / "s1.wasm"), bytes);
  EXPECT_EQ(file_text(modules / "s2.wasm"), bytes);

  // A node id the file-name rule refuses: attached, with the reason.
  auto evil = set_script_module(store(), &rt(), "../evil", echo_b64(), log());
  ASSERT_TRUE(evil.ok());
  ASSERT_TRUE(evil->persist_error.has_value());
  EXPECT_FALSE(std::filesystem::exists(w_.dir() / "evil.wasm"));

  // A fresh cache compiles from the store; an unknown id is nothing, silently.
  {
    std::lock_guard lk(rt().modules_mu);
    rt().modules.clear();
  }
  EXPECT_TRUE(compile_stored_module(&rt(), store(), s1->module_id, log()).has_value());
  EXPECT_EQ(rt().modules.count(s1->module_id), 1u);
  const size_t lines = w_.log.size();
  EXPECT_FALSE(compile_stored_module(&rt(), store(), std::string(64, 'a'), log()).has_value());
  EXPECT_FALSE(compile_stored_module(nullptr, store(), s1->module_id, log()).has_value());
  EXPECT_EQ(w_.log.size(), lines);
}

TEST_F(ScriptHostTest, ScriptApiRequestsAttachRunAndReadTheResult) {
  const auto text = [](const runtime::api::ScriptReply& r) -> std::string {
    if (auto* x = std::get_if<runtime::api::ScriptNotFound>(&r)) return "404 " + x->message;
    if (auto* x = std::get_if<runtime::api::ScriptRejected>(&r)) return "422 " + x->message;
    if (auto* x = std::get_if<runtime::api::ScriptForbidden>(&r)) return "403 " + x->message;
    return "other";
  };
  EXPECT_EQ(text(ask(runtime::api::ScriptRun{"x"}, "nope", std::nullopt, true)), "404 'nope' resolves to no node");
  EXPECT_EQ(text(ask(runtime::api::ScriptRun{"x"}, "Notes", std::nullopt, true)), "422 'Notes' is not a Script node");
  EXPECT_EQ(text(ask(runtime::api::ScriptRun{"x"}, "s1", "a2", false)),
            "403 not authorized for script 's1' — an agent needs an agent→script wire to it");
  EXPECT_EQ(text(ask(runtime::api::ScriptRun{"x"}, "Runner", "a1", false)),
            "422 no wasm tool attached to 'Runner' — POST /api/v1/script/Runner/module first");
  EXPECT_EQ(text(ask(runtime::api::ScriptSetModule{"AAAA"}, "s1", std::nullopt, true)).rfind("422 script module ", 0),
            0u);
  EXPECT_EQ(w_.world.get<protocol::ScriptModule>(entity("s1"))->value, "");

  auto set = ask(runtime::api::ScriptSetModule{echo_b64()}, "Runner", "a1", false);
  ASSERT_TRUE(std::holds_alternative<runtime::api::ScriptModuleSet>(set)) << text(set);
  const auto& attached = std::get<runtime::api::ScriptModuleSet>(set);
  EXPECT_EQ(attached.script, "s1");
  EXPECT_EQ(w_.world.get<protocol::ScriptModule>(entity("s1"))->value, attached.wasm_sha256);

  auto started = ask(runtime::api::ScriptRun{"hello"}, "s1", std::nullopt, true);
  ASSERT_TRUE(std::holds_alternative<runtime::api::ScriptRunStarted>(started)) << text(started);
  const auto run = std::get<runtime::api::ScriptRunStarted>(started);
  EXPECT_EQ(run.seq, 0u);
  EXPECT_EQ(run.corr.size(), 26u);
  await_seq("s1", 1);

  auto ready = ask(runtime::api::ScriptResultQuery{}, "s1", std::nullopt, true);
  ASSERT_TRUE(std::holds_alternative<runtime::api::ScriptResultReady>(ready));
  const auto& r = std::get<runtime::api::ScriptResultReady>(ready);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.output, "hello");
  EXPECT_EQ(r.seq, 1u);
  EXPECT_GT(r.fuel_used, 0u);

  auto executed = w_.events_of_kind("script.executed");
  ASSERT_EQ(executed.size(), 1u);
  EXPECT_EQ(executed[0]["payload"], (json{{"corr", run.corr},
                                          {"fuel_used", r.fuel_used},
                                          {"input_len", 5},
                                          {"node", "s1"},
                                          {"ok", true},
                                          {"output_len", 5}}));
  EXPECT_TRUE(w_.logged(fmt::format("[engine] SCRIPT Runner ok (fuel={}) — script.executed", r.fuel_used)));
}

TEST_F(ScriptHostTest, ScriptResultsAreCutCountedRecordedAndReplied) {
  // 32,767 ASCII bytes, then a 3-byte character across the cap.
  std::string big(32'767, 'x');
  for (int i = 0; i < 2411; ++i) big += "\xe2\x82\xac";
  ASSERT_EQ(big.size(), 40'000u);
  rt().results_tx.send(runtime::scripts::ScriptRunReport{"s1", "Runner", "C1", big, std::nullopt, 10, 3, true});
  drain_script_results(w_.world);
  EXPECT_EQ(result("s1"), (protocol::ScriptResult{true, std::string(32'767, 'x'), 10, 1}));
  rt().results_tx.send(
      runtime::scripts::ScriptRunReport{"s1", "Runner", "C2", "boom\n", std::string("a1"), 7, 2, false});
  rt().results_tx.send(runtime::scripts::ScriptRunReport{"gone", "Gone", "C3", "", std::nullopt, 0, 0, true});
  drain_script_results(w_.world);

  EXPECT_EQ(result("s1"), (protocol::ScriptResult{false, "boom\n", 7, 2}));  // the next report, the next seq
  auto executed = w_.events_of_kind("script.executed");
  ASSERT_EQ(executed.size(), 3u);
  EXPECT_EQ(executed[0]["payload"]["output_len"], big.size());
  EXPECT_FALSE(executed[0]["payload"].contains("error"));
  EXPECT_EQ(executed[1]["payload"]["error"], "boom\n");
  EXPECT_EQ(executed[2]["payload"]["node"], "gone");
  EXPECT_TRUE(w_.logged("[engine] script result for gone arrived after the node went away"));
  EXPECT_TRUE(w_.logged("[engine] SCRIPT Runner err (fuel=7): boom\\n — script.executed"));

  EXPECT_EQ(cut_script_output(std::string(32'768, 'y')).size(), 32'768u);  // exactly the cap stays whole

  // The failed invoked run's reply waits for the inbound channel, then goes out whole.
  auto& replies = *w_.world.get_resource<InvokeReplies>();
  ASSERT_EQ(replies.entries.size(), 1u);
  EXPECT_EQ(replies.entries[0].from, "VUMO: Runner");
  auto [tx, rx] = base::make_channel<runtime::wires::InboundPrompt>();
  w_.world.insert_resource(runtime::wires::InboundChannel{std::move(tx)});
  deliver_invoke_replies(w_.world);
  auto sent = rx.drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, "a1");
  EXPECT_EQ(sent[0].body, "boom\n");
  EXPECT_EQ(sent[0].corr, "C2");
  EXPECT_TRUE(sent[0].engine_origin);
  EXPECT_TRUE(replies.entries.empty());
}

TEST_F(ScriptHostTest, ScriptWirePayloadsStartOneRunEachInOrder) {
  auto set = set_script_module(store(), &rt(), "s1", echo_b64(), log());
  ASSERT_TRUE(set.ok());
  w_.world.get_mut<protocol::ScriptModule>(entity("s1"))->value = set->module_id;
  auto fill = [&](const std::string& id) {
    auto buffer = w_.world.get_mut<runtime::wires::Buffer>(entity(id));
    buffer->queue = {{"one", std::nullopt, 0, std::nullopt},
                     {"two", std::string("K"), 0, std::nullopt},
                     {"three", std::nullopt, 0, std::nullopt}};
  };
  fill("s1");
  fill("s2");  // no module: consumed with a warning each, no report
  engine_script_system(w_.world);
  EXPECT_TRUE(w_.world.get<runtime::wires::Buffer>(entity("s1"))->queue.empty());
  EXPECT_TRUE(w_.world.get<runtime::wires::Buffer>(entity("s2"))->queue.empty());
  EXPECT_TRUE(w_.logged("[engine] SCRIPT-WIRE-RUN s1 (corr K, input 3B)"));
  size_t no_module = 0;
  for (const auto& l : w_.log)
    no_module += l.rfind("[engine] SCRIPT-RUN s2: no wasm module attached — skipping run (corr=", 0) == 0;
  EXPECT_EQ(no_module, 3u);

  await_seq("s1", 3);
  std::vector<std::string> corrs;
  for (auto& e : w_.events_of_kind("script.executed")) corrs.push_back(e["payload"]["corr"]);
  ASSERT_EQ(corrs.size(), 3u);  // s2 reported nothing
  std::sort(corrs.begin(), corrs.end());
  EXPECT_EQ(std::unique(corrs.begin(), corrs.end()), corrs.end());
  EXPECT_EQ(std::count(corrs.begin(), corrs.end(), "K"), 1);
  for (const auto& c : corrs) {
    if (c != "K") {
      EXPECT_EQ(c.size(), 26u);
    }
  }
}

TEST_F(ScriptHostTest, InvokeScriptRepliesToTheAgentOrDeniesWithoutAWire) {
  auto set = set_script_module(store(), &rt(), "s1", echo_b64(), log());
  ASSERT_TRUE(set.ok());
  w_.world.get_mut<protocol::ScriptModule>(entity("s1"))->value = set->module_id;
  const auto& hooks = *w_.world.get_resource<commands::ScriptCommandHooks>();
  std::vector<std::string> lines;
  hooks.invoke(w_.world, w_.snap(), net::cmd::InvokeScript{"Coder", "Runner", "x"}, lines);
  hooks.invoke(w_.world, w_.snap(), net::cmd::InvokeScript{"Planner", "Coder", "x"}, lines);
  hooks.invoke(w_.world, w_.snap(), net::cmd::InvokeScript{"a1", "s1", "hi"}, lines);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "REJECT InvokeScript Coder->Runner: no invoke wire");
  EXPECT_EQ(lines[1], "REJECT InvokeScript Planner->Coder: unknown agent or script");
  EXPECT_EQ(lines[2].rfind("APPLY InvokeScript Planner -> Runner (corr ", 0), 0u);
  auto& replies = w_.world.get_resource<InvokeReplies>()->entries;
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].to, "Coder");
  EXPECT_EQ(replies[0].text, "DENIED: no invoke wire — draw an arrow Coder -> Runner");
  await_seq("s1", 1);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1].to, "a1");
  EXPECT_EQ(replies[1].from, "VUMO: Runner");
  EXPECT_EQ(replies[1].text, "hi");
  EXPECT_TRUE(w_.events_of_kind("script.run_requested").empty());
}

}  // namespace
}  // namespace vumo::engine::scripts
