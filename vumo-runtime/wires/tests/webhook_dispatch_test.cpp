#include "vumo/runtime/wires/webhook_dispatch.hpp"

#include <gtest/gtest.h>

#include <set>

#include "vumo/base/utf8.hpp"
#include "vumo/core/sealed_text.hpp"
#include "vumo/runtime/wires/frame_replies.hpp"
#include "wire_runtime_fixture.hpp"

namespace vumo::runtime::wires {
namespace {

using namespace std::chrono_literals;
using protocol::HttpMethod;
using testing::count_containing;
using testing::RuntimeApp;

struct Hook {
  Hook(std::string p = "hook", std::optional<std::string> s = std::nullopt, std::vector<HttpMethod> m = {},
       bool e = true, bool full = false, bool w = true)
      : path(std::move(p)), secret(std::move(s)), methods(std::move(m)), enabled(e), full_wire(full), wired(w) {}
  std::string path;
  std::optional<std::string> secret;
  std::vector<HttpMethod> methods;
  bool enabled;
  bool full_wire;  // its only wire is full
  bool wired;
};

class Dispatch {
 public:
  Dispatch() {
    auto [tx, rx] = base::make_channel<InboundWebhookRequest>();
    tx_ = std::move(tx);
    rt.w().insert_resource(WebhookInbox{std::move(rx), nullptr});
  }

  ecs::Entity add(const std::string& name, const Hook& h) {
    auto e = rt.node(name, "n-" + name);
    rt.w().insert(e, Trigger{trigger_kind::Webhook{h.path, h.methods, h.secret, std::nullopt}, h.enabled});
    if (h.wired) {
      auto wire = rt.wire(e, rt.node("table-" + name, "n-table-" + name));
      if (h.full_wire) rt.fill(wire, 16);
    }
    return e;
  }

  WebhookReply call(std::string method, std::string path = "hook", std::optional<std::string> secret = std::nullopt,
                    std::string body = "{}") {
    auto reply_rx = send(std::move(method), std::move(path), std::move(secret), std::move(body));
    rt.frame();
    std::optional<WebhookReply> got;
    EXPECT_EQ(reply_rx.try_take(&got), base::ReplyStatus::kValue);
    return got.value_or(WebhookReply::kNoLoader);
  }

  base::ReplyReceiver<WebhookReply> send(std::string method, std::string path, std::optional<std::string> secret,
                                         std::string body = "{}") {
    auto [reply_tx, reply_rx] = base::make_reply<WebhookReply>();
    InboundWebhookRequest r;
    r.path = std::move(path);
    r.method = std::move(method);
    r.body = std::move(body);
    r.secret = std::move(secret);
    r.remote_addr = "127.0.0.1:5000";
    r.received_at = 42;
    r.reply = std::move(reply_tx);
    EXPECT_TRUE(tx_.send(std::move(r)));
    return std::move(reply_rx);
  }

  RuntimeApp rt;

