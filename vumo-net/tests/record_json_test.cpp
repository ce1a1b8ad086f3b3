// The recorded JSON forms: commands, undo operations, trigger configurations,
// small enumerations and facts, with the exact error texts of their readers.
#include <gtest/gtest.h>

#include "record_samples.hpp"
#include "vumo/net/cmd_json.hpp"
#include "vumo/net/facts.hpp"
#include "vumo/net/trigger_json.hpp"
#include "vumo/net/undo_op.hpp"

namespace vumo::net {
namespace {

// Result of reading a JSON text: "ok" or the error text.
template <class Reader>
std::string outcome(Reader&& read, std::string_view text) {
  auto r = read(Json::parse(text));
  return r.ok() ? "ok" : r.error();
}

struct ReadCase {
  const char* json;
  const char* want;  // "ok" or the exact error
};

template <class Reader>
void check_cases(Reader read, std::initializer_list<ReadCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(outcome(read, c.json), c.want) << c.json;
}

template <class T>
void expect_json_round_trip(const T& v) {
  std::string text = to_json_value(v).dump();
  auto back = from_json_value<T>(Json::parse(text));
  ASSERT_TRUE(back.ok()) << text << ": " << back.error();
  EXPECT_TRUE(*back == v) << text;
}

template <class V, size_t... I>
void json_round_trip_every_alternative(std::index_sequence<I...>) {
  for (uint64_t seed = 1; seed <= 8; ++seed)
    (expect_json_round_trip(testing::sample_alternative<V, I>(seed * 131 + I)), ...);
}

TEST(RecordJson, EveryCmdUndoOpAndTriggerConfigRoundTrips) {
  json_round_trip_every_alternative<Cmd>(std::make_index_sequence<std::variant_size_v<Cmd>>());
  json_round_trip_every_alternative<UndoOp>(std::make_index_sequence<std::variant_size_v<UndoOp>>());
  json_round_trip_every_alternative<TriggerConfig>(std::make_index_sequence<std::variant_size_v<TriggerConfig>>());
}

template <class T>
void expect_text_as_tree(const T& v) {
  const std::string tree = to_json_value(v).dump();
  const auto text = to_json_text(v);
  ASSERT_TRUE(text.has_value()) << tree;
  EXPECT_EQ(*text, tree);
  std::string from_tree;
  ASSERT_TRUE(json_detail::append_tree_text(from_tree, to_json_value(v))) << tree;
  EXPECT_EQ(from_tree, tree);
}

template <class V, size_t... I>
void text_as_tree_every_alternative(std::index_sequence<I...>) {
  for (uint64_t seed = 1; seed <= 24; ++seed)
    (expect_text_as_tree(testing::sample_alternative<V, I>(seed * 977 + I)), ...);
}

// The straight text writer gives the tree's bytes for every command, undo
// operation and trigger configuration, and for the texts that need escaping;
// it refuses what the tree's dump() refuses.
TEST(RecordJson, TextWriterWritesTheTreesBytes) {
  text_as_tree_every_alternative<Cmd>(std::make_index_sequence<std::variant_size_v<Cmd>>());
  text_as_tree_every_alternative<UndoOp>(std::make_index_sequence<std::variant_size_v<UndoOp>>());
  text_as_tree_every_alternative<TriggerConfig>(std::make_index_sequence<std::variant_size_v<TriggerConfig>>());

  for (const std::string& name :
       std::initializer_list<std::string>{"quote\"d", "back\\slash", "tab\tnew\nline", "\x01\x1f\x7f",
                                          std::string("nul\0x", 5), "caf\xc3\xa9", "\xf0\x9f\x98\x80", "</script>"}) {
    expect_text_as_tree(Cmd{cmd::MoveNode{name, -3, 7}});
    expect_text_as_tree(Cmd{cmd::RenameNode{"n1", name}});
  }
  for (float scalar : {0.1f, -1e-7f, 3e38f, std::numeric_limits<float>::quiet_NaN()}) {
    cmd::LabVerdict verdict;
    verdict.scalar = scalar;
    expect_text_as_tree(Cmd{verdict});
  }
  protocol::trigger::HttpFetch fetch;
  fetch.headers = {{"b", "2"}, {"a", "\x02"}, {"caf\xc3\xa9", ""}};
  expect_text_as_tree(Cmd{cmd::UpdateTrigger{"t1", TriggerConfig{fetch}, true}});

  for (const std::string& bad : std::initializer_list<std::string>{"bad\xff\xfe", "cut\xe2\x82"}) {
    EXPECT_FALSE(to_json_text(Cmd{cmd::MoveNode{bad, 0, 0}}).has_value());
    EXPECT_THROW((void)to_json_value(Cmd{cmd::MoveNode{bad, 0, 0}}).dump(), nlohmann::json::exception);
  }
}

// Any value tree, beyond the records' own: the bytes dump() gives, and a
// refusal where dump() refuses.
TEST(RecordJson, TreeWriterWritesDumpsBytes) {
  const Json trees[] = {
      Json::parse(
          R"({"b":[1,-2,18446744073709551615,-9223372036854775808,true,false,null,{},[]],"a":"x\ny","":{"z":{}}})"),
      Json(0.1),
      Json(-0.0),
      Json(1e300),
      Json(std::numeric_limits<double>::quiet_NaN()),
      Json::binary({1, 2, 3}),
      Json{{"from", Json::array({3, -4})}, {"caf\xc3\xa9", "\x01\x7f\"\\"}},
      Json::object(),
      Json::array(),
      Json(nullptr),
  };
  for (const Json& tree : trees) {
    std::string text = "[";
    ASSERT_TRUE(json_detail::append_tree_text(text, tree)) << tree.dump();
    EXPECT_EQ(text, "[" + tree.dump()) << tree.dump();
  }
  for (const Json& bad : {Json("bad\xff"), Json{{"k", Json::array({"ok", "cut\xe2\x82"})}}, Json{{"bad\xfe", 1}}}) {
    std::string text;
    EXPECT_FALSE(json_detail::append_tree_text(text, bad));
    EXPECT_THROW((void)bad.dump(), nlohmann::json::exception);
  }
}

TEST(RecordJson, FactsRoundTripInObjectAndArrayForm) {
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    testing::Filler f{seed};
    MaterializeFacts m;
    TemplatePlacementFacts t;
    SwarmStampFacts s;
    ApiPlacementFacts p;
    f.fill(m);
    f.fill(t);
    f.fill(s);
    f.fill(p);
    s.id_map = {{"a", "x1"}, {"b", "x2"}};
    expect_json_round_trip(m);
    expect_json_round_trip(t);
    expect_json_round_trip(s);
    expect_json_round_trip(p);
  }
  auto arr = deserialize_materialize_facts(Json::parse(R"(["n1","Data",true,false,"agent",["a","n1"]])"));
  ASSERT_TRUE(arr.ok()) << arr.error();
  auto obj = deserialize_materialize_facts(
      Json::parse(R"({"id":"n1","name":"Data","dataset":true,"vault":false,"by":"agent","auto_wire":["a","n1"]})"));
  ASSERT_TRUE(obj.ok());
  EXPECT_EQ(*arr, *obj);
}

TEST(RecordJson, WrittenFormsSortKeysWidenFloatsAndWriteEveryField) {
  EXPECT_EQ(cmd_to_json_value(cmd::MoveNode{"a", 3, -1}).dump(), R"({"MoveNode":{"gx":3,"gy":-1,"id":"a"}})");
  EXPECT_EQ(cmd_to_json_value(cmd::Undo{}).dump(), R"("Undo")");
  EXPECT_EQ(cmd_to_json_value(cmd::PlaceNode{"n", "N", 1, 2, 3, 4, {255, 0, 7}}).dump(),
            R"({"PlaceNode":{"color":[255,0,7],"gx":1,"gy":2,"height":4,"id":"n","name":"N","width":3}})");
  EXPECT_EQ(cmd_to_json_value(cmd::UpdateAgent{"a", std::nullopt, std::nullopt, std::nullopt}).dump(),
            R"({"UpdateAgent":{"id":"a","name":null,"projects":null,"system_prompt":null}})");
  cmd::LabVerdict lv{"l", EvalDispositionTag::Reject, "", std::nullopt, false, 0.1f, std::nullopt, "c", "s"};
  EXPECT_EQ(cmd_to_json_value(lv)["LabVerdict"]["scalar"].dump(), "0.10000000149011612");
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    lv.scalar = bad;
    auto j = cmd_to_json_value(lv);
    EXPECT_TRUE(j["LabVerdict"]["scalar"].is_null());
    auto back = cmd_from_json_value(j);
    ASSERT_TRUE(back.ok());
    EXPECT_FALSE(std::get<cmd::LabVerdict>(*back).scalar.has_value());
  }
  protocol::trigger::HttpFetch fetch{HttpMethod::Get, "u", {{"a", "b"}}, "b", 0};
  EXPECT_EQ(trigger_config_to_json_value(fetch).dump(),
            R"({"HttpFetch":{"body":"b","headers":[["a","b"]],"interval_ms":0,"method":"Get","url":"u"}})");
  EXPECT_EQ(trigger_config_to_json_value(protocol::trigger::Webhook{"a", std::nullopt, {}}).dump(),
            R"({"Webhook":{"methods":[],"path":"a","secret":null}})");
  EXPECT_EQ(undo_op_to_json_value(undo::SetAgent{"a", std::nullopt, std::nullopt, std::nullopt}).dump(),
            R"({"SetAgent":{"id":"a","name":null,"projects":null,"system_prompt":null}})");
  EXPECT_EQ(materialize_facts_to_json_value(MaterializeFacts{"n", "N", false, true, "b", std::nullopt}).dump(),
            R"({"auto_wire":null,"by":"b","dataset":false,"id":"n","name":"N","vault":true})");
  EXPECT_EQ(pipe_dir_to_json_value(PipeDirTag::Up).dump(), R"("Up")");
  EXPECT_EQ(direction_to_json_value(Direction::Right).dump(), R"("Right")");
  EXPECT_EQ(http_method_to_json_value(HttpMethod::Delete).dump(), R"("Delete")");
  EXPECT_EQ(eval_stamp_to_json_value({EvalDisposition::Approve, std::nullopt}).dump(), R"({"disposition":"Approve"})");
  EXPECT_EQ(eval_stamp_to_json_value({EvalDisposition::Approve, 0.5f}).dump(),
            R"({"disposition":"Approve","scalar":0.5})");
  EXPECT_EQ(eval_stamp_to_json_value({EvalDisposition::Reject, std::numeric_limits<float>::infinity()}).dump(),
            R"({"disposition":"Reject","scalar":null})");
}

