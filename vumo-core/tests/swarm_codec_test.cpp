// The swarm-file codec: golden files in the three formats, the message of
// every format and stage, the record rules, the YAML core schema, and the
// bounds on imported text.
#include "vumo/core/swarm_codec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "vumo/core/swarm_file_json.hpp"

namespace vumo::core {
namespace {

using protocol::Direction;
using protocol::SwarmAgent;
using protocol::SwarmFile;
using protocol::SwarmWire;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string golden(const std::string& name) {
  std::ifstream in(std::string(VUMO_SWARM_GOLDEN_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The swarm of the golden files: one agent with every optional field and a
// config map, one with none; a wire with and one without a value.
SwarmFile two_agents() {
  SwarmAgent scout;
  scout.id = "scout";
  scout.name = "Scout";
  scout.gx = -3;
  scout.gy = 4;
  scout.width = 2;
  scout.height = 2;
  scout.template_id = "builtin-context";
  scout.orientation = Direction::Left;
  scout.webhook_path = "/hooks/scout";
  scout.graph_query = "MATCH (n) RETURN n";
  scout.portal_endpoint = "scout-feed";
  scout.endpoint_auth = "bearer";
  scout.tool_id = "search";
  scout.tool_env_var = "SEARCH_HOME";
  scout.config = {{"region", "eu"}, {"mode", "fast"}};
  scout.email_default_to = "ops@example.com";
  scout.email_from_name = "Scout Bot";
  scout.doc_text = "Notes for the caf\xc3\xa9:\n\t\"read\" first";
  SwarmAgent writer;
  writer.id = "writer";
  writer.name = "Writer";
  writer.gx = 5;
  writer.gy = 0;
  writer.width = 3;
  writer.height = 1;
  return SwarmFile{{scout, writer}, {SwarmWire{"scout", "writer", "read"}, SwarmWire{"writer", "scout", std::nullopt}}};
}

TEST(SwarmCodec, GoldenFilesAreTheWritersTextAndReadBackInEveryFormat) {
  const SwarmFile file = two_agents();
  const std::string toml = golden("two-agents.swarm.toml");
  const std::string json = golden("two-agents.swarm.json");
  const std::string yaml = golden("two-agents.swarm.yaml");
  EXPECT_EQ(serialize_swarm_file(file, SwarmFormat::Toml).value_or(""), toml);
  EXPECT_EQ(serialize_swarm_file(file, SwarmFormat::Yaml).value_or(""), yaml);
  EXPECT_EQ(write_swarm_file_json(file), json);

  const struct {
    const std::string* text;
    SwarmFormat format;
  } reads[] = {{&toml, SwarmFormat::Toml},
               {&json, SwarmFormat::Json},
               {&yaml, SwarmFormat::Yaml},
               {&json, SwarmFormat::Yaml}};  // JSON is YAML too
  for (const auto& r : reads) {
    auto read = parse_swarm_file(*r.text, r.format);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, file);
    auto any = parse_swarm_file_any(*r.text);
    ASSERT_TRUE(any.ok()) << any.error();
    EXPECT_EQ(*any, file);
  }
  EXPECT_EQ(read_swarm_file_json(json).value_or(SwarmFile{}), file);
}

TEST(SwarmCodec, IndentedJsonListsEveryFieldInOrder) {
  SwarmAgent a;
  a.id = "a";
  a.name = "A";
  a.width = 1;
  a.height = 1;
  const std::string expected =
      "{\n"
      "  \"agents\": [\n"
      "    {\n"
      "      \"id\": \"a\",\n"
      "      \"name\": \"A\",\n"
      "      \"gx\": 0,\n"
      "      \"gy\": 0,\n"
      "      \"width\": 1,\n"
      "      \"height\": 1,\n"
      "      \"template_id\": null,\n"
      "      \"orientation\": null,\n"
      "      \"webhook_path\": null,\n"
      "      \"graph_query\": null,\n"
      "      \"portal_endpoint\": null,\n"
      "      \"endpoint_auth\": null,\n"
      "      \"tool_id\": null,\n"
      "      \"tool_env_var\": null,\n"
      "      \"config\": {},\n"
      "      \"email_default_to\": null,\n"
      "      \"email_from_name\": null,\n"
      "      \"doc_text\": null\n"
      "    }\n"
      "  ],\n"
      "  \"wires\": []\n"
      "}";
  EXPECT_EQ(serialize_swarm_file(SwarmFile{{a}, {}}, SwarmFormat::Json).value_or(""), expected);
  EXPECT_EQ(serialize_swarm_file(SwarmFile{}, SwarmFormat::Toml).value_or(""), "agents = []\nwires = []\n");
  EXPECT_EQ(serialize_swarm_file(SwarmFile{}, SwarmFormat::Yaml).value_or(""), "agents: []\nwires: []");
}

TEST(SwarmCodec, StampTextFollowsTheWriterTable) {
  EXPECT_EQ(write_swarm_file_json(SwarmFile{}), R"({"agents":[],"wires":[]})");
  EXPECT_EQ(write_swarm_file_json(SwarmFile{}).size(), 24u);

  SwarmAgent a;
  a.id = "a";
  a.name = "q\"b\\s/\b\t\n\f\r\x01\x1f\x7f caf\xc3\xa9";
  a.gx = INT32_MIN;
  a.gy = -7;
  a.config = {{"z", "1"}, {"a", "2"}};
  const std::string text = write_swarm_file_json(SwarmFile{{a}, {SwarmWire{"a", "b", std::nullopt}}});
  EXPECT_EQ(text,
            "{\"agents\":[{\"id\":\"a\",\"name\":\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f caf\xc3\xa9\","
            "\"gx\":-2147483648,\"gy\":-7,\"width\":0,\"height\":0,\"template_id\":null,\"orientation\":null,"
            "\"webhook_path\":null,\"graph_query\":null,\"portal_endpoint\":null,\"endpoint_auth\":null,"
            "\"tool_id\":null,\"tool_env_var\":null,\"config\":{\"a\":\"2\",\"z\":\"1\"},\"email_default_to\":null,"
            "\"email_from_name\":null,\"doc_text\":null}],\"wires\":[{\"from\":\"a\",\"to\":\"b\",\"value\":null}]}");

  // Bytes that are not UTF-8 (a replicated name can hold any) do not stop the
  // writer, and the engine's reader takes what it wrote.
  a.name = "bad \xff byte";
  const std::string replaced = write_swarm_file_json(SwarmFile{{a}, {}});
  EXPECT_THAT(replaced, HasSubstr("bad \xef\xbf\xbd byte"));
  EXPECT_TRUE(read_swarm_file_json(replaced).ok());
}

// The message of each format and stage: prefixes for conversion, parse and
// record; the shape check and validation as they are.
TEST(SwarmCodec, MessagesPerFormatAndStage) {
  const struct {
    SwarmFormat format;
    std::string text;
    std::string message;  // the start of the error
  } cases[] = {
      {SwarmFormat::Toml, "agents = [", "not a swarm file (toml): invalid TOML input: "},
      {SwarmFormat::Toml, "agents = []\nagents = []", "not a swarm file (toml): invalid TOML input: "},
      {SwarmFormat::Toml, "", "not a swarm file: no `agents` key"},
      {SwarmFormat::Toml, "agents = 1", "not a swarm file: `agents` is not an array"},
      {SwarmFormat::Toml, "[[agents]]\nid = 1\n", "not a swarm file (toml): invalid type: integer, expected a string"},
      // A date-time passes the shape check as text, but the record reads TOML.
      {SwarmFormat::Toml, "[[agents]]\nid = \"a\"\nname = 1979-05-27\n",
       "not a swarm file (toml): invalid type: date, expected a string for key `agents[0].name` at line 3"},
      {SwarmFormat::Json, "{", "not a swarm file (json): EOF while parsing an object at line 1 column 1"},
      {SwarmFormat::Json, R"({"agents":[]} x)", "not a swarm file (json): trailing characters at line 1 column 15"},
      {SwarmFormat::Json, "[1]", "not a swarm file: document root is not a map"},
      {SwarmFormat::Json, "\"x\"", "not a swarm file: document root is not a map"},
      {SwarmFormat::Json, R"({"agents":null})", "not a swarm file: `agents` is not an array"},
      {SwarmFormat::Json, R"({"agents":[],"wires":null})",
       "not a swarm file (json): invalid type: null, expected an array for key `wires`"},
      {SwarmFormat::Json, R"({"agents":[{"id":"a","gx":0,"gy":0,"width":1,"height":1}]})",
       "not a swarm file (json): missing field `name` for key `agents[0]`"},
      {SwarmFormat::Json, R"({"agents":[["a","A",0,0,1,1,null,null,null,null,null,null,null,null,{"k":2}]]})",
       "not a swarm file (json): invalid type: number, expected a string"},
      {SwarmFormat::Yaml, "agents: [", "not a swarm file (yaml): invalid YAML input: "},
      {SwarmFormat::Yaml, "agents: []\n---\nagents: []\n",
       "not a swarm file (yaml): invalid YAML input: more than one document"},
      {SwarmFormat::Yaml, "agents: []\nagents: []\n",
       "not a swarm file (yaml): invalid YAML input: duplicate key `agents`"},
      {SwarmFormat::Yaml, "agents: []\n1: x\n",
       "not a swarm file (yaml): YAML mapping uses a non-string key (number `1`), which TOML/JSON cannot represent"},
      {SwarmFormat::Yaml, "- agents\n", "not a swarm file: document root is not a map"},
      {SwarmFormat::Yaml, "", "not a swarm file: document root is not a map"},
      {SwarmFormat::Yaml, "agents: []\nwires: ~\n", "not a swarm file (yaml): invalid type: null, expected an array"},
      {SwarmFormat::Yaml, "agents:\n  - {id: a, name: 1.5, gx: 0, gy: 0, width: 1, height: 1}\n",
       "not a swarm file (yaml): invalid type: number, expected a string for key `agents[0].name`"},
  };
  for (const auto& c : cases) {
    auto r = parse_swarm_file(c.text, c.format);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_THAT(r.error(), StartsWith(c.message)) << c.text;
  }

  // Validation messages stand unchanged in every format.
  const std::pair<SwarmFormat, std::string> duplicate_id[] = {
      {SwarmFormat::Toml, "agents = [[\"a\", \"A\", 0, 0, 1, 1], [\"a\", \"B\", 0, 0, 1, 1]]\n"},
      {SwarmFormat::Json, R"({"agents":[["a","A",0,0,1,1],["a","B",0,0,1,1]]})"},
      {SwarmFormat::Yaml, "agents: [[a, A, 0, 0, 1, 1], [a, B, 0, 0, 1, 1]]\n"},
  };
  for (const auto& [format, text] : duplicate_id) {
    auto r = parse_swarm_file(text, format);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), "swarm file: duplicate agent id 'a'");
  }
}

TEST(SwarmCodec, AnyFormatTriesTomlJsonThenYamlAndReportsTheYamlAttempt) {
  auto json = parse_swarm_file_any(R"({"agents":[["a","A",0,0,1,1]]})");
  ASSERT_TRUE(json.ok()) << json.error();
  EXPECT_EQ(json->agents.at(0).id, "a");
  auto yaml = parse_swarm_file_any("agents:\n  - [a, A, 0, 0, 1, 1]\n");
  ASSERT_TRUE(yaml.ok()) << yaml.error();

  auto nameless = parse_swarm_file_any(R"({"agents":[{"id":"a","gx":0,"gy":0,"width":1,"height":1}]})");
  ASSERT_FALSE(nameless.ok());
  EXPECT_THAT(nameless.error(), StartsWith("not a swarm file: not a swarm file (yaml): missing field `name`"));
  auto root = parse_swarm_file_any("[1, 2]");
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error(), "not a swarm file: not a swarm file: document root is not a map");
}

TEST(SwarmCodec, RecordRulesHoldInEveryFormat) {
  const struct {
    SwarmFormat format;
    std::string text;
  } aliased[] = {
      {SwarmFormat::Toml,
       "extra = 1\n[[agents]]\nid = \"a\"\nname = \"A\"\ngx = 0\ngy = 0\nwidth = 1\nheight = 1\n"
       "portal_aggregate = \"q\"\nunknown = [1]\n"},
      {SwarmFormat::Json,
       R"({"extra":1,"agents":[{"id":"a","name":"A","gx":0,"gy":0,"width":1,"height":1,"portal_aggregate":"q","unknown":[1]}]})"},
      {SwarmFormat::Yaml,
       "extra: 1\nagents:\n  - {id: a, name: A, gx: 0, gy: 0, width: 1, height: 1, portal_aggregate: q, unknown: "
       "[1]}\n"},
  };
  for (const auto& c : aliased) {
    auto r = parse_swarm_file(c.text, c.format);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->agents.at(0).graph_query, "q");
    EXPECT_TRUE(r->wires.empty());
  }