 private:
  base::Sender<InboundWebhookRequest> tx_;
};

TEST(WebhookDispatch, OutcomesOfTheCandidates) {
  struct Case {
    std::string what;
    std::vector<Hook> hooks;
    std::string method;
    std::optional<std::string> secret;
    WebhookReply outcome;
    size_t fired;
  };
  const Case cases[] = {
      {"no node", {}, "POST", std::nullopt, WebhookReply::kNoLoader, 0},
      {"two open nodes", {Hook{}, Hook{}}, "POST", std::nullopt, WebhookReply::kAccepted, 2},
      {"one refuses the secret, one fires",
       {Hook{"hook", "s"}, Hook{}},
       "POST",
       std::nullopt,
       WebhookReply::kAccepted,
       1},
      {"secret missing", {Hook{"hook", "s"}}, "POST", std::nullopt, WebhookReply::kUnauthorized, 0},
      {"secret wrong", {Hook{"hook", "s"}}, "POST", "t", WebhookReply::kUnauthorized, 0},
      {"secret right", {Hook{"hook", "s"}}, "POST", "s", WebhookReply::kAccepted, 1},
      {"empty secret given, none expected empty", {Hook{"hook", "s"}}, "POST", "", WebhookReply::kUnauthorized, 0},
      {"empty secret matches empty", {Hook{"hook", ""}}, "POST", "", WebhookReply::kAccepted, 1},
      {"GET to POST only",
       {Hook{"hook", std::nullopt, {HttpMethod::Post}}},
       "GET",
       std::nullopt,
       WebhookReply::kMethodNotAllowed,
       0},
      {"lower-case post passes",
       {Hook{"hook", std::nullopt, {HttpMethod::Post}}},
       "post",
       std::nullopt,
       WebhookReply::kAccepted,
       1},
      {"OPTIONS to a list",
       {Hook{"hook", std::nullopt, {HttpMethod::Post}}},
       "OPTIONS",
       std::nullopt,
       WebhookReply::kMethodNotAllowed,
       0},
      {"OPTIONS to an empty list", {Hook{}}, "OPTIONS", std::nullopt, WebhookReply::kAccepted, 1},
      {"secret beats method",
       {Hook{"hook", "s"}, Hook{"hook", std::nullopt, {HttpMethod::Put}}},
       "GET",
       std::nullopt,
       WebhookReply::kUnauthorized,
       0},
      {"full wire", {Hook{"hook", std::nullopt, {}, true, true}}, "POST", std::nullopt, WebhookReply::kBufferFull, 0},
      {"no wires still fires",
       {Hook{"hook", std::nullopt, {}, true, false, false}},
       "POST",
       std::nullopt,
       WebhookReply::kAccepted,
       1},
      {"only disabled", {Hook{"hook", std::nullopt, {}, false}}, "POST", std::nullopt, WebhookReply::kNoLoader, 0},
      {"other case is another path", {Hook{"Hook"}}, "POST", std::nullopt, WebhookReply::kNoLoader, 0},
  };
  for (const auto& c : cases) {
    Dispatch d;
    for (size_t i = 0; i < c.hooks.size(); ++i) d.add("h" + std::to_string(i), c.hooks[i]);
    EXPECT_EQ(d.call(c.method, "hook", c.secret), c.outcome) << c.what;
    const auto events = d.rt.events();
    size_t fired = 0, received = 0;
    std::set<std::string> corrs;
    for (const auto& e : events) {
      if (e.kind == "trigger.fired") ++fired;
      if (e.kind == "ingress.webhook.received") ++received;
      corrs.insert(e.correlation_id.value_or(""));
    }
    EXPECT_EQ(fired, c.fired) << c.what;
    EXPECT_EQ(d.rt.w().get_resource<TriggerFired>()->entries.size(), c.fired) << c.what;
    // The chain hears of a call only once a node accepted the caller: its
    // secret was right, or it had none.
    const bool accepted_caller = c.outcome == WebhookReply::kAccepted || c.outcome == WebhookReply::kMethodNotAllowed ||
                                 c.outcome == WebhookReply::kBufferFull || c.what == "secret beats method";
    EXPECT_EQ(received, accepted_caller ? 1u : 0u) << c.what;
    EXPECT_LE(corrs.size(), 1u) << c.what;
  }
}

TEST(WebhookDispatch, FiringLineEventAndPayloadOnTheWire) {
  Dispatch d;
  auto h = d.add("hooky", Hook{});
  auto s = d.rt.script("s", "n-s");
  d.rt.wire(h, s);
  ASSERT_EQ(d.call("POST", "hook", std::nullopt, "{}"), WebhookReply::kAccepted);
  EXPECT_EQ(count_containing(d.rt.lines(), "WEBHOOK hooky POST 2B (200)"), 1u);
  ASSERT_EQ(d.rt.buffer(s).queue.size(), 1u);
  const auto& p = d.rt.buffer(s).queue.front();
  EXPECT_EQ(p.body, R"({"body":"{}","headers":{},"method":"POST","path":"hook","query":{},"received_at":42})");
  EXPECT_EQ(p.origin, "webhook");
  const auto& entry = d.rt.w().get_resource<TriggerFired>()->entries.at(0);
  EXPECT_EQ(entry.payload, p.body);
  EXPECT_TRUE(std::get<trigger_kind::Webhook>(d.rt.w().get<Trigger>(h)->kind).last_fired.has_value());
}

TEST(WebhookDispatch, AnAgentAtItsHeldBoundRefusesWithItsReasonAndTheChainHearsOfIt) {
  Dispatch d;
  auto h = d.add("hooky", Hook{"hook", std::nullopt, {}, true, false, false});
  d.rt.wire(h, d.rt.agent("Planner", "a1"));
  auto& load = d.rt.w().insert_resource(HeldLoad{HeldBound{1000, 2}, {{"a1", HeldTally{1, 10}}}});

  // One more fits; a second in the same frame counts the first, still on its wire.
  auto first = d.send("POST", "hook", std::nullopt);
  auto second = d.send("POST", "hook", std::nullopt);
  d.rt.frame();
  std::optional<WebhookReply> got;
  ASSERT_EQ(first.try_take(&got), base::ReplyStatus::kValue);
  EXPECT_EQ(*got, WebhookReply::kAccepted);
  ASSERT_EQ(second.try_take(&got), base::ReplyStatus::kValue);
  const std::string reason =
      "held prompts for agent a1 are full: 2 prompts, 94 bytes held (bound 2 prompts, 1000 bytes)";
  EXPECT_EQ(*got, (WebhookReply{WebhookReply::kHeldFull, reason}));
  const auto prompts = d.rt.prompts();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_TRUE(prompts[0].admitted);
  auto rejected = d.rt.events_of("prompt.rejected");
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0].payload,
            (nlohmann::json{
                {"content_len", 84}, {"from", "webhook"}, {"reason", reason}, {"to", "a1"}, {"verdict", "rejected"}}));
  EXPECT_EQ(count_containing(d.rt.lines(), "held prompts full"), 1u);