const char* const kCmdNames =
    "one of `MoveNode`, `PlaceNode`, `DeleteNode`, `PlacePipe`, `WireNodes`, `UnwireNodes`, `Prompt`, "
    "`StartAgent`, `StopAgent`, `PlaceFromTemplate`, `PlaceBlueprint`, `UpdateAgent`, `RenameNode`, "
    "`UpdateTrigger`, `UpdatePromptTemplate`, `UpdateDoc`, `UpdatePortal`, `UpdateTool`, `RotateNode`, "
    "`FireTrigger`, `Undo`, `Redo`, `PlaceMaterialized`, `RunScript`, `InvokeScript`, `SetAgentRuntime`, "
    "`SetAgentModel`, `SetAgentHarness`, `SetScriptModule`, `AcquireDraft`, `UpdateDraft`, `ReleaseDraft`, "
    "`StampSwarm`, `LabVerdict`";

TEST(RecordJson, CmdReader) {
  const std::string unknown = std::string("unknown variant `moveNode`, expected ") + kCmdNames;
  check_cases(
      cmd_from_json_value,
      {
          {R"("Undo")", "ok"},
          {R"({"Undo":null})", "ok"},
          {R"({"Undo":{}})", "invalid type: map, expected unit"},
          {R"("MoveNode")", "invalid type: unit variant, expected struct variant"},
          {R"({"MoveNode":["a",1,2]})", "invalid type: sequence, expected struct variant"},
          {R"({"MoveNode":{"id":"a","gx":1,"gy":2,"note":"x"}})", "ok"},
          {R"({"MoveNode":{"id":"a","gx":1}})", "missing field `gy`"},
          {R"({"MoveNode":{}})", "missing field `id`"},
          {R"({"MoveNode":{"gx":"a"}})", R"(invalid type: string "a", expected i32)"},
          {R"({"MoveNode":{"ID":"a","gx":1,"gy":2}})", "missing field `id`"},
          {R"({"MoveNode":{"id":"a","gx":2147483648,"gy":2}})", "invalid value: integer `2147483648`, expected i32"},
          {R"({"MoveNode":{"id":"a","gx":-2147483649,"gy":2}})", "invalid value: integer `-2147483649`, expected i32"},
          {R"({"MoveNode":{"id":"a","gx":1.0,"gy":2}})", "invalid type: floating point `1.0`, expected i32"},
          {R"({"MoveNode":{"id":"a","gx":-7,"gy":2}})", "ok"},
          {R"({"MoveNode":{"id":5,"gx":1,"gy":2}})", "invalid type: integer `5`, expected a string"},
          {R"({"UpdateAgent":{"id":"a"}})", "ok"},
          {R"({})", "invalid value: map, expected map with a single key"},
          {R"({"DeleteNode":{"id":"a"},"StopAgent":{"id":"a"}})", "invalid value: map, expected map with a single key"},
          {"42", "invalid type: integer `42`, expected string or map"},
          {"null", "invalid type: null, expected string or map"},
          {"[]", "invalid type: sequence, expected string or map"},
          {R"("moveNode")", unknown.c_str()},
          {R"({"PlaceNode":{"id":"n","name":"N","gx":0,"gy":0,"width":1,"height":1,"color":[255,0,0]}})", "ok"},
          {R"({"PlaceNode":{"id":"n","name":"N","gx":0,"gy":0,"width":1,"height":1,"color":[255,0]}})",
           "invalid length 2, expected an array of length 3"},
          {R"({"PlaceNode":{"id":"n","name":"N","gx":0,"gy":0,"width":1,"height":1,"color":[1,2,3,4]}})",
           "invalid length 4, expected fewer elements in array"},
          {R"({"PlaceNode":{"id":"n","name":"N","gx":0,"gy":0,"width":1,"height":1,"color":[256,0,0]}})",
           "invalid value: integer `256`, expected u8"},
          {R"({"PlaceNode":{"color":"red"}})", R"(invalid type: string "red", expected an array of length 3)"},
          {R"({"ReleaseDraft":{"id":"a","clear":1}})", "invalid type: integer `1`, expected a boolean"},
          {R"({"UpdateAgent":{"id":"a","projects":"p"}})", R"(invalid type: string "p", expected a sequence)"},
          {R"({"UpdateAgent":{"id":"a","projects":[1]}})", "invalid type: integer `1`, expected a string"},
          {R"({"LabVerdict":{"lab_id":"l","disposition":"Maybe","note":"","edit_offered":false,"channel":"","subject_item_id":""}})",
           "unknown variant `Maybe`, expected `Approve` or `Reject`"},
          {R"({"LabVerdict":{"lab_id":"l","disposition":"Approve","note":"","edit_offered":false,"scalar":"x","channel":"","subject_item_id":""}})",
           R"(invalid type: string "x", expected f32)"},
          {R"({"SetAgentRuntime":{"id":"a","kind":"Docker"}})", "unknown variant `Docker`, expected `Tui` or `Cloud`"},
      });
  // The integer 2 reads as the scalar 2.0; a key repeated in the text keeps its last value.
  auto lv = cmd_from_json_value(Json::parse(
      R"({"LabVerdict":{"lab_id":"l","disposition":"Approve","note":"","edit_offered":false,"scalar":2,"channel":"","subject_item_id":""}})"));
  ASSERT_TRUE(lv.ok());
  EXPECT_EQ(std::get<cmd::LabVerdict>(*lv).scalar, std::optional<float>(2.0f));
  // Beyond the f32 range the scalar is infinite, and so written as null.
  auto huge = cmd_from_json_value(Json::parse(
      R"({"LabVerdict":{"lab_id":"l","disposition":"Approve","note":"","edit_offered":false,"scalar":1e300,"channel":"","subject_item_id":""}})"));
  ASSERT_TRUE(huge.ok());
  EXPECT_TRUE(std::isinf(*std::get<cmd::LabVerdict>(*huge).scalar));
  EXPECT_TRUE(cmd_to_json_value(*huge)["LabVerdict"]["scalar"].is_null());
  auto dup = cmd_from_json_value(Json::parse(R"({"DeleteNode":{"id":"a","id":"b"}})"));
  ASSERT_TRUE(dup.ok());
  EXPECT_EQ(std::get<cmd::DeleteNode>(*dup).id, "b");
  // An unknown key is dropped on the way back.
  auto note = cmd_from_json_value(Json::parse(R"({"MoveNode":{"id":"a","gx":1,"gy":2,"note":"x"}})"));
  EXPECT_EQ(cmd_to_json_value(*note).dump(), R"({"MoveNode":{"gx":1,"gy":2,"id":"a"}})");
  // deserialize_cmd takes the name and an optional body.
  EXPECT_TRUE(deserialize_cmd("Redo", nullptr).ok());
  EXPECT_EQ(deserialize_cmd("StopAgent", nullptr).error(), "invalid type: unit variant, expected struct variant");
}

