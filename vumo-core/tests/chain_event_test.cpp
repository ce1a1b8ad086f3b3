#include "vumo/core/chain_event.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "events/chain_event_fields.hpp"

namespace vumo::core {
namespace {

Event sample_event() {
  Event e;
  e.id = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
  e.seq = 3;
  e.prev_hash = std::string(64, 'a');
  e.ts = 1700000000123;
  e.event_class = EventClass::Data;
  e.actor = ActorUser{"peer-1", std::nullopt};
  e.kind = "graph.node.placed";
  e.correlation_id = e.id;
  e.payload = nlohmann::json{{"z", 1}, {"a", {{"y", true}, {"b", nullptr}}}};
  return e;
}

TEST(ChainEvent, LineHasExactKeyOrderAndNoCausationKey) {
  auto line = write_event_line(sample_event());
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(*line, R"({"v":1,"id":"01ARZ3NDEKTSV4RRFFQ69G5FAV","seq":3,"prev_hash":")" + std::string(64, 'a') +
                       R"(","ts":1700000000123,"class":"Data","actor":{"type":"User","peer_id":"peer-1"},)"
                       R"("kind":"graph.node.placed","correlation_id":"01ARZ3NDEKTSV4RRFFQ69G5FAV",)"
                       R"("payload":{"a":{"b":null,"y":true},"z":1}})");
}

TEST(ChainEvent, EveryActorRoundTrips) {
  const Actor actors[] = {ActorUser{"p", "Ann"}, ActorUser{"p", std::nullopt},     ActorAgent{"n1"},
                          ActorTrigger{"n2"},    ActorWebhook{"n3", "10.0.0.1:5"}, ActorConnector{"n4", "src", "17"},
                          ActorSystem{}};
  for (const Actor& a : actors) {
    Event e = sample_event();
    e.actor = a;
    e.causation_id = "cause";
    auto line = write_event_line(e);
    ASSERT_TRUE(line);
    auto back = parse_event_line(*line);
    ASSERT_TRUE(back) << *line << ": " << back.error();
    EXPECT_EQ(*back, e) << *line;
  }
}

TEST(ChainEvent, ReadingRules) {
  const std::string base =
      R"("v":1,"id":"i","seq":1,"prev_hash":"h","ts":0,"class":"Control","kind":"k","correlation_id":"c")";
  struct Case {
    std::string line;
    bool ok;
  };
  const Case cases[] = {
      {"{" + base + R"(,"actor":{"type":"System"},"payload":{}})", true},
      {"{" + base + R"(,"actor":{"peer_id":"p","type":"User","name":null},"payload":1,"extra":[1]})", true},
      {"{" + base + R"(,"actor":{"type":"System","junk":1},"causation_id":null,"payload":null})", true},
      {"{" + base + R"(,"actor":{"type":"System"}})", false},               // no payload
      {"{" + base + R"(,"actor":{"type":"system"},"payload":{}})", false},  // case matters
      {"{" + base + R"(,"actor":{"node_id":"n"},"payload":{}})", false},    // no type
      {"{" + base + R"(,"actor":{"type":"Webhook","node_id":"n"},"payload":{}})", false},
      {"{" + base + R"(,"actor":{"type":"System"},"payload":{},"seq":-1})", false},
      {R"({"v":1})", false},
      {"not json", false},
      {"[1,2]", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_event_line(c.line).ok(), c.ok) << c.line;

  auto bad = parse_event_line("{" + base + R"(,"actor":{"type":"Robot"},"payload":{}})");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("one of `User`, `Agent`, `Trigger`, `Webhook`, `Connector`, `System`"), std::string::npos)
      << bad.error();
}