  // An agent as an array: six required values, up to 18 in all.
  auto array_of = [](size_t n) {
    std::string v = "\"a\",\"A\",1,2,3,4";
    for (size_t i = 6; i < n; ++i) v += i == 14 ? ",{\"k\":\"v\"}" : i == 7 ? ",\"Up\"" : ",\"t\"";
    return v;
  };
  for (SwarmFormat f : {SwarmFormat::Json, SwarmFormat::Yaml, SwarmFormat::Toml}) {
    auto text = [&](size_t n) {
      if (f == SwarmFormat::Toml) {
        std::string v = array_of(n);
        if (auto at = v.find("{\"k\":\"v\"}"); at != std::string::npos) v.replace(at, 9, "{k = \"v\"}");
        return "agents = [[" + v + "]]\n";
      }
      return "{\"agents\":[[" + array_of(n) + "]]}";
    };
    auto six = parse_swarm_file(text(6), f);
    ASSERT_TRUE(six.ok()) << six.error();
    EXPECT_EQ(six->agents.at(0).height, 4);
    EXPECT_FALSE(six->agents.at(0).doc_text.has_value());
    auto all = parse_swarm_file(text(18), f);
    ASSERT_TRUE(all.ok()) << all.error();
    EXPECT_EQ(all->agents.at(0).orientation, Direction::Up);
    EXPECT_EQ(all->agents.at(0).config.at("k"), "v");
    EXPECT_EQ(all->agents.at(0).doc_text, "t");
    auto too_long = parse_swarm_file(text(19), f);
    ASSERT_FALSE(too_long.ok());
    EXPECT_THAT(too_long.error(), HasSubstr("invalid length 19, expected at most 18 elements"));
  }
  // A repeated JSON key keeps its last value (the engine's own reader refuses it).
  auto repeated = parse_swarm_file(R"({"agents":[["a","A",0,0,1,1]],"agents":[]})", SwarmFormat::Json);
  ASSERT_TRUE(repeated.ok()) << repeated.error();
  EXPECT_TRUE(repeated->agents.empty());
  auto wire4 = parse_swarm_file(R"({"agents":[],"wires":[["a","b","v","x"]]})", SwarmFormat::Json);
  ASSERT_FALSE(wire4.ok());
  EXPECT_THAT(wire4.error(), HasSubstr("invalid length 4, expected at most 3 elements"));
}

