// Scripts on a real engine, driven through the script routes as a client
// drives them: module uploads, runs under fuel, deadline and memory cap, the
// imports that need nothing of the board, and the data and graph imports
// against the engine's own store, granted by the board's wires.

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <span>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"
#include "stalling_server.hpp"
#include "vumo/base/encoding.hpp"
#include "vumo/http/reply.hpp"
#include "vumo/http/router.hpp"
#include "vumo/http/server.hpp"
#include "vumo/wasm/runtime.hpp"
#include "wat_output_guest.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::map<std::string, std::string> admin() { return {{"Authorization", "Bearer " + std::string(kE2eApiKey)}}; }

std::string node(const char* id, const char* name, const char* template_id, int gx) {
  return snapshot_node(id, name, gx, template_id);
}
std::string wire(const char* from, const char* to, const char* kind) { return snapshot_wire(from, to, kind); }

// s1 "Runner" may prompt the agent Planner and feeds s2 "Second"; "Data" writes notes, reads facts
// and _secret, does both with both; "other" and "Nowire" have no wires.
std::string board() {
  return node("s1", "Runner", "builtin-script", 0) + node("s2", "Second", "builtin-script", 30) +
         node("p1", "Planner", "builtin-agent", 3) + node("c1", "Notes", "builtin-context", 6) +
         node("d1", "Data", "builtin-script", 9) + node("n1", "Nowire", "builtin-script", 12) +
         node("t1", "notes", "builtin-table", 15) + node("t2", "facts", "builtin-table", 18) +
         node("t3", "both", "builtin-table", 21) + node("t4", "_secret", "builtin-table", 24) +
         node("t5", "other", "builtin-table", 27) + wire("s1", "p1", "Comms") + wire("s1", "s2", "Comms") +
         wire("d1", "t1", "DataAccess") + wire("t2", "d1", "DataAccess") + wire("t3", "d1", "DataAccess") +
         wire("d1", "t3", "DataAccess") + wire("t4", "d1", "DataAccess");
}

// ---- guests ------------------------------------------------------------------------------

// The guest frame of the script tests, with "capped" at 1200 for outputs.
std::string guest(std::string_view imports, std::string_view body, std::string_view locals = "",
                  bool export_memory = true) {
  return vumo::testing::output_guest({imports, body, locals, R"((data (i32.const 1200) "capped"))", 1, export_memory});
}

// Calls `import` with the input (or, for two texts, the input split at its
// first line break), logs the reply and returns it as the run's own reply.
std::string import_guest(const std::string& import, bool two_texts) {
  const std::string sig = two_texts ? "(param i32 i32 i32 i32)" : "(param i32 i32)";
  const std::string imports = fmt::format(R"((import "vumo" "{}" (func ${} {} (result i64))))", import, import, sig);
  std::string call;
  if (two_texts) {
    call = fmt::format(R"(
      (block $found (loop $scan
        (br_if $found (i32.ge_u (local.get $k) (local.get $n)))
        (br_if $found (i32.eq (i32.load8_u (i32.add (local.get $in) (local.get $k))) (i32.const 10)))
        (local.set $k (i32.add (local.get $k) (i32.const 1)))
        (br $scan)))
      (local.set $r (call ${} (local.get $in) (local.get $k)
        (i32.add (i32.add (local.get $in) (local.get $k)) (i32.const 1))
        (i32.sub (i32.sub (local.get $n) (local.get $k)) (i32.const 1)))))",
                       import);
  } else {
    call = fmt::format("(local.set $r (call ${} (local.get $in) (local.get $n)))", import);
  }
  return guest(imports, call + " (call $log_reply (local.get $r)) (local.get $r)", "(local $k i32) (local $r i64)");
}

