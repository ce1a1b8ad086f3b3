// The imports that reach beyond the run: the ES bridge (fire, lab_subject,
// lab_verdict), the model call and vault secrets, with the audit trail and
// the masking of every secret a run read; and the Messages API client
// against a local stand-in for the model service.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

#include "script_fake_store.hpp"
#include "script_guest_support.hpp"
#include "stalling_server.hpp"
#include "wat_output_guest.hpp"
#include "vumo/http/reply.hpp"
#include "vumo/http/router.hpp"
#include "vumo/http/server.hpp"
#include "vumo/runtime/scripts/script_runtime.hpp"

namespace vumo::runtime::scripts {
namespace {

using nlohmann::json;
using test::compile_guest;
using test::FakeStore;

// Every import used here, on the script tests' guest frame ($out echoes).
std::string outside_guest(std::string_view body) {
  return vumo::testing::output_guest({R"(
  (import "vumo" "fire" (func $fire (param i32 i32) (result i64)))
  (import "vumo" "lab_subject" (func $lab_subject (param i32 i32) (result i64)))
  (import "vumo" "lab_verdict" (func $lab_verdict (param i32 i32) (result i64)))
  (import "vumo" "llm" (func $llm (param i32 i32) (result i64)))
  (import "vumo" "env_get" (func $env_get (param i32 i32) (result i64)))
  (import "vumo" "http_fetch" (func $http_fetch (param i32 i32) (result i64))))",
                                      body, "", "", 2});
}

// Logs the reply of `import` called with the whole input.
std::string call_guest(std::string_view import) {
  return outside_guest(
      fmt::format("(call $log_reply (call ${} (local.get $in) (local.get $n))) "
                  "(call $out (i32.const 0) (i32.const 0))",
                  import));
}

// The model service as a fake: remembers its calls, answers as told.
struct FakeModel : ModelCaller {
  std::mutex mu;
  std::vector<json> calls;
  base::Result<std::string> answer = std::string("pong");
  bool throws = false;
  base::Result<std::string> complete(std::string_view key, std::string_view model, std::string_view prompt) override {
    std::lock_guard lock(mu);
    calls.push_back({{"key", key}, {"model", model}, {"prompt", prompt}});
    if (throws) throw std::runtime_error("lost");
    return answer;
  }
};

class ScriptOutsideTest : public ::testing::Test {
 protected:
  ScriptOutsideTest() : rt_(std::move(*ScriptRuntime::create(ScriptRuntimeOptions{}))) {
    std::tie(log_tx_, log_rx_) = base::make_channel<std::string>();
    std::tie(audit_tx_, audit_rx_) = base::make_channel<wires::SecretAuditNotice>();
    grants_.loop_ids = {"L1"};
    grants_.lab_ids = {"lab1", "lab3"};
    grants_.vaults = {"keys"};
    for (const char* name : {"fire", "lab_subject", "lab_verdict", "llm", "env_get", "http_fetch"})
      modules_[name] = compile_guest(rt_->engine, call_guest(name));
  }

  ScriptRunReport run(const wasm::Module& module, std::string input,
                      std::shared_ptr<const wasm::StopSignal> stop = nullptr) {
    ScriptRunRequest req;
    req.script_id = "s1";
    req.script_name = "Judge";
    req.corr_id = "corr-1";
    req.input = std::move(input);
    req.module = module;
    req.grants = grants_;
    req.model = "claude-haiku-4-5";
    req.model_caller = caller_ ? caller_ : model_;
    req.store = store_;
    req.secret_audit_tx = audit_tx_;
    req.context_snapshot = context_;
    req.fire_tx = rt_->fire_tx;
    req.verdict_tx = rt_->verdict_tx;
    req.llm_calls_tx = rt_->llm_calls_tx;
    req.fetch_policy = policy_;
    req.fuel = 10'000'000;
    return run_script(std::move(req), ScriptRunEnv{rt_->engine, log_tx_, ScriptLimits{}, std::move(stop)});
  }
  // The import's reply, as the guest logged it.
  std::string call(const std::string& import, std::string input) {
    const auto report = run(modules_.at(import), std::move(input));
    EXPECT_TRUE(report.ok) << import << ": " << report.text;
    auto lines = log_rx_.drain();
    const std::string prefix = "[script Judge] ";
    if (lines.size() != 1 || lines[0].rfind(prefix, 0) != 0) {
      ADD_FAILURE() << import << ": " << lines.size() << " lines";
      return "";
    }
    return lines[0].substr(prefix.size());
  }
  static std::string error(std::string_view text) { return json{{"error", text}, {"ok", false}}.dump(); }