  // Bytes bind as well; without the resource nothing is bounded.
  load.by_agent["a1"] = HeldTally{0, 950};
  EXPECT_EQ(d.call("POST").code, WebhookReply::kHeldFull);
  d.rt.w().remove_resource<HeldLoad>();
  EXPECT_EQ(d.call("POST"), WebhookReply::kAccepted);
  EXPECT_FALSE(d.rt.prompts().back().admitted);
}

TEST(WebhookDispatch, ReceivedEventCarriesTheCallerAndTheFiringsCorr) {
  Dispatch d;
  d.add("a", Hook{});
  d.add("b", Hook{});
  ASSERT_EQ(d.call("POST"), WebhookReply::kAccepted);
  const auto events = d.rt.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, "ingress.webhook.received");
  EXPECT_EQ(events[0].remote_addr, "127.0.0.1:5000");
  EXPECT_EQ(events[0].node_id, "n-a");
  EXPECT_EQ(events[0].payload.dump(),
            fmt::format(R"({{"corr":"{}","method":"POST","path":"hook","size":2}})", *events[0].correlation_id));
  EXPECT_EQ(events[1].correlation_id, events[0].correlation_id);
  EXPECT_EQ(events[2].correlation_id, events[0].correlation_id);
  EXPECT_EQ(events[2].payload["source"], "webhook");
}

// A long batch hands its events to the engine's drain as it goes, a few
// dozen requests at a time: every event exactly once, in the order sent.
base::Receiver<RuntimeEvent>* g_sink_rx = nullptr;
std::vector<RuntimeEvent> g_drained;
size_t g_drain_calls = 0;