std::string wasm_b64(const std::string& wat) {
  auto bytes = wasm::wat_to_wasm(wat);
  EXPECT_TRUE(bytes.ok()) << (bytes.ok() ? "" : bytes.error());
  if (!bytes.ok()) return "";
  return base::base64_encode(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
}

// ---- the engine ------------------------------------------------------------------------------

struct Engine {
  TempDir data;
  TempDir logs;
  std::string base;
  std::unique_ptr<Child> child;
  std::map<std::string, std::string> extra_env;

  explicit Engine(const std::string& snapshot = board()) { std::ofstream(data.path() / "snapshot.toml") << snapshot; }
  void start() {
    auto env = isolated_engine_env(data);
    env["VUMO_SCRIPT_FUEL"] = "2000000";
    env["VUMO_SCRIPT_DEADLINE_MS"] = "3000";
    env["VUMO_SCRIPT_MEMORY_MB"] = "16";
    for (const auto& [k, v] : extra_env) env[k] = v;
    child = std::make_unique<Child>(program_path("vumo-engine"), std::vector<std::string>{}, env, logs.path());
    const int port = api_port(*child);
    ASSERT_NE(port, 0) << child->stderr_text();
    base = "http://127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(wait_for_http(base + "/healthz", "ok", 60s)) << child->stderr_text();
  }
  void stop() {
    child->kill_now(SIGTERM);
    EXPECT_EQ(child->wait_exit(30s), 0);
  }
  HttpResponse post(const std::string& path, const json& body) {
    return http_request("POST", base + path, body.dump(), admin());
  }
  HttpResponse attach(const std::string& script, const std::string& wat) {
    return post("/api/v1/script/" + script + "/module", json{{"wasm_b64", wasm_b64(wat)}});
  }
  // Runs the script and waits for its result (`wait` at most).
  json run(const std::string& script, const std::string& input, std::chrono::milliseconds wait = 10s) {
    auto started = post("/api/v1/script/" + script + "/run", json{{"input", input}});
    EXPECT_EQ(started.status, 202) << started.body;
    if (started.status != 202) return json::object();
    const auto seq = json::parse(started.body)["seq"].get<uint64_t>();
    for (const auto deadline = std::chrono::steady_clock::now() + wait; std::chrono::steady_clock::now() < deadline;) {
      auto r = http_request("GET", base + "/api/v1/script/" + script + "/result", {}, admin());
      if (r.status == 200) {
        auto body = json::parse(r.body);
        if (body["seq"].get<uint64_t>() > seq) return body;
      }
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << "no result for " << script;
    return json::object();
  }
  std::vector<json> events() {
    std::vector<json> out;
    std::ifstream in(data.path() / "events.jsonl");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(json::parse(line));
    return out;
  }
  // The reply the data guests logged last for `name`.
  std::string last_reply(const std::string& name) {
    const std::string marker = "[script " + name + "] ";
    const std::string err = child->stderr_text();
    const auto at = err.rfind(marker);
    if (at == std::string::npos) return "";
    const auto end = err.find('\n', at);
    return err.substr(at + marker.size(), end == std::string::npos ? std::string::npos : end - at - marker.size());
  }
  size_t reply_count(const std::string& name) {
    const std::string marker = "[script " + name + "] ";
    const std::string err = child->stderr_text();
    size_t n = 0;
    for (auto at = err.find(marker); at != std::string::npos; at = err.find(marker, at + 1)) ++n;
    return n;
  }
  // The reply logged for `name` after the first `before` ones: it reaches the
  // log a frame or more after the run's result, so it is waited for ("" when
  // none comes within 10 s).
  std::string reply_after(const std::string& name, size_t before) {
    for (int i = 0; i < 400; ++i) {
      if (reply_count(name) > before) return last_reply(name);
      std::this_thread::sleep_for(25ms);
    }
    return "";
  }
};

std::string error(std::string_view text) { return json{{"error", text}, {"ok", false}}.dump(); }

TEST(ScriptE2e, ModulesRunUnderTheirLimitsAndSurviveARestart) {
  Engine e;
  e.start();
  const std::string echo = guest("", "(call $out (local.get $in) (local.get $n))");
  auto attached = e.attach("s1", echo);
  ASSERT_EQ(attached.status, 200) << attached.body;
  const auto a = json::parse(attached.body);
  EXPECT_EQ(a["status"], "attached");
  EXPECT_EQ(a["node"], "s1");
  EXPECT_EQ(a["durable"], true);
  EXPECT_EQ(a["wasm_sha256"].get<std::string>().size(), 64u);
  EXPECT_EQ(read_file(e.data.path() / "modules" / "s1.wasm"), *wasm::wat_to_wasm(echo));

  // Refused uploads leave the module as it was.
  auto not_module = e.post(
      "/api/v1/script/s1/module",
      json{{"wasm_b64", base::base64_encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("hi"), 2))}});
  EXPECT_EQ(not_module.status, 422) << not_module.body;
  EXPECT_EQ(json::parse(not_module.body)["error"].get<std::string>().rfind("script module", 0), 0u) << not_module.body;
  auto bad_b64 = e.post("/api/v1/script/s1/module", json{{"wasm_b64", "@@@"}});
  EXPECT_EQ(bad_b64.status, 422);
  EXPECT_EQ(json::parse(bad_b64.body)["error"].get<std::string>().rfind("bad base64: ", 0), 0u) << bad_b64.body;

  auto started = e.post("/api/v1/script/s1/run", json{{"input", "hello"}});
  ASSERT_EQ(started.status, 202) << started.body;
  EXPECT_EQ(json::parse(started.body)["seq"], 0);
  json result = json::object();
  for (int i = 0; i < 400 && result.value("seq", 0) < 1; ++i) {
    std::this_thread::sleep_for(25ms);
    auto r = http_request("GET", e.base + "/api/v1/script/s1/result", {}, admin());
    if (r.status == 200) result = json::parse(r.body);
  }
  EXPECT_EQ(result["ok"], true) << result;
  EXPECT_EQ(result["output"], "hello");
  EXPECT_EQ(result["seq"], 1);
  const auto corr = json::parse(started.body)["corr"];
  // The chain is written a moment after the frame that recorded the run.
  const auto has_executed = [&] {
    for (const auto& ev : e.events())
      if (ev["kind"] == "script.executed" && ev["payload"]["corr"] == corr) return true;
    return false;
  };
  for (int i = 0; i < 200 && !has_executed(); ++i) std::this_thread::sleep_for(25ms);
  bool executed = false;
  for (const auto& ev : e.events()) {
    if (ev["kind"] != "script.executed" || ev["payload"]["corr"] != corr) continue;
    executed = true;
    EXPECT_EQ(ev["payload"]["input_len"], 5);
    EXPECT_EQ(ev["payload"]["output_len"], 5);
    EXPECT_EQ(ev["payload"]["ok"], true);
    EXPECT_EQ(ev["payload"]["node"], "s1");
    EXPECT_TRUE(ev["payload"].contains("fuel_used"));
  }
  EXPECT_TRUE(executed);
  // The output went on along the wire: s2 ran with the same correlation.
  EXPECT_TRUE(
      e.child->wait_for_output(fmt::format("SCRIPT-WIRE-RUN s2 (corr {}, input 5B)", corr.get<std::string>()), 5s))
      << e.child->stderr_text();

  auto nope = e.post("/api/v1/script/nope/run", json{{"input", ""}});
  EXPECT_EQ(nope.status, 404);
  EXPECT_EQ(json::parse(nope.body)["error"], "'nope' resolves to no node");
  auto notes = e.post("/api/v1/script/Notes/run", json{{"input", ""}});
  EXPECT_EQ(notes.status, 422);
  EXPECT_EQ(json::parse(notes.body)["error"], "'Notes' is not a Script node");
  auto no_tool = e.post("/api/v1/script/Nowire/run", json{{"input", ""}});
  EXPECT_EQ(no_tool.status, 422);
  EXPECT_EQ(json::parse(no_tool.body)["error"],
            "no wasm tool attached to 'Nowire' — POST /api/v1/script/Nowire/module first");

  // Failures of the guest, each with its text.
  const std::string sleep_import = R"((import "vumo" "sleep" (func $sleep (param i64))))";
  struct Case {
    const char* name;
    std::string wat;
    std::string text;
    bool prefix = false;
  };
  const Case cases[] = {
      {"trap", guest("", "(unreachable)"), "script trapped: ", true},
      {"endless loop", guest("", "(loop $l (br $l)) (i64.const 0)"), "fuel exhausted (budget 2000000)"},
      {"no memory", guest("", "(i64.const 0)", "", false), "guest exports no 'memory'"},
      {"endless sleep", guest(sleep_import, "(call $sleep (i64.const 1000000)) (i64.const 0)"),
       "script deadline exceeded (3000 ms)"},
      {"memory cap", guest("", R"((if (i32.ne (memory.grow (i32.const 255)) (i32.const 1)) (then unreachable))
          (if (i32.ne (memory.grow (i32.const 1)) (i32.const -1)) (then unreachable))
          (call $out (i32.const 1200) (i32.const 6)))"),
       "capped"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(e.attach("s1", c.wat).status, 200) << c.name;
    const auto r = e.run("s1", "");
    const std::string out = r.value("output", "");
    if (c.prefix)
      EXPECT_EQ(out.rfind(c.text, 0), 0u) << c.name << ": " << out;
    else
      EXPECT_EQ(out, c.text) << c.name;
    if (std::string(c.name) == "endless loop") {
      EXPECT_EQ(r["fuel_used"], 2000000);
    }
  }

  // Imports that need nothing of the store.
  const std::string log_wat =
      guest("", "(call $log (local.get $in) (local.get $n)) (call $out (i32.const 0) (i32.const 0))");
  ASSERT_EQ(e.attach("s1", log_wat).status, 200);
  EXPECT_EQ(e.run("s1", "a\nb\x1b[31m")["ok"], true);
  EXPECT_TRUE(e.child->wait_for_output("[script Runner] a\\nb\\u{1b}[31m", 5s));
  EXPECT_EQ(e.child->stderr_text().find("[script Runner] a\nb"), std::string::npos);

  ASSERT_EQ(e.attach("s1", guest(R"((import "vumo" "new_id" (func $new_id (result i64))))",
                                 "(call $log_reply (call $new_id)) (call $out (i32.const 0) (i32.const 0))"))
                .status,
            200);
  size_t replies = e.reply_count("Runner");
  EXPECT_EQ(e.run("s1", "")["ok"], true);
  const std::string id_text = e.reply_after("Runner", replies);
  const auto id_reply = json::parse(id_text, nullptr, false);
  EXPECT_EQ(id_reply.value("id", "").size(), 26u) << id_text;

  // prompt_send from the input "<target>\n<text>".
  const std::string prompt_wat = import_guest("prompt_send", true);
  ASSERT_EQ(e.attach("s1", prompt_wat).status, 200);
  ASSERT_EQ(e.attach("Nowire", prompt_wat).status, 200);
  EXPECT_EQ(e.run("Nowire", "Planner\nhi")["output"], "no Comms wire to Planner");
  replies = e.reply_count("Runner");
  EXPECT_EQ(e.run("s1", "Planner\nhi")["ok"], true);
  EXPECT_EQ(e.reply_after("Runner", replies), R"({"ok":true})");

  // Runs wait in parallel, each on its own thread.
  const std::string sleeper =
      guest(sleep_import, "(call $sleep (i64.const 1000)) (call $out (i32.const 1200) (i32.const 6))");
  ASSERT_EQ(e.attach("s1", sleeper).status, 200);
  const auto before = json::parse(http_request("GET", e.base + "/api/v1/script/s1/result", {}, admin()).body);
  const uint64_t first_seq = before["seq"].get<uint64_t>();
  std::vector<std::thread> runs;
  std::atomic<int> done{0};
  for (int i = 0; i < 24; ++i)
    runs.emplace_back([&] {
      auto r = e.post("/api/v1/script/s1/run", json{{"input", ""}});
      if (r.status == 202) ++done;
    });
  for (auto& t : runs) t.join();
  EXPECT_EQ(done.load(), 24);
  json last = json::object();
  for (int i = 0; i < 400 && last.value("seq", uint64_t{0}) < first_seq + 24; ++i) {
    std::this_thread::sleep_for(25ms);
    auto r = http_request("GET", e.base + "/api/v1/script/s1/result", {}, admin());
    if (r.status == 200) last = json::parse(r.body);
  }
  EXPECT_EQ(last["output"], "capped") << last;

  // After a restart the module is loaded again from its file.
  e.stop();
  e.start();
  EXPECT_TRUE(e.child->wait_for_output("MODULE-AUTOLOAD s1 <- ", 10s)) << e.child->stderr_text();
  EXPECT_EQ(e.run("s1", "")["output"], "capped");
  e.stop();
}

TEST(ScriptE2e, DataAndGraphImportsFollowTheWires) {
  Engine e;
  e.start();
  std::string attached_import;
  // The reply of `import` run by `script` with `input`.
  auto call = [&](const std::string& script, const std::string& import, const std::string& input) {
    const bool two = import == "data_write" || import == "graph_create";
    if (attached_import != script + "/" + import) {
      EXPECT_EQ(e.attach(script, import_guest(import, two)).status, 200);
      attached_import = script + "/" + import;
    }
    const size_t before = e.reply_count(script);
    e.run(script, input);
    return e.reply_after(script, before);
  };

  EXPECT_EQ(call("Data", "data_write", "notes/a\nhello"), R"({"ok":true})");
  EXPECT_EQ(call("Data", "data_read", "notes/a"), R"({"ok":true,"value":"hello"})");
  EXPECT_EQ(call("Data", "data_write", "notes/e\n"), R"({"ok":true})");
  EXPECT_EQ(call("Data", "data_read", "notes/e"), R"({"ok":true,"value":""})");
  bool written = false;
  for (int i = 0; i < 200 && !written; ++i) {
    for (const auto& ev : e.events())
      if (ev["kind"] == "data.written" && ev["payload"].value("key", "") == "notes/a") written = true;
    if (!written) std::this_thread::sleep_for(25ms);
  }
  EXPECT_TRUE(written);

  const std::string key_chars =
      "invalid key: character ' ' not allowed (allowed: a-z A-Z 0-9 _ . : - and '/' as the dataset separator)";
  const std::pair<std::string, std::string> reads[] = {
      {"notes/missing", error("no such key: notes/missing")},
      {"facts/z", error("no such key: facts/z")},
      {"Notes/a", error("no DataAccess wire to Notes")},
      {"other/a", error("no DataAccess wire to other")},
      {"notes", error("script data keys must be <dataset>/<key> (got bare key 'notes')")},
      {"notes//a", error("invalid key: empty segment (no leading/trailing/double '/')")},
      {"notes/a b", error(key_chars)},
  };
  for (const auto& [key, reply] : reads) EXPECT_EQ(call("Data", "data_read", key), reply) << key;
  EXPECT_EQ(call("Nowire", "data_write", "notes/a\nx"), error("no DataAccess wire to notes"));

  EXPECT_EQ(call("Data", "graph_create", "notes\n{\"a\":1}"), R"({"ok":true})");
  EXPECT_EQ(call("Data", "graph_create", "facts\n{\"a\":1}"), error("no write-wire to collection facts"));
  EXPECT_EQ(call("Data", "graph_create", "notes\n[1,2]"), error("graph node must be a JSON object"));
  EXPECT_EQ(call("Data", "graph_create", "no-tes\n{}"), error("invalid collection name 'no-tes'"));

  EXPECT_EQ(call("Data", "graph_put", R"({"collection":"both","id":"x","fields":{"status":"open"}})"),
            R"({"id":"both:x","ok":true})");
  EXPECT_EQ(call("Data", "graph_put", R"({"collection":"both","id":"y","fields":{"status":"done"}})"),
            R"({"id":"both:y","ok":true})");
  EXPECT_EQ(call("Data", "graph_put", R"({"collection":"both","id":7,"fields":{}})"),
            error("put spec needs collection/id"));
  EXPECT_EQ(call("Data", "graph_relate", R"({"from":"both:x","edge":"both","to":"both:y"})"), R"({"ok":true})");
  EXPECT_EQ(call("Data", "graph_relate", R"({"from":"_user:x","edge":"both","to":"both:y"})"),
            error("graph_relate failed: relate endpoints must not be system records"));

  const auto open =
      json::parse(call("Data", "graph_query", R"({"collection":"both","filter":{"field":"status","value":"open"}})"));
  ASSERT_EQ(open["rows"].size(), 1u) << open;
  const auto walked = json::parse(call("Data", "graph_query", R"({"collection":"both","traverse":[["both"]]})"));
  ASSERT_FALSE(walked["rows"].empty()) << walked;
  for (const auto& row : walked["rows"]) EXPECT_TRUE(row.contains("both")) << row;
  EXPECT_EQ(call("Data", "graph_query", R"({"collection":"facts"})"), R"({"ok":true,"rows":[]})");
  EXPECT_EQ(call("Data", "graph_query", R"({"collection":"notes"})"), error("no read-wire to collection notes"));
  EXPECT_EQ(call("Data", "graph_query", R"({"collection":"both","traverse":[["_user"]]})"),
            error("graph_query failed: invalid traversal segment '_user'"));
  // The board keeps no table name with a leading "_" (the node above is
  // "secret"), so a system table is never granted.
  EXPECT_EQ(call("Data", "graph_query", R"({"collection":"_secret"})"), error("no read-wire to collection _secret"));
  EXPECT_EQ(call("Data", "graph_query", R"({"collection":5})"), error("query spec needs collection"));
  e.stop();
}

// "Out" may use vault keys, fire L1 and judge lab1; "Two" is wired to the
// vaults alpha and keys; L2 and lab2 are not wired.
std::string outside_board() {
  return node("o1", "Out", "builtin-script", 0) + node("o2", "Two", "builtin-script", 3) +
         node("v1", "keys", "builtin-vault", 6) + node("v2", "alpha", "builtin-vault", 9) +
         node("L1", "L1", "builtin-loop", 12) + node("L2", "L2", "builtin-loop", 15) +
         node("lab1", "lab1", "builtin-lab", 18) + node("lab2", "lab2", "builtin-lab", 21) +
         wire("o1", "v1", "DataAccess") + wire("o2", "v2", "DataAccess") + wire("o2", "v1", "DataAccess") +
         wire("o1", "L1", "Comms") + wire("o1", "lab1", "Comms");
}

// The model service and a web page, on one loopback server.
struct Outside {
  std::mutex mu;
  std::vector<json> model_calls;
  int model_status = 200;
  int page_hits = 0;
  std::unique_ptr<http::Server> server;
  std::string base;
  Outside() {
    http::Router router;
    EXPECT_TRUE(router
                    .add("POST", "/v1/messages",
                         [this](http::Request req) -> boost::asio::awaitable<http::Response> {
                           std::lock_guard lock(mu);
                           model_calls.push_back({{"key", req.header("x-api-key").value_or("")},
                                                  {"version", req.header("anthropic-version").value_or("")},
                                                  {"type", req.header("content-type").value_or("")},
                                                  {"body", json::parse(req.body, nullptr, false)}});
                           co_return http::text_response(static_cast<http::status>(model_status),
                                                         R"({"content":[{"type":"text","text":"pong"}]})");
                         })
                    .ok());
    EXPECT_TRUE(router
                    .add("GET", "/page",
                         [this](http::Request) -> boost::asio::awaitable<http::Response> {
                           std::lock_guard lock(mu);
                           ++page_hits;
                           co_return http::text_response(http::status::not_found, "no page");
                         })
                    .ok());
    auto started = http::Server::start("127.0.0.1:0", std::move(router), {});
    EXPECT_TRUE(started.ok()) << started.error();
    server = std::move(*started);
    base = "http://" + server->local_address();
  }
  ~Outside() { server->stop(); }
};

TEST(ScriptE2e, ScriptsReachTheModelTheirVaultsTheWebAndTheDrive) {
  Outside outside;
  Engine e(outside_board());
  e.extra_env = {{"VUMO_DEFAULT_MODEL", " haiku "}, {"VUMO_MODEL_API_URL", outside.base + "/v1/messages"}};
  e.start();
  const std::string api_key = "sk-e2e-model-key-123";
  const std::string token = "tok-e2e-secret-456";
  for (const auto& [name, value] : {std::pair{"api_key", api_key}, std::pair{"token", token}}) {
    auto put = http_request("PUT", e.base + "/api/v1/secret/keys/" + std::string(name), value, admin());
    ASSERT_EQ(put.status, 200) << put.body;
  }
  std::string attached;
  auto call = [&](const std::string& script, const std::string& import, const std::string& input) {
    if (attached != script + "/" + import) {
      EXPECT_EQ(e.attach(script, import_guest(import, false)).status, 200);
      attached = script + "/" + import;
    }
    const size_t before = e.reply_count(script);
    e.run(script, input);
    return e.reply_after(script, before);
  };

  EXPECT_EQ(call("Out", "llm", "ping"), R"({"completion":"pong","ok":true})");
  {
    std::lock_guard lock(outside.mu);
    ASSERT_EQ(outside.model_calls.size(), 1u);
    EXPECT_EQ(outside.model_calls[0]["key"], api_key);
    EXPECT_EQ(outside.model_calls[0]["version"], "2023-06-01");
    EXPECT_EQ(outside.model_calls[0]["type"], "application/json");
    EXPECT_EQ(
        outside.model_calls[0]["body"],
        json::parse(R"({"max_tokens":1024,"messages":[{"content":"ping","role":"user"}],"model":"claude-haiku-4-5"})"));
  }
  EXPECT_TRUE(e.child->wait_for_output("LLM claude-haiku-4-5 (4B in → 4B out) — llm.called", 5s));
  outside.model_status = 401;
  EXPECT_EQ(call("Out", "llm", "ping"), error("llm http 401"));
  EXPECT_EQ(call("Two", "llm", "ping"),
            error("vault 'alpha' has no 'api_key' secret (set it: vumo-cli secret set alpha/api_key <ANTHROPIC_KEY>)"));

  EXPECT_EQ(call("Out", "env_get", "token"), R"({"ok":true,"value":"***"})");
  EXPECT_EQ(call("Out", "env_get", "missing"), error("env missing unset"));

  EXPECT_EQ(call("Out", "http_fetch", json{{"url", outside.base + "/page"}}.dump()),
            R"({"body":"no page","ok":true,"status":404})");
  EXPECT_EQ(call("Out", "http_fetch", json{{"url", ""}}.dump()), error("http: empty url"));

  EXPECT_EQ(call("Out", "fire", R"({"loop_id":"L1"})"), R"({"ok":true})");
  EXPECT_EQ(call("Out", "fire", R"({"loop_id":"L2"})"),
            error("no fire-wire to loop L2: draw caller->Loop to grant the right to fire (the wire is the authority; "
                  "no wire, no fire)"));
  EXPECT_EQ(call("Out", "fire", R"({"loop_id":5})"), error("loop_id required"));
  EXPECT_EQ(call("Out", "lab_subject", "lab1"), error("lab lab1: nothing under glass at spawn — re-run to re-read"));
  EXPECT_EQ(call("Out", "lab_subject", "lab2"),
            error("no invoke-wire to lab lab2: draw script->Lab to grant the right to judge (the wire is the "
                  "authority; no wire, no verdict)"));
  EXPECT_EQ(call("Out", "lab_verdict", R"({"lab_id":"lab1","approve":true})"),
            error("subject_item_id is MANDATORY: name what you read (lab_subject) — a judge cannot judge blind"));
  EXPECT_EQ(call("Out", "lab_verdict", R"({"lab_id":"lab1","subject_item_id":"it","approve":"yes"})"),
            error("approve: bool required"));
  EXPECT_EQ(call("Out", "lab_verdict", R"({"lab_id":"lab1","subject_item_id":"it","approve":true})"), R"({"ok":true})");

  // A stopped engine has written its whole chain.
  e.stop();
  int accessed = 0;
  for (const auto& ev : e.events()) {
    if (ev["kind"] == "secret.accessed") ++accessed;
    if (ev["kind"] == "llm.called") {
      EXPECT_EQ(ev["payload"]["model"], "claude-haiku-4-5");
      EXPECT_EQ(ev["payload"]["prompt_len"], 4);
      EXPECT_EQ(ev["payload"]["completion_len"], 4);
    }
  }
  EXPECT_GE(accessed, 2);
  // Neither secret value reached the chain or the log.
  for (const auto& file : {e.data.path() / "events.jsonl"}) {
    const std::string text = read_file(file);
    EXPECT_EQ(text.find(api_key), std::string::npos);
    EXPECT_EQ(text.find(token), std::string::npos);
  }
  EXPECT_EQ(e.child->stderr_text().find(token), std::string::npos);
  EXPECT_EQ(e.child->stderr_text().find(api_key), std::string::npos);
}

// A script's fetch of a body sent at one byte a second (or a model call that
// never answers) would hold its run for the request's whole time-out:
// SIGTERM cancels it, and the engine ends with status 0 within its 2 s
// deadline.
TEST(ScriptE2e, SigtermCancelsAScriptsSlowRequest) {
  for (const char* import : {"http_fetch", "llm"}) {
    SCOPED_TRACE(import);
    vumo::testing::StallingServer slow(std::chrono::milliseconds(1000));
    Engine e(outside_board());
    e.extra_env = {{"VUMO_MODEL_API_URL", slow.url("/v1/messages")}};
    e.start();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    auto put = http_request("PUT", e.base + "/api/v1/secret/keys/api_key", "sk-e2e-model-key-123", admin());
    ASSERT_EQ(put.status, 200) << put.body;
    ASSERT_EQ(e.attach("Out", import_guest(import, false)).status, 200);
    const std::string input = std::string(import) == "llm" ? "ping" : json{{"url", slow.url("/page")}}.dump();
    auto started = e.post("/api/v1/script/Out/run", json{{"input", input}});
    ASSERT_EQ(started.status, 202) << started.body;
    ASSERT_TRUE(slow.wait_requests(1)) << e.child->stderr_text();

    const auto signalled = std::chrono::steady_clock::now();
    e.child->kill_now(SIGTERM);
    ASSERT_EQ(e.child->wait_exit(30s), 0) << e.child->stderr_text();
    const auto took = std::chrono::steady_clock::now() - signalled;
    std::printf("[ figures ] SIGTERM to exit with a script's %s in flight: %.0f ms\n", import,
                std::chrono::duration<double, std::milli>(took).count());
    EXPECT_LT(took, 2s) << e.child->stderr_text();
  }
}

}  // namespace
}  // namespace vumo::e2e