  std::unique_ptr<ScriptRuntime> rt_;
  std::map<std::string, wasm::Module> modules_;
  ScriptGrants grants_;
  ScriptContext context_;
  outbound::FetchPolicy policy_{.allow_private = true};
  std::shared_ptr<FakeModel> model_ = std::make_shared<FakeModel>();
  std::shared_ptr<ModelCaller> caller_;  // none: model_
  std::shared_ptr<FakeStore> fake_ = std::make_shared<FakeStore>();
  std::shared_ptr<ScriptStore> store_ = fake_;
  base::Sender<std::string> log_tx_;
  base::Receiver<std::string> log_rx_;
  base::Sender<wires::SecretAuditNotice> audit_tx_;
  base::Receiver<wires::SecretAuditNotice> audit_rx_;
};

TEST_F(ScriptOutsideTest, FiresAreQueuedForTheDriveOnlyThroughWires) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"loop_id":"L1"})", R"({"ok":true})"},
      {R"({"loop_id":"L1","payload":"go"})", R"({"ok":true})"},
      {R"({"loop_id":"L1","payload":{"a":1}})", R"({"ok":true})"},
      {R"({"loop_id":"L2"})",
       error("no fire-wire to loop L2: draw caller->Loop to grant the right to fire (the wire is the authority; no "
             "wire, no fire)")},
      {R"({"loop_id":7})", error("loop_id required")},
      {R"({"payload":"x"})", error("loop_id required")},
  };
  for (const auto& [spec, reply] : cases) EXPECT_EQ(call("fire", spec), reply) << spec;
  EXPECT_EQ(call("fire", "{bad").rfind(R"({"error":"bad json: )", 0), 0u);

  const auto fires = take_script_fire_requests(*rt_);
  ASSERT_EQ(fires.size(), 3u);
  EXPECT_EQ(fires[0].from, "s1");
  EXPECT_EQ(fires[0].loop_id, "L1");
  EXPECT_EQ(fires[0].payload, std::nullopt);
  EXPECT_EQ(fires[1].payload, "go");
  EXPECT_EQ(fires[2].payload, std::nullopt) << "a payload that is no text leaves the loop's own";
  EXPECT_TRUE(take_script_fire_requests(*rt_).empty());
}