TEST(WebhookDispatch, ALongBatchIsDrainedAsItGoes) {
  Dispatch d;
  d.add("a", Hook{"hook", std::nullopt, {}, true, false, false});
  g_sink_rx = &d.rt.events_rx;
  g_drained.clear();
  g_drain_calls = 0;
  d.rt.w().insert_resource(EventSinkDrain{[](ecs::World&) {
    ++g_drain_calls;
    for (auto& e : g_sink_rx->drain()) g_drained.push_back(std::move(e));
  }});
  constexpr size_t kRequests = 150;
  std::vector<base::ReplyReceiver<WebhookReply>> replies;
  for (size_t i = 0; i < kRequests; ++i) replies.push_back(d.send("POST", "hook", std::nullopt, std::to_string(i)));
  d.rt.frame();
  EXPECT_GE(g_drain_calls, 2u);
  EXPECT_GT(g_drained.size(), 0u);
  for (auto& e : d.rt.events_rx.drain()) g_drained.push_back(std::move(e));  // what the frame's own drain takes
  ASSERT_EQ(g_drained.size(), 2 * kRequests);
  std::set<std::string> corrs;
  for (size_t i = 0; i < kRequests; ++i) {
    const auto& received = g_drained[2 * i];
    const auto& fired = g_drained[2 * i + 1];
    EXPECT_EQ(received.kind, "ingress.webhook.received") << i;
    EXPECT_EQ(fired.kind, "trigger.fired") << i;
    EXPECT_EQ(received.correlation_id, fired.correlation_id) << i;
    EXPECT_NE(received.payload_text.find(fmt::format("\"size\":{}", std::to_string(i).size())), std::string::npos);
    corrs.insert(received.correlation_id.value_or(""));
  }
  EXPECT_EQ(corrs.size(), kRequests);
  for (auto& r : replies) {
    WebhookReply got = WebhookReply::kNoLoader;
    ASSERT_EQ(r.try_take(&got), base::ReplyStatus::kValue);
    EXPECT_EQ(got, WebhookReply::kAccepted);
  }
  g_sink_rx = nullptr;
}

// Requests that arrive while a batch is dispatched (here: sent from the
// drain it calls on the way) are answered in the same frame.
Dispatch* g_dispatch = nullptr;
std::vector<base::ReplyReceiver<WebhookReply>> g_late;

TEST(WebhookDispatch, RequestsArrivingDuringABatchJoinIt) {
  Dispatch d;
  d.add("a", Hook{"hook", std::nullopt, {}, true, false, false});
  g_dispatch = &d;
  g_late.clear();
  d.rt.w().insert_resource(EventSinkDrain{[](ecs::World&) {
    if (g_late.empty())
      for (int i = 0; i < 5; ++i) g_late.push_back(g_dispatch->send("POST", "hook", std::nullopt));
  }});
  std::vector<base::ReplyReceiver<WebhookReply>> first;
  for (int i = 0; i < 70; ++i) first.push_back(d.send("POST", "hook", std::nullopt));
  d.rt.frame();
  ASSERT_EQ(g_late.size(), 5u);
  for (auto* batch : {&first, &g_late}) {
    for (auto& r : *batch) {
      WebhookReply got = WebhookReply::kNoLoader;
      ASSERT_EQ(r.try_take(&got), base::ReplyStatus::kValue);
      EXPECT_EQ(got, WebhookReply::kAccepted);
    }
  }
  EXPECT_EQ(d.rt.events_of("trigger.fired").size(), 75u);
  g_late.clear();
  g_dispatch = nullptr;
}