// The line is written field by field; its bytes (which the chain hashes) are
// those of the event's whole JSON value, whatever the actor, the optional
// causation and the payload hold.
TEST(ChainEvent, LineIsTheBytesOfTheEventValue) {
  const Actor actors[] = {
      ActorUser{"p", "Ann \"the\" admin"}, ActorUser{"p", std::nullopt},      ActorAgent{"n1"}, ActorTrigger{"n2"},
      ActorWebhook{"n3", "10.0.0.1:5"},    ActorConnector{"n4", "src", "17"}, ActorSystem{}};
  const nlohmann::json payloads[] = {
      nlohmann::json::object(),
      nullptr,
      17,
      nlohmann::json::array({1, "two", 3.5, false}),
      {{"verdict", "applied"}, {"cmd", {{"MoveNode", {{"id", "n1"}, {"gx", -4}, {"gy", 18446744073709551615ull}}}}}},
      {{"text", "tab\tnew\nline \"quote\" back\\slash \x01 /slash"}, {"unicode", "äöü € 😀"}, {"f", 0.1}},
      {{"nested", {{"b", {{"c", nlohmann::json::array()}}}, {"a", nullptr}}}, {"empty", ""}},
  };
  const std::optional<std::string> causes[] = {std::nullopt, "01CAUSE", ""};
  const std::string texts[] = {"graph.node.moved", "",        "say \"hi\"",  "with \"quotes\" and é",
                               "a/b ~ {x}",        "del\x7f", "back\\slash", "bell\x07 and\ttab"};
  for (const Actor& a : actors) {
    for (const auto& payload : payloads) {
      for (const auto& cause : causes) {
        for (const auto& text : texts) {
          Event e = sample_event();
          e.actor = a;
          e.payload = payload;
          e.causation_id = cause;
          e.kind = text;
          e.correlation_id = text;
          e.seq = text.size() * 1000003ull;
          e.ts = -static_cast<int64_t>(text.size());
          auto line = write_event_line(e);
          ASSERT_TRUE(line) << line.error();
          EXPECT_EQ(*line, record_to_json(e).dump());
        }
      }
    }
  }
}

// A payload handed over as its dump() text makes the same line as the value
// itself, whatever its strings and numbers hold.
TEST(ChainEvent, PayloadGivenAsTextMakesTheSameLine) {
  const nlohmann::json payloads[] = {
      nlohmann::json::object(),
      nullptr,
      {{"corr", "01J"}, {"method", "POST"}, {"path", "deploy"}, {"size", 38}, {"source", "webhook"}},
      {{"text", std::string("tab\tnew\nline \"q\" back\\ \x01\x1f\x7f", 22) + std::string(1, '\0')}},
      {{"unicode", "caf\u00e9 \u2028 \U0001F600 \u20ac"}, {"\u00e4key", "v"}},
      {{"max", UINT64_MAX}, {"min", INT64_MIN}, {"imax", INT64_MAX}, {"zero", 0}, {"neg", -1}},
      {{"f", 0.1}, {"big", 1e300}, {"tiny", -5e-324}, {"whole", 3.0}},
      nlohmann::json::array({1, "two", nlohmann::json::array(), nlohmann::json::object(), false}),
      {{"nested", {{"b", {{"c", {UINT64_MAX, "\u00ff\n"}}}}, {"a", nullptr}}}},
  };
  for (const auto& payload : payloads) {
    SCOPED_TRACE(payload.dump());
    Event e = sample_event();
    e.causation_id = "01CAUSE";
    e.payload = payload;
    auto by_value = write_event_line(e);
    ASSERT_TRUE(by_value) << by_value.error();
    const std::string text = payload.dump();
    e.payload = "not read";
    auto by_text = write_event_line(e, text);
    ASSERT_TRUE(by_text) << by_text.error();
    EXPECT_EQ(*by_text, *by_value);
  }
}