TEST_F(ScriptOutsideTest, RunsOfferTheirFiresInTheOrderTheySentThem) {
  const auto twice = compile_guest(rt_->engine, outside_guest(R"(
      (drop (call $fire (local.get $in) (local.get $n))) (drop (call $fire (local.get $in) (local.get $n)))
      (call $out (i32.const 0) (i32.const 0)))"));
  ASSERT_TRUE(run(twice, R"({"loop_id":"L1","payload":"a"})").ok);
  ASSERT_TRUE(run(twice, R"({"loop_id":"L1","payload":"b"})").ok);
  std::vector<std::string> payloads;
  for (const auto& f : take_script_fire_requests(*rt_)) payloads.push_back(f.payload.value_or(""));
  EXPECT_EQ(payloads, (std::vector<std::string>{"a", "a", "b", "b"}));
}

TEST_F(ScriptOutsideTest, LabSubjectsComeFromTheSnapshotTakenAtTheStart) {
  const json subject = {{"item_id", "it-1"},
                        {"payload", "p"},
                        {"lineage", {{"workflow_id", "w"}, {"source_node_id", "L1"}, {"step_seq", 2}}},
                        {"parent_ids", json::array()}};
  publish_script_context(*rt_, {{"lab1", subject}});
  context_ = script_context_snapshot(*rt_);
  publish_script_context(*rt_, {});  // what a run holds does not change with the drive's next frame
  EXPECT_EQ(call("lab_subject", "lab1"), json({{"ok", true}, {"value", subject}}).dump());
  EXPECT_EQ(call("lab_subject", "lab3"), error("lab lab3: nothing under glass at spawn — re-run to re-read"));
  EXPECT_EQ(call("lab_subject", "lab2"),
            error("no invoke-wire to lab lab2: draw script->Lab to grant the right to judge (the wire is the "
                  "authority; no wire, no verdict)"));
  EXPECT_TRUE(script_context_snapshot(*rt_).empty());
}

TEST_F(ScriptOutsideTest, VerdictsAreCheckedInOrderAndNarrowedScores) {
  const std::string no_wire = error(
      "no invoke-wire to lab lab2: draw script->Lab to grant the right to judge (the wire is the authority; no "
      "wire, no verdict)");
  const std::string mandatory =
      error("subject_item_id is MANDATORY: name what you read (lab_subject) — a judge cannot judge blind");
  const std::pair<std::string, std::string> refused[] = {
      {R"({"lab_id":"lab2","subject_item_id":"it","approve":true})", no_wire},
      {R"({"lab_id":"lab1","approve":"yes"})", mandatory},
      {R"({"lab_id":"lab1","subject_item_id":"","approve":true})", mandatory},
      {R"({"lab_id":"lab1","subject_item_id":"it","approve":"yes"})", error("approve: bool required")},
  };
  for (const auto& [spec, reply] : refused) EXPECT_EQ(call("lab_verdict", spec), reply) << spec;
  EXPECT_TRUE(take_script_verdicts(*rt_).empty());

  const std::string ok = R"({"ok":true})";
  EXPECT_EQ(call("lab_verdict", R"({"lab_id":"lab1","subject_item_id":"it","approve":true,"scalar":3,"note":"n"})"),
            ok);
  EXPECT_EQ(call("lab_verdict", R"({"lab_id":"lab1","subject_item_id":"it","approve":false,"scalar":"3"})"), ok);
  EXPECT_EQ(call("lab_verdict", R"({"lab_id":"lab1","subject_item_id":"it","approve":true,"scalar":1e39})"), ok);
  const auto verdicts = take_script_verdicts(*rt_);
  ASSERT_EQ(verdicts.size(), 3u);
  EXPECT_EQ(verdicts[0].from, "s1");
  EXPECT_EQ(verdicts[0].lab_id, "lab1");
  EXPECT_EQ(verdicts[0].note, "n");
  EXPECT_EQ(verdicts[0].subject_item_id, "it");
  EXPECT_EQ(verdicts[0].scalar, 3.0f);
  EXPECT_TRUE(verdicts[0].approve);
  EXPECT_EQ(verdicts[1].scalar, std::nullopt);
  EXPECT_FALSE(verdicts[1].approve);
  ASSERT_TRUE(verdicts[2].scalar.has_value());
  EXPECT_TRUE(std::isinf(*verdicts[2].scalar));
}

TEST_F(ScriptOutsideTest, ModelCallsUseTheFirstVaultsKeyAndLeaveATrail) {
  fake_->secrets["KEYS/api_key"] = "sk-test-0123456789";
  EXPECT_EQ(call("llm", "ping"), R"({"completion":"pong","ok":true})");
  ASSERT_EQ(model_->calls.size(), 1u);
  EXPECT_EQ(model_->calls[0], (json{{"key", "sk-test-0123456789"}, {"model", "claude-haiku-4-5"}, {"prompt", "ping"}}));
  const auto reports = rt_->llm_calls_rx.drain();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].node, "s1");
  EXPECT_EQ(reports[0].corr, "corr-1");
  EXPECT_EQ(reports[0].prompt_len, 4u);
  EXPECT_EQ(reports[0].completion_len, 4u);
  auto audits = audit_rx_.drain();
  ASSERT_EQ(audits.size(), 1u);
  EXPECT_EQ(audits[0], (wires::SecretAuditNotice{"accessed", "keys", "api_key", "script:Judge", std::nullopt, "s1",
                                                 std::nullopt}));

  struct Case {
    const char* name;
    std::vector<std::string> vaults;
    bool store;
    std::string reply;
  };
  fake_->secrets["MY_KEYS/api_key"] = "sk-spaced-0123456789";
  const Case cases[] = {
      {"no vault", {}, true, error("no LLM capability wire (wire this script to a Vault holding the API key)")},
      {"no store", {"keys"}, false, error("vault store unavailable")},
      {"first vault only",
       {"alpha", "keys"},
       true,
       error("vault 'alpha' has no 'api_key' secret (set it: vumo-cli secret set alpha/api_key <ANTHROPIC_KEY>)")},
      {"vault with a space", {"my keys"}, true, R"({"completion":"pong","ok":true})"},
  };
  for (const auto& c : cases) {
    grants_.vaults = c.vaults;
    store_ = c.store ? std::shared_ptr<ScriptStore>(fake_) : nullptr;
    EXPECT_EQ(call("llm", "ping"), c.reply) << c.name;
  }
  EXPECT_EQ(model_->calls.back()["key"], "sk-spaced-0123456789");
  EXPECT_EQ(rt_->llm_calls_rx.drain().size(), 1u);

  grants_.vaults = {"keys"};
  store_ = fake_;
  model_->answer = base::Err("llm http 401");
  EXPECT_EQ(call("llm", ""), error("llm http 401"));
  model_->throws = true;
  EXPECT_EQ(call("llm", "x"), error("llm call task failed"));
  fake_->fail = "disk";
  EXPECT_EQ(call("llm", "x"), error("vault api_key read failed")) << "the store's text stays inside";
  fake_->secrets["KEYS/api_key"] = "\xff\xfe-not-text";
  EXPECT_EQ(call("llm", "x"), error("vault api_key is not valid UTF-8"));
  EXPECT_TRUE(rt_->llm_calls_rx.drain().empty()) << "only successful calls are reported";
}