namespace vumo::e2e {
namespace {

uintmax_t bytes_under(const std::filesystem::path& dir) {
  uintmax_t total = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec))
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  return total;
}

// A script that reads its secret 200,000 times in one run gets every value,
// and the chain and the log take its first reads one by one and the rest
// as one count.
TEST(ScriptE2e, ASecretReadTwoHundredThousandTimesAddsLittleToTheChainAndTheLog) {
  Engine e(outside_board());
  e.extra_env = {{"VUMO_SCRIPT_FUEL", "400000000"}, {"VUMO_SCRIPT_DEADLINE_MS", "120000"}};
  e.start();
  auto put = http_request("PUT", e.base + "/api/v1/secret/keys/token", "tok-e2e-flood-789", admin());
  ASSERT_EQ(put.status, 200) << put.body;
  constexpr int kReads = 200'000;
  // Each reply is read and dropped: the allocator hands out one buffer again and again.
  const std::string reader =
      vumo::testing::output_guest({R"((import "vumo" "env_get" (func $env_get (param i32 i32) (result i64))))",
                                   fmt::format(R"(
      (block $done (loop $again
        (br_if $done (i32.ge_s (local.get $i) (i32.const {})))
        (global.set $heap (i32.const 8192))
        (local.set $r (call $env_get (local.get $in) (local.get $n)))
        (local.set $i (i32.add (local.get $i) (i32.const 1)))
        (br $again)))
      (global.set $heap (i32.const 16384))
      (call $log_reply (local.get $r))
      (call $out (i32.const 0) (i32.const 0)))",
                                               kReads),
                                   "(local $i i32) (local $r i64)", "", 1});
  ASSERT_EQ(e.attach("Out", reader).status, 200);
  auto footprint = [&] {
    return std::filesystem::file_size(e.data.path() / "events.jsonl") + bytes_under(e.data.path() / "logs") +
           e.child->stderr_text().size() + e.child->stdout_text().size();
  };
  const auto before = footprint();
  const json result = e.run("Out", "token", 120s);
  ASSERT_EQ(result["ok"], true) << result.dump();
  EXPECT_EQ(e.reply_after("Out", 0), R"({"ok":true,"value":"***"})");
  ASSERT_TRUE(e.child->wait_for_output("further secret reads", 10s));
  e.stop();
  const auto added = footprint() - before;
  EXPECT_LT(added, 1'000'000u);
  RecordProperty("chain_and_log_bytes_added", static_cast<int>(added));

  int accessed = 0;
  json summary;
  for (const auto& ev : e.events()) {
    if (ev["kind"] == "secret.accessed") ++accessed;
    if (ev["kind"] == "script.executed") summary = ev["payload"]["unrecorded"];
  }
  EXPECT_GT(accessed, 0);
  EXPECT_EQ(summary["secret_reads"].get<int>() + accessed, kReads) << summary.dump();
  EXPECT_NE(e.child->stderr_text().find(fmt::format("{} further secret reads", kReads - accessed)), std::string::npos);
}

}  // namespace
}  // namespace vumo::e2e
