#include "vumo/runtime/api/api_records.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

namespace vumo::runtime::api {
namespace {

// "ok" when the body reads as T, else the reader's message.
template <class T>
std::string outcome(std::string_view body) {
  auto r = read_body_record<T>(body);
  return r ? std::string("ok") : std::string(r.error());
}

using Reader = std::string (*)(std::string_view);

struct Case {
  Reader read;
  std::string body;
  std::string want;
};

TEST(ReadBodyRecord, MessagesAndPositions) {
  const std::string nested_too_deep =
      R"({"to":"a","content":"c","x":)" + std::string(127, '[') + std::string(127, ']') + "}";
  const std::string nested_deepest =
      R"({"to":"a","content":"c","x":)" + std::string(126, '[') + std::string(126, ']') + "}";
  const Case cases[] = {
      // Objects.
      {&outcome<PromptApiBody>, R"({"to":"a","content":"hi"})", "ok"},
      {&outcome<PromptApiBody>, R"({"from":"x","to":"a","content":"hi","extra":[1,{"y":2}]})", "ok"},
      {&outcome<PromptApiBody>, R"({"from":"x","from":"y","to":"a","content":"hi"})",
       "duplicate field `from` at line 1 column 18"},
      {&outcome<PromptApiBody>, R"({"from":1,"from":"y"})",
       "invalid type: integer `1`, expected a string at line 1 column 9"},
      {&outcome<PromptApiBody>, R"({"content":"hi"})", "missing field `to` at line 1 column 16"},
      {&outcome<PromptApiBody>, R"({"to":"a"})", "missing field `content` at line 1 column 10"},
      {&outcome<PromptApiBody>, "{\n  \"to\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 9"},
      {&outcome<PromptApiBody>, R"({"from":null,"to":"a","content":"hi"})",
       "invalid type: null, expected a string at line 1 column 12"},
      {&outcome<WireApiBody>, R"({})", "missing field `from` at line 1 column 2"},
      {&outcome<GrantHttpReq>, R"({"perms":"r"})", "missing field `node` at line 1 column 13"},
      {&outcome<GrantHttpReq>, R"({"node":"v"})", "missing field `agent` at line 1 column 12"},
      {&outcome<EmailSendBody>, R"({"text":"t"})", "missing field `subject` at line 1 column 12"},
      {&outcome<AuthCredsBody>, R"({"password":"p"})", "missing field `email` at line 1 column 16"},
      {&outcome<AuthSsoBody>, R"({})", "ok"},
      {&outcome<AuthSsoBody>, R"({"jwt":null})", "invalid type: null, expected a string at line 1 column 11"},
      {&outcome<RpcRequest>, R"({"method":"m"})", "ok"},
      {&outcome<RpcRequest>, R"({"id":7})", "missing field `method` at line 1 column 8"},
      // Member types and widths.
      {&outcome<PlaceHttpReq>, R"({"name":"n","gx":1.5})",
       "invalid type: floating point `1.5`, expected i32 at line 1 column 20"},
      {&outcome<PlaceHttpReq>, R"({"name":"n","gx":3000000000})",
       "invalid value: integer `3000000000`, expected i32 at line 1 column 27"},
      {&outcome<PlaceHttpReq>, R"({"name":"n","gx":null})", "ok"},
      {&outcome<PlaceHttpReq>, R"({"name":"n","near_self":null})",
       "invalid type: null, expected a boolean at line 1 column 28"},
      {&outcome<PlaceHttpReq>, R"({"name":"n","near_self":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 25"},
      {&outcome<PlaceHttpReq>, R"({"name":"n","projects":null})",
       "invalid type: null, expected a sequence at line 1 column 27"},
      {&outcome<PlaceHttpReq>, R"({"name":"n","projects":["a",2]})",
       "invalid type: integer `2`, expected a string at line 1 column 29"},
      {&outcome<PlaceHttpReq>, R"({"name":"n","budget":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 23"},
      {&outcome<PlaceHttpReq>, R"({"name":"n","budget":18446744073709551615})", "ok"},
      // Arrays.
      {&outcome<WireApiBody>, R"(["x","y"])", "ok"},
      {&outcome<WireApiBody>, R"(["x"])",
       "invalid length 1, expected struct WireApiBody with 2 elements at line 1 column 5"},
      {&outcome<WireApiBody>, R"(["x","y","z"])", "trailing characters at line 1 column 10"},
      {&outcome<WireApiBody>, "[\"x\",\"y\" ,\n  \"z\"]", "trailing characters at line 2 column 3"},
      {&outcome<WireApiBody>, R"([1,"y","z"])", "invalid type: integer `1`, expected a string at line 1 column 2"},
      {&outcome<CapTokenBody>, R"([])",
       "invalid length 0, expected struct CapTokenBody with 1 element at line 1 column 2"},
      {&outcome<PromptApiBody>, R"(["x"])",
       "invalid length 1, expected struct PromptApiBody with 3 elements at line 1 column 5"},
      {&outcome<PlaceHttpReq>, R"(["n"])", "ok"},
      {&outcome<EmailSendBody>, R"([null,"s","t"])", "ok"},
      {&outcome<EmailSendBody>, R"(["to@x","s"])",
       "invalid length 2, expected struct EmailSendBody with 5 elements at line 1 column 12"},
      // An optional member that is not defaulted must be given in an array.
      {&outcome<RpcRequest>, R"([])",
       "invalid length 0, expected struct RpcRequest with 4 elements at line 1 column 2"},
      // The count is the position of the member that must be given: `id`
      // took its default.
      {&outcome<RpcRequest>, R"(["2.0"])",
       "invalid length 2, expected struct RpcRequest with 4 elements at line 1 column 7"},
      {&outcome<RpcRequest>, R"(["2.0",1,"m"])", "ok"},
      // The body as a whole.
      {&outcome<PromptApiBody>, "", "EOF while parsing a value at line 1 column 0"},
      {&outcome<PromptApiBody>, " \n ", "EOF while parsing a value at line 2 column 1"},
      {&outcome<PromptApiBody>, R"({"to":"a","content":"hi"} x)", "trailing characters at line 1 column 27"},
      {&outcome<PromptApiBody>, " \t{\"to\":\"a\",\"content\":\"hi\"}\r\n ", "ok"},
      {&outcome<PromptApiBody>, R"({"to":"a","content":"hi"}{})", "trailing characters at line 1 column 26"},
      {&outcome<PromptApiBody>, "5", "invalid type: integer `5`, expected struct PromptApiBody at line 1 column 1"},
      {&outcome<CapTokenBody>, R"("x")",
       R"(invalid type: string "x", expected struct CapTokenBody at line 1 column 3)"},
      {&outcome<AuthSsoBody>, "null", "invalid type: null, expected struct AuthSsoBody at line 1 column 4"},
      {&outcome<PromptApiBody>, R"({"to":"a",)", "EOF while parsing an object at line 1 column 10"},
      {&outcome<PromptApiBody>, nested_deepest, "ok"},
      {&outcome<PromptApiBody>, nested_too_deep, "recursion limit exceeded at line 1 column 155"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.body), c.want) << c.body;
}

TEST(ReadBodyRecord, DefaultsAndValues) {
  auto prompt = read_body_record<PromptApiBody>(R"({"to":"a","content":"hi"})");
  ASSERT_TRUE(prompt.ok());
  EXPECT_EQ(prompt->from, "api");
  EXPECT_EQ(prompt->to, "a");
  EXPECT_EQ(prompt->content, "hi");

  auto wire = read_body_record<WireApiBody>(R"(["x","y"])");
  ASSERT_TRUE(wire.ok());
  EXPECT_EQ(wire->from, "x");
  EXPECT_EQ(wire->to, "y");

  auto bare = read_body_record<PlaceHttpReq>(R"({"name":"n","gx":null})");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->prompt, "");
  EXPECT_FALSE(bare->gx.has_value());
  EXPECT_TRUE(bare->projects.empty());
  EXPECT_FALSE(bare->near_self);
  EXPECT_FALSE(bare->budget.has_value());