TEST_F(ScriptOutsideTest, EnvironmentSecretsAreAuditedAndNeverHandedBack) {
  fake_->secrets["KEYS/token"] = "tok-123456";
  fake_->secrets["KEYS/pin"] = "1234";
  grants_.vaults = {"keys", "other"};
  // The reply reaches the guest whole; the log line carrying it is masked.
  EXPECT_EQ(call("env_get", "token"), R"({"ok":true,"value":"***"})");
  EXPECT_EQ(call("env_get", "pin"), R"({"ok":true,"value":"1234"})") << "values under 6 bytes are not masked";
  EXPECT_EQ(call("env_get", "missing"), error("env missing unset"));
  EXPECT_EQ(call("env_get", ""), error("env  unset"));
  const auto audits = audit_rx_.drain();
  ASSERT_EQ(audits.size(), 2u);
  EXPECT_EQ(audits[0].name, "token");
  EXPECT_EQ(audits[0].by, "script:Judge");

  // A run that read the secret hands back no copy of it, whatever carries it.
  const auto leak = compile_guest(rt_->engine, outside_guest(R"(
      (i32.store (i32.const 2000) (i32.const 0x656b6f74))  ;; "toke"
      (i32.store8 (i32.const 2004) (i32.const 0x6e))       ;; "n"
      (drop (call $env_get (i32.const 2000) (i32.const 5)))
      (call $log (local.get $in) (local.get $n))
      (call $out (local.get $in) (local.get $n)))"));
  const auto report = run(leak, "say tok-123456 twice tok-123456");
  EXPECT_TRUE(report.ok) << report.text;
  EXPECT_EQ(report.text, "say *** twice ***");
  EXPECT_EQ(log_rx_.drain(), std::vector<std::string>{"[script Judge] say *** twice ***"});

  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{}, error("no Vault wire grants env")},
  };
  for (const auto& [vaults, reply] : refused) {
    grants_.vaults = vaults;
    EXPECT_EQ(call("env_get", "token"), reply);
  }
  grants_.vaults = {"keys"};
  store_ = nullptr;
  EXPECT_EQ(call("env_get", "token"), error("vault store unavailable"));
  store_ = fake_;
  fake_->fail = "disk";
  EXPECT_EQ(call("env_get", "token"), error("vault read: disk"));
}

// A web server for http_fetch: /ok, /missing, /echo (records what it got),
// /big (2 MiB), /redirect (to a file).
struct StubWeb {
  std::mutex mu;
  std::vector<std::string> seen;  // "<method> <body> <x-test header>"
  std::unique_ptr<http::Server> server;
  std::string base;