TEST(RecordJson, UndoOpReader) {
  check_cases(
      undo_op_from_json_value,
      {
          {R"({"Move":{"gx":2,"gy":5,"id":"a"}})", "ok"},
          {R"("Move")", "invalid type: unit variant, expected struct variant"},
          {R"({"Wire":{"from_id":"a","to_id":"b"}})", "missing field `from`"},
          {R"({"RenameNode":{"id":"a","new_name":"b"}})", "missing field `name`"},
          {R"({"Restore":{"ids":[]}})", "ok"},
          {R"({"Restore":{"ids":"a"}})", R"(invalid type: string "a", expected a sequence)"},
          {R"({"SetAgent":{"id":"a"}})", "ok"},
          {R"({"SetTrigger":{"id":"a","enabled":true}})", "missing field `config`"},
          {R"({"SetTrigger":{"id":"a","config":{"Timer":{"interval_ms":5,"payload":""}}}})", "missing field `enabled`"},
          {R"({"SetOrientation":{"id":"a","orientation":"up"}})",
           "unknown variant `up`, expected one of `Up`, `Down`, `Left`, `Right`"},
          {R"({"SetDocument":{"id":"a"}})",
           "unknown variant `SetDocument`, expected one of `Move`, `DeletePlaced`, `Restore`, `Wire`, "
           "`Unwire`, `SetAgent`, `SetTrigger`, `SetPromptTemplate`, `SetDoc`, `SetOrientation`, "
           "`SetPipeDir`, `Unplace`, `PlaceMat`, `RenameNode`"},
      });
  auto move = undo_op_from_json_value(Json::parse(R"({"Move":{"gx":2,"gy":5,"id":"a"}})"));
  EXPECT_EQ(undo_op_to_json_value(*move).dump(), R"({"Move":{"gx":2,"gy":5,"id":"a"}})");
  EXPECT_EQ(deserialize_undo_op("Unplace", nullptr).error(), "invalid type: unit variant, expected struct variant");
}