  auto full = read_body_record<PlaceHttpReq>(
      R"(["n","p","Agent","cloud",["a","b"],-3,2147483647,true,"q",18446744073709551615,"up"])");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->node_kind, "Agent");
  EXPECT_EQ(full->runtime, "cloud");
  EXPECT_EQ(full->projects, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(full->gx, -3);
  EXPECT_EQ(full->gy, std::numeric_limits<int32_t>::max());
  EXPECT_TRUE(full->near_self);
  EXPECT_EQ(full->query, "q");
  EXPECT_EQ(full->budget, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(full->parent, "up");

  // null reads as no value; empty texts reach the route unchecked.
  auto email = read_body_record<EmailSendBody>(R"({"to":null,"subject":"","text":"t","reply_to":"r"})");
  ASSERT_TRUE(email.ok());
  EXPECT_FALSE(email->to.has_value());
  EXPECT_EQ(email->subject, "");
  EXPECT_EQ(email->reply_to, "r");
  EXPECT_FALSE(email->idempotency_key.has_value());

  auto rpc = read_body_record<RpcRequest>(R"({"jsonrpc":"1.0","id":{"k":[1]},"method":"m"})");
  ASSERT_TRUE(rpc.ok());
  EXPECT_EQ(rpc->id, nlohmann::json::parse(R"({"k":[1]})"));
  EXPECT_TRUE(rpc->params.is_null());
  EXPECT_EQ(rpc->jsonrpc, "1.0");
}

TEST(WriteJson, ListRecordsSortMembersAndLeaveOutAbsentOnes) {
  struct Case {
    nlohmann::json value;
    std::string want;
  };
  const Case cases[] = {
      {to_json_value(NodeInfo{"a1", "Alpha", "Agent", std::nullopt, EndpointAuth::kPublic}),
       R"({"endpoint_auth":"public","id":"a1","kind":"Agent","name":"Alpha"})"},
      {to_json_value(NodeInfo{"g1", "G", "Graph", "MATCH x", EndpointAuth::kWired}),
       R"({"endpoint_auth":"wired","graph_query":"MATCH x","id":"g1","kind":"Graph","name":"G"})"},
      {to_json_value(AgentInfo{"a1", "A", "Tui", "Idle", true, -2, 5, std::nullopt, std::nullopt, std::nullopt}),
       R"({"gx":-2,"gy":5,"hosted":true,"id":"a1","kind":"Tui","name":"A","status":"Idle"})"},
      {to_json_value(AgentInfo{"a1", "A", "Cloud", "Active", false, 0, 0, "m", "h", "s"}),
       R"({"gx":0,"gy":0,"harness":"h","hosted":false,"id":"a1","kind":"Cloud","model":"m","name":"A","slug":"s","status":"Active"})"},
      {to_json_value(WireInfo{"a", "b", "Comms", "", "api:12345678"}),
       R"({"created_by":"api:12345678","from":"a","kind":"Comms","to":"b","value":""})"},
      {to_json_value(RelationInfo{"d1", "d2", "u", "c", -5}),
       R"({"corr":"c","created_at":-5,"created_by":"u","from":"d1","to":"d2"})"},
      {to_json_value(DocInfo{"t/r", 1700000000000, "u", "sha", std::numeric_limits<uint64_t>::max()}),
       R"({"digest":"sha","key":"t/r","size":18446744073709551615,"updated_at":1700000000000,"updated_by":"u"})"},
      {to_json_value(SecretInfo{"TOKEN", 3, "api:x"}), R"({"name":"TOKEN","updated_at":3,"updated_by":"api:x"})"},
      {list_json(std::vector<SecretInfo>{{"b", 1, "u"}, {"a", 2, "u"}}),
       R"([{"name":"b","updated_at":1,"updated_by":"u"},{"name":"a","updated_at":2,"updated_by":"u"}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_json(c.value), c.want);
}

TEST(WriteJson, OrdersNamesByBytesAtEveryDepth) {
  nlohmann::ordered_json filled;
  filled["z"] = 1;
  filled["\xc3\xa9"] = 2;  // é sorts after every ASCII name
  filled["A"] = nlohmann::ordered_json{{"b", 1}, {"a", 2}};
  filled["_"] = nlohmann::ordered_json::array({nlohmann::ordered_json{{"y", 1}, {"x", 2}}});
  EXPECT_EQ(write_json(nlohmann::json(filled)),
            "{\"A\":{\"a\":2,\"b\":1},\"_\":[{\"x\":2,\"y\":1}],\"z\":1,\"\xc3\xa9\":2}");
}

TEST(WriteJson, BadUtf8IsReplacedNotThrown) {
  nlohmann::json j = {{"name", std::string("a\xff")}};
  EXPECT_EQ(write_json(j), "{\"name\":\"a\xef\xbf\xbd\"}");
}

// The straight writer and the tree writer give the same bytes, whatever the
// texts hold: escapes, control bytes, bad UTF-8, names beyond ASCII.
TEST(WriteJson, StraightRecordWriterMatchesTheTreeWriter) {
  const std::string texts[] = {"",
                               "plain",
                               "quote\"d",
                               "back\\slash",
                               "tab\tnew\nline",
                               "\x01\x1f\x7f",
                               std::string("nul\0x", 5),
                               "caf\xc3\xa9",
                               "bad\xff\xfe",
                               "cut\xe2\x82",
                               "\xf0\x9f\x98\x80",
                               "</script>"};
  auto same = [](const auto& record) {
    std::string straight = "[";
    append_record_json(record, straight);
    EXPECT_EQ(straight, "[" + write_json(to_json_value(record))) << write_json(to_json_value(record));
  };
  uint32_t seed = 7;
  auto pick = [&]() -> const std::string& {
    seed = seed * 1664525u + 1013904223u;
    return texts[(seed >> 8) % std::size(texts)];
  };
  for (int round = 0; round < 200; ++round) {
    const bool some = round % 2 == 0;
    same(AgentInfo{pick(), pick(), pick(), pick(), some, round - 100, INT32_MIN + round,
                   some ? std::optional(pick()) : std::nullopt, pick(), some ? std::nullopt : std::optional(pick())});
    same(NodeInfo{pick(), pick(), pick(), some ? std::optional(pick()) : std::nullopt,
                  some ? EndpointAuth::kWired : EndpointAuth::kPublic});
    same(WireInfo{pick(), pick(), pick(), pick(), pick()});
    same(DocInfo{pick(), INT64_MIN + round, pick(), pick(), UINT64_MAX - static_cast<uint64_t>(round)});
  }
}

}  // namespace
}  // namespace vumo::runtime::api