  StubWeb() {
    http::Router router;
    auto record = [this](http::Request req) -> boost::asio::awaitable<http::Response> {
      {
        std::lock_guard lock(mu);
        seen.push_back(fmt::format("{} {} {}", req.method_text, req.body, req.header("x-test").value_or("-")));
      }
      if (req.path == "/missing") co_return http::text_response(http::status::not_found, "nope");
      if (req.path == "/big") co_return http::text_response(http::status::ok, std::string(2 << 20, 'b'));
      if (req.path == "/redirect") {
        http::Response r = http::empty_response(http::status::found);
        r.headers.set(boost::beast::http::field::location, "file:///etc/hostname");
        co_return r;
      }
      co_return http::text_response(http::status::ok, "hello");
    };
    for (const char* path : {"/ok", "/missing", "/echo", "/big", "/redirect"}) {
      for (const char* method : {"GET", "POST"}) EXPECT_TRUE(router.add(method, path, record).ok());
    }
    auto started = http::Server::start("127.0.0.1:0", std::move(router), {});
    EXPECT_TRUE(started.ok()) << started.error();
    server = std::move(*started);
    base = "http://" + server->local_address();
  }
  ~StubWeb() { server->stop(); }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu);
    return std::exchange(seen, {});
  }
};

TEST_F(ScriptOutsideTest, HttpRequestsKeepTheFetchLimitsAndAddressRule) {
  StubWeb web;
  auto spec = [&](json r) { return r.dump(); };
  EXPECT_EQ(call("http_fetch", spec({{"url", web.base + "/ok"}})), R"({"body":"hello","ok":true,"status":200})");
  EXPECT_EQ(call("http_fetch", spec({{"url", web.base + "/missing"}})), R"({"body":"nope","ok":true,"status":404})");
  EXPECT_EQ(call("http_fetch", spec({{"url", web.base + "/echo"},
                                     {"method", "post"},
                                     {"body", "b=1"},
                                     {"headers", {{"x-test", "yes"}, {"x-skipped"}, 5}}})),
            R"({"body":"hello","ok":true,"status":200})");
  // A method that is no token is sent as GET; headers given as an object are no headers.
  EXPECT_EQ(
      call("http_fetch", spec({{"url", web.base + "/echo"}, {"method", "no such"}, {"headers", {{"x-test", "1"}}}})),
      R"({"body":"hello","ok":true,"status":200})");
  EXPECT_EQ(web.requests(), (std::vector<std::string>{"GET  -", "GET  -", "POST b=1 yes", "GET  -"}));

  const std::pair<json, std::string> refused[] = {
      {{{"url", ""}}, "http: empty url"},
      {{{"method", "GET"}}, "http: empty url"},
      {{{"url", web.base + "/ok"}, {"headers", json::array({json::array({"x-test", "a\nb"})})}},
       "http: invalid header x-test"},
      {{{"url", web.base + "/ok"}, {"headers", json::array({json::array({"bad name", "v"})})}},
       "http: invalid header bad name"},
      {{{"url", web.base + "/big"}}, "http: response body over 1048576 bytes"},
  };
  for (const auto& [r, text] : refused) EXPECT_EQ(call("http_fetch", spec(r)), error(text)) << r;
  web.requests();
  for (const std::string& url : {std::string("file:///etc/hostname"), web.base + "/redirect"}) {
    const auto reply = json::parse(call("http_fetch", spec({{"url", url}})));
    EXPECT_EQ(reply["ok"], false) << url;
    EXPECT_EQ(reply["error"].get<std::string>().rfind("http: ", 0), 0u) << reply;
  }
  EXPECT_EQ(call("http_fetch", "{bad").rfind(R"({"error":"bad http request: )", 0), 0u);

  // A hosted engine's rule: the loopback server is never dialled.
  web.requests();
  policy_.allow_private = false;
  const auto blocked = json::parse(call("http_fetch", spec({{"url", web.base + "/ok"}})));
  EXPECT_EQ(blocked["ok"], false);
  EXPECT_EQ(blocked["error"].get<std::string>().rfind("http: ", 0), 0u) << blocked;
  EXPECT_TRUE(web.requests().empty());

  grants_.vaults = {};
  EXPECT_EQ(call("http_fetch", spec({{"url", web.base + "/ok"}})), error("no Vault wire grants http egress"));
}

// A stop of the runtime ends a run waiting in http_fetch or llm on a peer
// that says nothing at once, not at the request's time-out (30 s, 60 s).
TEST_F(ScriptOutsideTest, AStopEndsARunWaitingOnTheNetworkAtOnce) {
  fake_->secrets["KEYS/api_key"] = "sk-test-key-1";
  for (const char* import : {"http_fetch", "llm"}) {
    SCOPED_TRACE(import);
    vumo::testing::StallingServer silent;
    const std::string input = std::string(import) == "llm" ? "ping" : json{{"url", silent.url()}}.dump();
    auto client = make_messages_api_client(silent.url("/v1/messages"));
    caller_ = client;
    auto stop = std::make_shared<wasm::StopSignal>();
    auto running = std::async(std::launch::async, [&] { return run(modules_.at(import), input, stop); });
    ASSERT_TRUE(silent.wait_requests(1));
    const auto stopped_at = std::chrono::steady_clock::now();
    stop->stop();
    client->stop();  // as ScriptRuntime::stop does
    ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(5));  // a wide bound
    const auto report = running.get();
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.text, "script runtime stopped");
    // Once stopped, the client refuses at once.
    EXPECT_EQ(client->complete("k", "m", "p").error(), "llm request failed: request cancelled");
  }
}