TEST(ChainEvent, InvalidUtf8AnywhereCannotBeWritten) {
  auto in_kind = [](Event& e) { e.kind = "bad\xff"; };
  auto in_payload = [](Event& e) { e.payload = {{"ok", 1}, {"deep", {{"text", "bad\xc3"}}}}; };
  auto in_key = [](Event& e) { e.payload = {{"bad\xfe", 1}}; };
  auto in_actor = [](Event& e) { e.actor = ActorUser{"p", "bad\xff"}; };
  auto in_cause = [](Event& e) { e.causation_id = "bad\xff"; };
  for (const auto& spoil : std::vector<std::function<void(Event&)>>{in_kind, in_payload, in_key, in_actor, in_cause}) {
    Event e = sample_event();
    spoil(e);
    EXPECT_FALSE(write_event_line(e));
  }
}

TEST(ChainEvent, InvalidUtf8CannotBeWritten) {
  Event e = sample_event();
  e.kind = "bad\xff";
  EXPECT_FALSE(write_event_line(e));
}

// A valid line with `actor` and `cls` spliced in.
std::string line_with(std::string_view actor, std::string_view cls = R"("Control")") {
  return std::string(R"({"v":1,"id":"01J","seq":7,"prev_hash":"00","ts":5,"class":)") + std::string(cls) +
         R"(,"actor":)" + std::string(actor) +
         R"(,"kind":"graph.node.placed","correlation_id":"01J","payload":{"a":1}})";
}

std::string outcome(const std::string& line) {
  auto r = parse_event_line(line);
  return r.ok() ? "ok" : r.error();
}

// Error texts without their position.
std::string message_of(const std::string& line) {
  auto text = outcome(line);
  auto at = text.rfind(" at line ");
  return at == std::string::npos ? text : text.substr(0, at);
}

