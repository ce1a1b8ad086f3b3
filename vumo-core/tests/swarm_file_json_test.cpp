#include "vumo/core/swarm_file_json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vumo::core {
namespace {

using protocol::Direction;
using ::testing::StartsWith;

TEST(SwarmFileJson, ReadsObjectsArraysAliasesAndNulls) {
  auto r = read_swarm_file_json(
      R"({"agents":[{"id":"a","name":"A","gx":1,"gy":-2,"width":2,"height":2,"orientation":"Left",)"
      R"("portal_aggregate":"q","config":{"k":"v"},"tool_id":null,"extra":[1,2]},)"
      R"(["b","B",0,0,1,1]],"wires":[{"from":"a","to":"b"}],"unknown":{}}  )");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->agents.size(), 2u);
  EXPECT_EQ(r->agents[0].graph_query, "q");
  EXPECT_EQ(r->agents[0].orientation, Direction::Left);
  EXPECT_EQ(r->agents[0].config.at("k"), "v");
  EXPECT_FALSE(r->agents[0].tool_id.has_value());
  EXPECT_EQ(r->agents[1].id, "b");
  EXPECT_EQ(r->wires[0].to, "b");

  const std::string text = write_swarm_file_json(*r);
  EXPECT_THAT(text, StartsWith(R"({"agents":[{"id":"a","name":"A","gx":1,"gy":-2,"width":2,"height":2,)"
                               R"("template_id":null,"orientation":"Left","webhook_path":null,"graph_query":"q",)"));
  auto back = read_swarm_file_json(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, *r);
  EXPECT_TRUE(read_swarm_file_json("{}").ok());
}

TEST(SwarmFileJson, Refusals) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"agents":[{"id":"a","name":"A","gx":1,"gy":2,"width":1}]})", "missing field `height`"},
      {R"({"agents":[{"id":"a","name":"A","gx":1,"gy":2,"width":1,"height":1,"graph_query":"x","portal_aggregate":"y"}]})",
       "duplicate field `graph_query`"},
      {R"({"agents":[],"agents":[]})", "duplicate key `agents`"},
      {R"({"agents":[{"id":"a","name":"A","gx":3000000000,"gy":2,"width":1,"height":1}]})",
       "invalid value: integer `3000000000`, expected i32"},
      {R"({"agents":[["a","A",1]]})", "invalid length 3"},
      {R"({"agents":[{"id":"a","name":"A","gx":1,"gy":2,"width":1,"height":1,"orientation":"up"}]})",
       "unknown variant `up`"},
      {R"({"wires":[{"from":"a"}]})", "missing field `to`"},
      {R"({"agents":[{"id":"a","name":"A","gx":1.5,"gy":2,"width":1,"height":1}]})", "invalid type"},
  };
  for (const auto& [text, error] : cases) {
    auto r = read_swarm_file_json(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_THAT(r.error(), StartsWith(error)) << text;
  }
  EXPECT_FALSE(read_swarm_file_json(R"({"agents":[]} x)").ok());
}

}  // namespace
}  // namespace vumo::core