// ---- the Messages API client against a stand-in ------------------------------------------------

struct StubModelService {
  std::mutex mu;
  std::vector<std::map<std::string, std::string>> seen;
  int status = 200;
  std::string body = R"({"content":[{"type":"text","text":"pong"}]})";
  std::unique_ptr<http::Server> server;
  std::string url;

  StubModelService() {
    http::Router router;
    EXPECT_TRUE(router
                    .add("POST", "/v1/messages",
                         [this](http::Request req) -> boost::asio::awaitable<http::Response> {
                           std::lock_guard lock(mu);
                           seen.push_back({{"key", std::string(req.header("x-api-key").value_or(""))},
                                           {"version", std::string(req.header("anthropic-version").value_or(""))},
                                           {"type", std::string(req.header("content-type").value_or(""))},
                                           {"body", req.body}});
                           http::Response r = http::text_response(static_cast<http::status>(status), body);
                           co_return r;
                         })
                    .ok());
    auto started = http::Server::start("127.0.0.1:0", std::move(router), {});
    EXPECT_TRUE(started.ok()) << started.error();
    server = std::move(*started);
    url = "http://" + server->local_address() + "/v1/messages";
  }
  ~StubModelService() { server->stop(); }
};

TEST(ScriptModelClient, SendsOneMessageAndReadsTheFirstText) {
  StubModelService stub;
  auto client = make_messages_api_client(stub.url);
  auto got = client->complete("sk-1", "claude-haiku-4-5", "ping");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, "pong");
  ASSERT_EQ(stub.seen.size(), 1u);
  EXPECT_EQ(stub.seen[0]["key"], "sk-1");
  EXPECT_EQ(stub.seen[0]["version"], "2023-06-01");
  EXPECT_EQ(stub.seen[0]["type"], "application/json");
  EXPECT_EQ(
      json::parse(stub.seen[0]["body"]),
      json::parse(R"({"max_tokens":1024,"messages":[{"content":"ping","role":"user"}],"model":"claude-haiku-4-5"})"));

  const std::pair<std::pair<int, std::string>, std::string> failures[] = {
      {{401, R"({"content":[{"text":"x"}]})"}, "llm http 401"},
      {{200, R"({"content":[]})"}, "llm response missing content[0].text"},
      {{200, R"({"content":[{"type":"image"}]})"}, "llm response missing content[0].text"},
      {{200, R"({"content":[{"text":5}]})"}, "llm response missing content[0].text"},
  };
  for (const auto& [answer, text] : failures) {
    stub.status = answer.first;
    stub.body = answer.second;
    auto r = client->complete("sk-1", "m", "");
    ASSERT_FALSE(r.ok()) << answer.second;
    EXPECT_EQ(r.error(), text);
  }
  stub.body = "not json";
  stub.status = 200;
  EXPECT_EQ(client->complete("k", "m", "p").error().rfind("llm response parse failed: ", 0), 0u);
  EXPECT_EQ(make_messages_api_client("http://127.0.0.1:1/v1/messages")
                ->complete("k", "m", "p")
                .error()
                .rfind("llm request failed: ", 0),
            0u);
}

}  // namespace
}  // namespace vumo::runtime::scripts