TEST(ChainEventReading, ReadsEveryKey) {
  auto r = parse_event_line(
      R"({"v":1,"id":"A","seq":3,"prev_hash":"ff","ts":-2,"class":"Data","actor":{"type":"User","peer_id":"p"},"kind":"k","correlation_id":"c","causation_id":"z","payload":[1,{"x":null}],"extra":{}})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->seq, 3u);
  EXPECT_EQ(r->ts, -2);
  EXPECT_EQ(r->event_class, EventClass::Data);
  EXPECT_EQ(r->actor, Actor(ActorUser{"p", std::nullopt}));
  EXPECT_EQ(r->causation_id, std::optional<std::string>("z"));
  EXPECT_EQ(r->payload.dump(), R"([1,{"x":null}])");
  auto no_causation = parse_event_line(line_with(R"({"type":"System"})"));
  ASSERT_TRUE(no_causation.ok());
  EXPECT_FALSE(no_causation->causation_id.has_value());
}

TEST(ChainEventReading, ActorForms) {
  struct Case {
    std::string actor;
    std::string want;  // "ok" or the error text without position
  };
  const Case cases[] = {
      {R"({"node_id":"n","type":"Agent"})", "ok"},
      {R"({"type":"System","x":1,"y":[2]})", "ok"},
      {R"(["System",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"type":"User","peer_id":"p"})", "ok"},
      {R"({"type":"User","peer_id":"p","name":null})", "ok"},
      {R"(["Agent","n"])", "ok"},
      {R"(["User"])", "invalid length 0, expected struct variant Actor::User with 2 elements"},
      {R"(["User","p"])", "ok"},
      {R"(["Agent","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["Webhook","a"])", "invalid length 1, expected struct variant Actor::Webhook with 2 elements"},
      {R"(["Connector","a","b","c","d"])", "invalid length 4, expected 3 elements in sequence"},
      {R"([])", "missing field `type`"},
      {R"({"node_id":"n"})", "missing field `type`"},
      {R"({"type":"Agent","type":"Agent","node_id":"n"})", "duplicate field `type`"},
      {R"({"type":"Agent","node_id":"n","node_id":"m"})", "duplicate field `node_id`"},
      {R"({"type":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"type":"Robot"})",
       "unknown variant `Robot`, expected one of `User`, `Agent`, `Trigger`, `Webhook`, `Connector`, `System`"},
      {R"("System")", R"(invalid type: string "System", expected internally tagged enum Actor)"},
      {R"({"type":"Connector","node_id":"n","source":"s","offset":5})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"Connector","node_id":"n","source":"s"})", "missing field `offset`"},
      {R"({"type":"Webhook","remote_addr":"r"})", "missing field `node_id`"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(line_with(c.actor)), c.want) << c.actor;

  auto agent = parse_event_line(line_with(R"({"node_id":"n","type":"Agent"})"));
  EXPECT_EQ(agent->actor, Actor(ActorAgent{"n"}));
  auto conn = parse_event_line(line_with(R"(["Connector","n","s","7"])"));
  EXPECT_EQ(conn->actor, Actor(ActorConnector{"n", "s", "7"}));
}

TEST(ChainEventReading, ClassForms) {
  EXPECT_EQ(outcome(line_with(R"({"type":"System"})", R"({"Data":null})")), "ok");
  EXPECT_EQ(message_of(line_with(R"({"type":"System"})", R"("control")")),
            "unknown variant `control`, expected `Control` or `Data`");
  EXPECT_EQ(message_of(line_with(R"({"type":"System"})", "1")), "expected value");
  EXPECT_EQ(message_of(line_with(R"({"type":"System"})", R"({"Data":1})")), "invalid type: integer `1`, expected unit");
}

TEST(ChainEventReading, LineLevelErrorsCarryTheirPosition) {
  const std::string good = line_with(R"({"type":"System"})");
  EXPECT_EQ(outcome(good + " {}"), "trailing characters at line 1 column " + std::to_string(good.size() + 2));
  EXPECT_EQ(outcome(good + "  \t"), "ok");
  EXPECT_EQ(outcome(R"({"v":1,"id":"A"})"), "missing field `seq` at line 1 column 16");
  EXPECT_EQ(outcome(R"({"v":"1"})"), R"(invalid type: string "1", expected u32 at line 1 column 8)");
  EXPECT_EQ(outcome(R"({"v":1,"id":"A","seq":-1})"), "invalid value: integer `-1`, expected u64 at line 1 column 24");
  EXPECT_EQ(message_of(R"({"v":4294967296})"), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(outcome("1"), "invalid type: integer `1`, expected struct Event at line 1 column 1");
  EXPECT_EQ(outcome("[1]"), "invalid length 1, expected struct Event with 11 elements at line 1 column 3");
  auto arr = parse_event_line(R"([1,"A",2,"h",3,"Data",["Agent","n"],"k","c","z",{"p":1}])");
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(arr->actor, Actor(ActorAgent{"n"}));
  EXPECT_EQ(arr->causation_id, std::optional<std::string>("z"));
  EXPECT_EQ(outcome(R"({"v":1,})"), "trailing comma at line 1 column 8");
  EXPECT_EQ(outcome(R"({"v":tru})"), "expected ident at line 1 column 9");
  EXPECT_EQ(outcome(""), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(message_of(R"({"v":1,"id":"A","v":2})"), "duplicate field `v`");

  // 127 levels (the line's object is the first) read; a 128th fails.
  auto nested = [&](size_t levels) {
    std::string payload = std::string(levels, '[') + std::string(levels, ']');
    auto line = good;
    line.replace(line.find(R"({"a":1})"), 7, payload);
    return line;
  };
  EXPECT_EQ(outcome(nested(126)), "ok");
  EXPECT_EQ(message_of(nested(127)), "recursion limit exceeded");
  EXPECT_EQ(message_of(std::string(100000, '[')), "recursion limit exceeded");
}

TEST(ChainEventReading, PayloadKeepsTheLastRepeatedKey) {
  auto line = line_with(R"({"type":"System"})");
  line.replace(line.find(R"({"a":1})"), 7, R"({"a":1,"b":{"c":1,"c":2},"a":3})");
  auto r = parse_event_line(line);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->payload.dump(), R"({"a":3,"b":{"c":2}})");
}

}  // namespace
}  // namespace vumo::core