TEST(SwarmCodec, YamlPlainScalarsFollowTheCoreSchema) {
  auto j = yaml_to_json_text(
      "a: yes\nb: 0x1A\nc: 1e3\nd: ~\ne: -0b101\nf: .inf\ng: 'true'\nh: 0o17\ni: No\nj: -.INF\nk: .nan\n"
      "l: 18446744073709551616\nm: -12\nn: True\no: \"\"\np:\nq: !custom 7\nr: !!str 8\ns: 0x\nt: 1.\n"
      "u: 0x.inf\nv: +12\n");
  ASSERT_TRUE(j.ok()) << j.error().text();
  EXPECT_EQ(nlohmann::json::parse(*j), nlohmann::json::parse(R"({"a":"yes","b":26,"c":1000.0,"d":null,"e":-5,
      "f":".inf","g":"true","h":15,"i":"No","j":"-.inf","k":".nan","l":1.8446744073709552e19,"m":-12,"n":true,
      "o":"","p":null,"q":7,"r":"8","s":"0x","t":1.0,"u":"0x.inf","v":12})"));
  // A YAML name of infinity reads as that text.
  auto inf = parse_swarm_file("agents: [[a, .inf, 0, 0, 1, 1]]\n", SwarmFormat::Yaml);
  ASSERT_TRUE(inf.ok()) << inf.error();
  EXPECT_EQ(inf->agents.at(0).name, ".inf");
}