// In the engine the answers wait for the frame's commit: "accepted" only once
// the received and fired events are on disk, "not saved" when the commit
// failed; a refusal claims nothing and keeps its verdict either way.
TEST(WebhookDispatch, AnswersWaitForTheFramesCommit) {
  for (const bool saved : {true, false}) {
    SCOPED_TRACE(saved ? "saved" : "not saved");
    Dispatch d;
    d.add("open", Hook{"hook"});
    d.add("locked", Hook{"locked", "s"});
    d.rt.w().insert_resource(FrameReplies{});
    auto accepted = d.send("POST", "hook", std::nullopt);
    auto refused = d.send("POST", "locked", std::nullopt);
    d.rt.frame();
    WebhookReply got = WebhookReply::kNoLoader;
    EXPECT_EQ(accepted.try_take(&got), base::ReplyStatus::kTimedOut);
    EXPECT_EQ(refused.try_take(&got), base::ReplyStatus::kTimedOut);
    auto& held = d.rt.w().get_resource<FrameReplies>()->held;
    EXPECT_EQ(held.size(), 2u);
    EXPECT_EQ(held.claims(), 1u);

    held.release(saved);
    ASSERT_EQ(accepted.try_take(&got), base::ReplyStatus::kValue);
    EXPECT_EQ(got, saved ? WebhookReply::kAccepted : WebhookReply::kNotSaved);
    ASSERT_EQ(refused.try_take(&got), base::ReplyStatus::kValue);
    EXPECT_EQ(got, WebhookReply::kUnauthorized);
  }
}

TEST(WebhookPayload, SortedCompactWithHeadersAndQuery) {
  InboundWebhookRequest r;
  r.path = "p";
  r.method = "PUT";
  r.body = "line\n\"q\"";
  r.headers = {{"x-b", "2"}, {"content-type", "text/plain"}};
  r.query = {{"z", "1"}, {"a", ""}};
  r.received_at = 7;
  EXPECT_EQ(webhook_payload(r),
            R"({"body":"line\n\"q\"","headers":{"content-type":"text/plain","x-b":"2"},"method":"PUT","path":"p",)"
            R"("query":{"a":"","z":"1"},"received_at":7})");
}

