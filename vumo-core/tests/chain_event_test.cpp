#include "vumo/core/chain_event.hpp"

#include <gtest/gtest.h>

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
  EXPECT_EQ(*line,
            R"({"v":1,"id":"01ARZ3NDEKTSV4RRFFQ69G5FAV","seq":3,"prev_hash":")" + std::string(64, 'a') +
                R"(","ts":1700000000123,"class":"Data","actor":{"type":"User","peer_id":"peer-1"},)"
                R"("kind":"graph.node.placed","correlation_id":"01ARZ3NDEKTSV4RRFFQ69G5FAV",)"
                R"("payload":{"a":{"b":null,"y":true},"z":1}})");
}

TEST(ChainEvent, EveryActorRoundTrips) {
  const Actor actors[] = {
      ActorUser{"p", "Ann"}, ActorUser{"p", std::nullopt}, ActorAgent{"n1"}, ActorTrigger{"n2"},
      ActorWebhook{"n3", "10.0.0.1:5"}, ActorConnector{"n4", "src", "17"}, ActorSystem{}};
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
  const std::string base = R"("v":1,"id":"i","seq":1,"prev_hash":"h","ts":0,"class":"Control","kind":"k","correlation_id":"c")";
  struct Case {
    std::string line;
    bool ok;
  };
  const Case cases[] = {
      {"{" + base + R"(,"actor":{"type":"System"},"payload":{}})", true},
      {"{" + base + R"(,"actor":{"peer_id":"p","type":"User","name":null},"payload":1,"extra":[1]})", true},
      {"{" + base + R"(,"actor":{"type":"System","junk":1},"causation_id":null,"payload":null})", true},
      {"{" + base + R"(,"actor":{"type":"System"}})", false},                      // no payload
      {"{" + base + R"(,"actor":{"type":"system"},"payload":{}})", false},         // case matters
      {"{" + base + R"(,"actor":{"node_id":"n"},"payload":{}})", false},           // no type
      {"{" + base + R"(,"actor":{"type":"Webhook","node_id":"n"},"payload":{}})", false},
      {"{" + base + R"(,"actor":{"type":"System"},"payload":{},"seq":-1})", false},
      {R"({"v":1})", false},
      {"not json", false},
      {"[1,2]", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_event_line(c.line).ok(), c.ok) << c.line;

  auto bad = parse_event_line("{" + base + R"(,"actor":{"type":"Robot"},"payload":{}})");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("`User`, `Agent`, `Trigger`, `Webhook`, `Connector` or `System`"),
            std::string::npos)
      << bad.error();
}

TEST(ChainEvent, InvalidUtf8CannotBeWritten) {
  Event e = sample_event();
  e.kind = "bad\xff";
  EXPECT_FALSE(write_event_line(e));
}

}  // namespace
}  // namespace vumo::core