TEST(RecordJson, TriggerConfigAndSmallEnumReaders) {
  check_cases(direction_from_json_value,
              {
                  {R"("Left")", "ok"},
                  {R"({"Left":null})", "ok"},
                  {R"({"Left":0})", "invalid type: integer `0`, expected unit"},
                  {R"("left")", "unknown variant `left`, expected one of `Up`, `Down`, `Left`, `Right`"},
                  {R"({"Left":null,"Up":null})", "invalid value: map, expected map with a single key"},
                  {"3", "invalid type: integer `3`, expected string or map"},
              });
  EXPECT_EQ(*direction_from_json_value("Up"), Direction::Up);
  EXPECT_EQ(*pipe_dir_from_json_value("Up"), PipeDirTag::Up);
  EXPECT_EQ(static_cast<int>(*pipe_dir_from_json_value("Up")), 2);
  EXPECT_EQ(*agent_kind_from_json_value("Cloud"), AgentKind::Cloud);
  EXPECT_EQ(agent_kind_from_json_value("Docker").error(), "unknown variant `Docker`, expected `Tui` or `Cloud`");
  EXPECT_EQ(*eval_disposition_tag_from_json_value("Reject"), EvalDispositionTag::Reject);
  EXPECT_EQ(*http_method_from_json_value("Head"), HttpMethod::Head);

  check_cases(
      trigger_config_from_json_value,
      {
          {R"({"Timer":{"interval_ms":1000,"payload":"a"}})", "ok"},
          {R"({"Timer":{"interval_ms":-1,"payload":"a"}})", "invalid value: integer `-1`, expected u64"},
          {R"({"Timer":{"interval_ms":1.5,"payload":"a"}})", "invalid type: floating point `1.5`, expected u64"},
          {R"({"Timer":{"interval_ms":18446744073709551615,"payload":"a"}})", "ok"},
          {R"({"Timer":{"interval_ms":1000}})", "missing field `payload`"},
          {R"("Timer")", "invalid type: unit variant, expected struct variant"},
          {R"({"Cron":{}})", "unknown variant `Cron`, expected one of `Timer`, `HttpFetch`, `Webhook`"},
          {R"({"Webhook":{"path":"a","methods":[]}})", "ok"},
          {R"({"Webhook":{"path":"a","methods":["Get","Fetch"]}})",
           "unknown variant `Fetch`, expected one of `Get`, `Post`, `Put`, `Patch`, `Delete`, `Head`"},
          {R"({"Webhook":{"path":"a","methods":"Get"}})", R"(invalid type: string "Get", expected a sequence)"},
          {R"({"HttpFetch":{"method":"Get","url":"a","headers":[["a","b"]],"body":"b","interval_ms":0}})", "ok"},
          {R"({"HttpFetch":{"method":"Get","url":"a","headers":[["a"]],"body":"b","interval_ms":0}})",
           "invalid length 1, expected a tuple of size 2"},
          {R"({"HttpFetch":{"method":"Get","url":"a","headers":["a"],"body":"b","interval_ms":0}})",
           R"(invalid type: string "a", expected a tuple of size 2)"},
          {R"({"HttpFetch":{"method":"Get","url":"a","headers":[["a","b","c"]],"body":"b","interval_ms":0}})",
           "invalid length 3, expected fewer elements in array"},
          {R"({"HttpFetch":{"method":"Get","url":"a","headers":[["a",1]],"body":"b","interval_ms":0}})",
           "invalid type: integer `1`, expected a string"},
          {R"({"HttpFetch":{"method":"Get","url":"a","headers":{"a":"b"},"body":"b","interval_ms":0}})",
           "invalid type: map, expected a sequence"},
      });
  auto hook = trigger_config_from_json_value(Json::parse(R"({"Webhook":{"path":"a","methods":[]}})"));
  EXPECT_EQ(trigger_config_to_json_value(*hook).dump(), R"({"Webhook":{"methods":[],"path":"a","secret":null}})");
}