// The hand-written text is the one the JSON writer gives for the same
// request, byte for byte, whatever the strings hold.
TEST(WebhookPayload, IsTheWritersTextForEveryKindOfString) {
  const auto by_the_writer = [](const InboundWebhookRequest& r) {
    nlohmann::json headers = nlohmann::json::object(), query = nlohmann::json::object();
    for (const auto& [k, v] : r.headers) headers[k] = v;
    for (const auto& [k, v] : r.query) query[k] = v;
    return nlohmann::json{{"body", r.body}, {"headers", headers}, {"method", r.method},
                          {"path", r.path}, {"query", query},     {"received_at", r.received_at}}
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  const std::string strings[] = {
      "",
      "plain",
      "quote \" backslash \\ slash /",
      std::string("\b\f\n\r\t\x01\x1f\x7f", 8) + std::string(1, '\0') + "end",
      "caf\u00e9 \u2028 \U0001F600",
      "bad \xff"
      " byte",
      "cut \xe2\x82",
  };
  for (const auto& s : strings) {
    SCOPED_TRACE(::testing::PrintToString(s));
    InboundWebhookRequest r;
    r.body = base::utf8_valid(s) ? s : "";  // the route takes only valid UTF-8 bodies
    r.method = "POST";
    r.path = s;
    r.headers = {{"x-" + s, s}, {"a", "1"}};
    r.query = {{s, s}, {"", ""}};
    r.received_at = UINT64_MAX;
    EXPECT_EQ(webhook_payload(r), by_the_writer(r));
    r.headers.clear();
    r.query.clear();
    r.received_at = 0;
    EXPECT_EQ(webhook_payload(r), by_the_writer(r));
  }
}

// The chain events' details written by hand are the text of the value the
// dispatcher built before; a text that is not UTF-8 gives none (its event
// then goes through the value and fails as it did).
TEST(WebhookEventDetails, IsTheValuesText) {
  const std::string strings[] = {"deploy", "", "quote \" back\\ /", std::string("\b\n\t\x01\x1f\x7f\0", 7),
                                 "caf\u00e9 \u2028 \U0001F600"};
  for (const auto& s : strings) {
    for (const char* source : {static_cast<const char*>(nullptr), "webhook"}) {
      SCOPED_TRACE(::testing::PrintToString(s));
      InboundWebhookRequest r;
      r.method = "POST" + s;
      r.path = s;
      r.body = s + s;
      nlohmann::json want = nlohmann::json::object();
      want["corr"] = "corr-" + s;
      want["method"] = r.method;
      want["path"] = r.path;
      want["size"] = r.body.size();
      if (source) want["source"] = source;
      EXPECT_EQ(webhook_event_details("corr-" + s, r, source), want.dump());
    }
  }
  InboundWebhookRequest bad;
  bad.path = "bad \xff";
  EXPECT_FALSE(webhook_event_details("c", bad, nullptr));
}

TEST(WebhookSecret, ExactBytesOnly) {
  EXPECT_TRUE(webhook_secret_matches(std::nullopt, std::nullopt));
  EXPECT_TRUE(webhook_secret_matches(std::nullopt, "x"));
  EXPECT_FALSE(webhook_secret_matches("s", std::nullopt));
  EXPECT_FALSE(webhook_secret_matches("s", "S"));
  EXPECT_FALSE(webhook_secret_matches("s", "s "));
  EXPECT_TRUE(webhook_secret_matches("s3cr3t", "s3cr3t"));
  // A secret the vault key did not open stays sealed; its text, which anyone
  // who reads the snapshot has, admits no one.
  const std::string sealed = *core::seal_text(core::SecretKey(std::array<uint8_t, 32>{5}), "s3cr3t");
  EXPECT_FALSE(webhook_secret_matches(sealed, sealed));
  EXPECT_FALSE(webhook_secret_matches(sealed, "s3cr3t"));
}

TEST(WebhookMethod, UpperCasedKnownNamesOnly) {
  EXPECT_EQ(parse_http_method("delete"), HttpMethod::Delete);
  EXPECT_EQ(parse_http_method("Head"), HttpMethod::Head);
  EXPECT_EQ(parse_http_method("OPTIONS"), std::nullopt);
  EXPECT_EQ(parse_http_method("GETX"), std::nullopt);
}

TEST(WebhookRefusalReports, OncePerSecondPerPathWithTheHeldBackCount) {
  WebhookRefusals r;
  const auto t0 = std::chrono::steady_clock::now();
  uint64_t held = 99;
  EXPECT_TRUE(r.should_report("a", t0, held));
  EXPECT_EQ(held, 0u);
  EXPECT_FALSE(r.should_report("a", t0 + 10ms, held));
  EXPECT_FALSE(r.should_report("a", t0 + 999ms, held));
  EXPECT_TRUE(r.should_report("b", t0 + 999ms, held));
  EXPECT_TRUE(r.should_report("a", t0 + 1000ms, held));
  EXPECT_EQ(held, 2u);
  for (int i = 0; i < 5000; ++i) r.should_report("p" + std::to_string(i), t0 + 5s, held);
  EXPECT_LE(r.by_path.size(), 1024u);
}

TEST(WebhookDispatch, RefusalsAreLoggedAtMostOncePerSecondAndTheWaitingCountFalls) {
  Dispatch d;
  auto waiting = std::make_shared<std::atomic<size_t>>(10);
  d.rt.w().get_resource<WebhookInbox>()->waiting = waiting;
  d.add("a", Hook{"hook", "s"});
  EXPECT_EQ(d.call("POST", "hook", "bad"), WebhookReply::kUnauthorized);
  EXPECT_EQ(waiting->load(), 9u);
  for (int i = 0; i < 5; ++i) d.call("POST", "hook", "bad");
  EXPECT_EQ(count_containing(d.rt.lines(), "WARN    webhook \"hook\" \"POST\" from 127.0.0.1:5000: unauthorized"), 1u);
}

}  // namespace
}  // namespace vumo::runtime::wires