TEST(SwarmCodec, YamlKeysMustBeStrings) {
  const struct {
    std::string text;
    std::string key;
  } cases[] = {
      {"true: x\n", "bool `true`"},    {"1: x\n", "number `1`"},
      {"1.5: x\n", "number `1.5`"},    {"~: x\n", "null"},
      {"? [a]\n: x\n", "a sequence"},  {"? {a: b}\n: x\n", "a mapping"},
      {"!t k: x\n", "a tagged value"}, {"a: {b: {0x10: x}}\n", "number `16`"},
  };
  for (const auto& c : cases) {
    auto r = yaml_to_json_text(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind, FormatConversionError::Kind::NonStringYamlKey) << c.text;
    EXPECT_EQ(r.error().text(), "YAML mapping uses a non-string key (" + c.key + "), which TOML/JSON cannot represent")
        << c.text;
  }
  EXPECT_TRUE(yaml_to_json_text("'1': x\n\"true\": y\n").ok());
}

std::string nested(std::string_view open, std::string_view close, size_t levels, std::string_view inner = "1") {
  std::string s;
  for (size_t i = 0; i < levels; ++i) s += open;
  s += inner;
  for (size_t i = 0; i < levels; ++i) s += close;
  return s;
}

TEST(SwarmCodec, ImportedTextIsBounded) {
  // Over 4 MiB: refused before any parsing, in every way in.
  const std::string big = "agents = []\n#" + std::string(kMaxSwarmFileBytes - 12, 'x');
  ASSERT_EQ(big.size(), kMaxSwarmFileBytes + 1);
  for (SwarmFormat f : {SwarmFormat::Toml, SwarmFormat::Json, SwarmFormat::Yaml}) {
    auto r = parse_swarm_file(big, f);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "not a swarm file: larger than 4 MiB");
  }
  EXPECT_EQ(parse_swarm_file_any(big).error(), "not a swarm file: larger than 4 MiB");
  const std::string fits = "agents = []\n#" + std::string(kMaxSwarmFileBytes - 13, 'x');
  ASSERT_EQ(fits.size(), kMaxSwarmFileBytes);
  EXPECT_TRUE(parse_swarm_file_any(fits).ok());

  // Anchors and aliases: the first one stops the read (the classic alias
  // bomb would otherwise expand to billions of nodes).
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'k'; ++c)
    bomb += fmt::format("{}: &{} [*{}, *{}, *{}, *{}, *{}, *{}, *{}, *{}, *{}]\n", c, c, char(c - 1), char(c - 1),
                        char(c - 1), char(c - 1), char(c - 1), char(c - 1), char(c - 1), char(c - 1), char(c - 1));
  for (const std::string& text : {bomb, std::string("agents: &y []\n"), std::string("agents: []\nx: !t &y 1\n")}) {
    auto r = parse_swarm_file(text, SwarmFormat::Yaml);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "not a swarm file (yaml): invalid YAML input: anchors and aliases are not supported");
  }

  // 64 levels (the root counts) are read; 65 are refused in every format.
  const struct {
    SwarmFormat format;
    std::string ok, deep;  // 64 and 65 levels
  } depth[] = {
      {SwarmFormat::Json, "{\"agents\":[],\"x\":" + nested("[", "]", 63) + "}",
       "{\"agents\":[],\"x\":" + nested("[", "]", 64) + "}"},
      {SwarmFormat::Yaml, "agents: []\nx: " + nested("[", "]", 63) + "\n",
       "agents: []\nx: " + nested("[", "]", 64) + "\n"},
      {SwarmFormat::Toml, "agents = []\nx = " + nested("[", "]", 63) + "\n",
       "agents = []\nx = " + nested("[", "]", 64) + "\n"},
  };
  for (const auto& d : depth) {
    auto shallow = parse_swarm_file(d.ok, d.format);
    EXPECT_TRUE(shallow.ok()) << shallow.error();
    auto deep = parse_swarm_file(d.deep, d.format);
    ASSERT_FALSE(deep.ok());
    EXPECT_THAT(deep.error(), AnyOf(HasSubstr("nesting deeper than 64 levels"), HasSubstr("recursion limit exceeded")))
        << deep.error();
  }
  EXPECT_TRUE(json_to_yaml_text(nested("[", "]", 64)).ok());
  EXPECT_FALSE(json_to_yaml_text(nested("[", "]", 65)).ok());
}