TEST(RecordJson, FactsReaders) {
  check_cases(
      deserialize_materialize_facts,
      {
          {R"({"id":"n","name":"N","dataset":true,"by":"b"})", "ok"},
          {R"({"id":"n","name":"N","dataset":true,"by":"b","auto_wire":null})", "ok"},
          {R"({"id":"n","name":"N","by":"b"})", "missing field `dataset`"},
          {R"({"name":"N","dataset":true})", "missing field `id`"},
          {R"({"id":1,"name":"N","dataset":true,"by":2})", "invalid type: integer `2`, expected a string"},
          {R"({"id":"n","name":"N","dataset":"yes","by":"b"})", R"(invalid type: string "yes", expected a boolean)"},
          {R"({"id":"n","name":"N","dataset":true,"by":"b","auto_wire":["a"]})",
           "invalid length 1, expected a tuple of size 2"},
          {R"({"id":"n","name":"N","dataset":true,"by":"b","auto_wire":"a"})",
           R"(invalid type: string "a", expected a tuple of size 2)"},
          {R"(["n","N",true])", "invalid length 4, expected struct MaterializeFacts with 6 elements"},
          {R"(["n"])", "invalid length 1, expected struct MaterializeFacts with 6 elements"},
          {R"(["n","N",true,false,"b"])", "invalid length 5, expected struct MaterializeFacts with 6 elements"},
          {R"(["n","N",true,false,"b",null,1])", "invalid length 7, expected fewer elements in array"},
          {"null", "invalid type: null, expected struct MaterializeFacts"},
          {R"("n")", R"(invalid type: string "n", expected struct MaterializeFacts)"},
      });
  auto no_vault = deserialize_materialize_facts(Json::parse(R"({"id":"n","name":"N","dataset":true,"by":"b","x":[]})"));
  ASSERT_TRUE(no_vault.ok());
  EXPECT_FALSE(no_vault->vault);
  EXPECT_FALSE(no_vault->auto_wire.has_value());
  EXPECT_EQ(materialize_facts_to_json_value(*no_vault).dump(),
            R"({"auto_wire":null,"by":"b","dataset":true,"id":"n","name":"N","vault":false})");

  check_cases(
      deserialize_template_placement_facts,
      {
          {R"({"name":"N","width":2,"height":3,"color":[1,2,3]})", "ok"},
          {R"(["N",2,3,[1,2,3]])", "ok"},
          {R"({"name":"N","width":2147483648,"height":3,"color":[1,2,3]})",
           "invalid value: integer `2147483648`, expected i32"},
          {R"({"name":"N","width":2.0,"height":3,"color":[1,2,3]})",
           "invalid type: floating point `2.0`, expected i32"},
          {R"({"name":"N","width":2,"height":3,"color":[1,2,3,4]})",
           "invalid length 4, expected fewer elements in array"},
          {R"({"name":"N","width":2,"height":3,"color":[1,2]})", "invalid length 2, expected an array of length 3"},
          {R"({"name":"N","width":2,"height":3,"color":[1,2,256]})", "invalid value: integer `256`, expected u8"},
          {R"({"name":"N","height":3})", "missing field `width`"},
          {R"(["N",2])", "invalid length 2, expected struct TemplatePlacementFacts with 4 elements"},
      });

  check_cases(
      deserialize_swarm_stamp_facts,
      {
          {R"({"node_ids":["a"],"anchor":[1,-2],"wires":[["a","b"]],"id_map":{"x":"a"}})", "ok"},
          {R"({"node_ids":["a"],"anchor":[1,2,3],"wires":[],"id_map":{}})",
           "invalid length 3, expected fewer elements in array"},
          {R"({"node_ids":["a"],"anchor":[1],"wires":[],"id_map":{}})", "invalid length 1, expected a tuple of size 2"},
          {R"({"node_ids":["a"],"anchor":[1,2],"wires":[],"id_map":{"x":1}})",
           "invalid type: integer `1`, expected a string"},
          {R"({"node_ids":["a"],"anchor":[1,2],"wires":[],"id_map":[]})", "invalid type: sequence, expected a map"},
          {R"({"node_ids":"a","anchor":[1,2],"wires":[],"id_map":{}})",
           R"(invalid type: string "a", expected a sequence)"},
          {R"({"node_ids":[],"anchor":[1,2],"wires":{},"id_map":{}})", "invalid type: map, expected a sequence"},
          {R"({"node_ids":[],"anchor":[1,2],"id_map":{}})", "missing field `wires`"},
          {"null", "invalid type: null, expected struct SwarmStampFacts"},
      });
  EXPECT_EQ(deserialize_id_list(Json()).error(), "invalid type: null, expected a sequence");
  EXPECT_EQ(*deserialize_id_list(Json::parse(R"(["a","b"])")), (std::vector<std::string>{"a", "b"}));
}

TEST(RecordJson, FoundValuesAreDescribedPlainly) {
  EXPECT_EQ(describe_json(Json::parse("1e21")), "floating point `1000000000000000000000.0`");
  EXPECT_EQ(describe_json(Json::parse("0.000001")), "floating point `0.000001`");
  EXPECT_EQ(describe_json(Json::parse("-2.5")), "floating point `-2.5`");
  EXPECT_EQ(describe_json(Json::parse(R"("a\"b\n")")), R"(string "a\"b\n")");
  EXPECT_EQ(describe_json(Json::parse("true")), "boolean `true`");
  EXPECT_EQ(describe_json(Json::parse("18446744073709551615")), "integer `18446744073709551615`");
}

}  // namespace
}  // namespace vumo::net
