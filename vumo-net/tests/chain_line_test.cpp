#include "vumo/net/chain_line.hpp"

#include <gtest/gtest.h>

#include "vumo/net/strict_json.hpp"

namespace vumo::net {
namespace {

// A valid line with `actor` and `cls` spliced in.
std::string line_with(std::string_view actor, std::string_view cls = R"("Control")") {
  return std::string(R"({"v":1,"id":"01J","seq":7,"prev_hash":"00","ts":5,"class":)") + std::string(cls) +
         R"(,"actor":)" + std::string(actor) + R"(,"kind":"graph.node.placed","correlation_id":"01J","payload":{"a":1}})";
}

std::string outcome(const std::string& line) {
  auto r = read_chain_line(line);
  return r.ok() ? "ok" : r.error();
}

// Error texts without their position.
std::string message_of(const std::string& line) {
  auto text = outcome(line);
  auto at = text.rfind(" at line ");
  return at == std::string::npos ? text : text.substr(0, at);
}

TEST(ChainLine, ReadsEveryKey) {
  auto r = read_chain_line(
      R"({"v":1,"id":"A","seq":3,"prev_hash":"ff","ts":-2,"class":"Data","actor":{"type":"User","peer_id":"p"},"kind":"k","correlation_id":"c","causation_id":"z","payload":[1,{"x":null}],"extra":{}})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->seq, 3u);
  EXPECT_EQ(r->ts, -2);
  EXPECT_EQ(r->event_class, EventClass::Data);
  EXPECT_EQ(r->actor, Actor(actor::User{"p", std::nullopt}));
  EXPECT_EQ(r->causation_id, std::optional<std::string>("z"));
  EXPECT_EQ(r->payload.dump(), R"([1,{"x":null}])");
  auto no_causation = read_chain_line(line_with(R"({"type":"System"})"));
  ASSERT_TRUE(no_causation.ok());
  EXPECT_FALSE(no_causation->causation_id.has_value());
}

TEST(ChainLine, ActorForms) {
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
      {R"({"type":"Connector","node_id":"n","source":"s","offset":5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"type":"Connector","node_id":"n","source":"s"})", "missing field `offset`"},
      {R"({"type":"Webhook","remote_addr":"r"})", "missing field `node_id`"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(line_with(c.actor)), c.want) << c.actor;

  auto agent = read_chain_line(line_with(R"({"node_id":"n","type":"Agent"})"));
  EXPECT_EQ(agent->actor, Actor(actor::Agent{"n"}));
  auto conn = read_chain_line(line_with(R"(["Connector","n","s","7"])"));
  EXPECT_EQ(conn->actor, Actor(actor::Connector{"n", "s", "7"}));
}

TEST(ChainLine, ClassForms) {
  EXPECT_EQ(outcome(line_with(R"({"type":"System"})", R"({"Data":null})")), "ok");
  EXPECT_EQ(message_of(line_with(R"({"type":"System"})", R"("control")")),
            "unknown variant `control`, expected `Control` or `Data`");
  EXPECT_EQ(message_of(line_with(R"({"type":"System"})", "1")), "expected value");
  EXPECT_EQ(message_of(line_with(R"({"type":"System"})", R"({"Data":1})")), "invalid type: integer `1`, expected unit");
}

TEST(ChainLine, LineLevelErrorsCarryTheirPosition) {
  const std::string good = line_with(R"({"type":"System"})");
  EXPECT_EQ(outcome(good + " {}"), "trailing characters at line 1 column " + std::to_string(good.size() + 2));
  EXPECT_EQ(outcome(good + "  \t"), "ok");
  EXPECT_EQ(outcome(R"({"v":1,"id":"A"})"), "missing field `seq` at line 1 column 16");
  EXPECT_EQ(outcome(R"({"v":"1"})"), R"(invalid type: string "1", expected u32 at line 1 column 8)");
  EXPECT_EQ(outcome("1"), "invalid type: integer `1`, expected struct Event at line 1 column 1");
  EXPECT_EQ(outcome("[1]"), "invalid length 1, expected struct Event with 11 elements at line 1 column 3");
  auto arr = read_chain_line(R"([1,"A",2,"h",3,"Data",["Agent","n"],"k","c","z",{"p":1}])");
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(arr->actor, Actor(actor::Agent{"n"}));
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

TEST(ChainLine, PayloadKeepsTheLastRepeatedKey) {
  auto line = line_with(R"({"type":"System"})");
  line.replace(line.find(R"({"a":1})"), 7, R"({"a":1,"b":{"c":1,"c":2},"a":3})");
  auto r = read_chain_line(line);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->payload.dump(), R"({"a":3,"b":{"c":2}})");
}

TEST(StrictJson, StringsAndNumbers) {
  auto r = parse_json_text(R"(["\u00e9\ud83d\ude00\n", -9223372036854775808, 18446744073709551615, 1e400])");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "number out of range at line 1 column 74");
  auto ok = parse_json_text(R"(["\u00e9\ud83d\ude00\n", -9223372036854775808, 18446744073709551616, 0.5])");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->items[0].text, "\u00e9\U0001F600\n");
  EXPECT_EQ(ok->items[1].kind, JNode::Kind::Signed);
  EXPECT_EQ(ok->items[2].kind, JNode::Kind::Float);
  for (const char* bad : {"\"\\ud800\"", "\"\\x\"", "\"a\x01\"", "01", "1.", "-", "\"\xff\"", "{1:2}", "[1 2]"})
    EXPECT_FALSE(parse_json_text(bad).ok()) << bad;
}

}  // namespace
}  // namespace vumo::net