TEST(SwarmCodec, WrittenFilesReadBackEqualInEveryFormat) {
  SwarmAgent odd;
  odd.id = "odd";
  odd.name = "true";
  odd.template_id = "";
  odd.webhook_path = "123";
  odd.graph_query = "~";
  odd.portal_endpoint = "0x1A";
  odd.endpoint_auth = "- item";
  odd.tool_id = "a: b";
  odd.tool_env_var = "#hash";
  odd.config = {{"null", "null"}, {"", "empty"}, {"1.5", "-.inf"}, {"line\nbreak", "caf\xc3\xa9\t\x01"}};
  odd.doc_text = "  leading and trailing  \n\n";
  odd.email_from_name = "'quoted' \"both\"";
  SwarmAgent plain;
  plain.id = "plain";
  plain.name = "Plain";
  plain.gx = INT32_MIN;
  plain.gy = INT32_MAX;
  const SwarmFile files[] = {SwarmFile{}, SwarmFile{{plain}, {}},
                             SwarmFile{{odd, plain}, {SwarmWire{"odd", "plain", ""}}}, two_agents()};
  for (const SwarmFile& file : files) {
    for (SwarmFormat f : {SwarmFormat::Toml, SwarmFormat::Json, SwarmFormat::Yaml}) {
      auto text = serialize_swarm_file(file, f);
      ASSERT_TRUE(text.ok()) << text.error();
      auto back = parse_swarm_file(*text, f);
      ASSERT_TRUE(back.ok()) << back.error() << "\n" << *text;
      EXPECT_EQ(*back, file) << *text;
    }
  }
  // TOML leaves absent fields out and writes every agent's config table.
  auto toml = serialize_swarm_file(SwarmFile{{plain}, {}}, SwarmFormat::Toml);
  EXPECT_EQ(*toml,
            "wires = []\n\n[[agents]]\nid = \"plain\"\nname = \"Plain\"\ngx = -2147483648\ngy = 2147483647\n"
            "width = 0\nheight = 0\n\n[agents.config]\n");
}

TEST(SwarmCodec, FormatFromExtension) {
  const struct {
    std::string_view extension;
    std::optional<SwarmFormat> format;
  } cases[] = {
      {"TOML", SwarmFormat::Toml},   {"yMl", SwarmFormat::Yaml},
      {"yaml", SwarmFormat::Yaml},   {".json", SwarmFormat::Json},
      {"..json", SwarmFormat::Json}, {"txt", std::nullopt},
      {"tml", std::nullopt},         {"", std::nullopt},
      {"...", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(swarm_format_from_extension(c.extension), c.format) << c.extension;
}

TEST(SwarmCodec, TomlDateTimesBecomeTheirText) {
  auto j = toml_to_json_text("d = 1979-05-27\nt = 07:32:00\n[w]\n\"$__toml_private_datetime\" = \"kept\"\n");
  ASSERT_TRUE(j.ok()) << j.error().text();
  EXPECT_EQ(*j, R"({"d":"1979-05-27","t":"07:32:00","w":"kept"})");
}

}  // namespace
}  // namespace vumo::core
