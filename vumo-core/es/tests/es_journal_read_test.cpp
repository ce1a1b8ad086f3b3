// Reading journal records: the frame every variant shares, the value kinds,
// the dispatcher's tag, and the particular rules of the variants.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "es_test_util.hpp"
#include "vumo/core/es/es_record.hpp"

namespace vumo::core::es {
namespace {

using es_test::array_of;
using es_test::sample_of;
using es_test::value_of;
using nlohmann::json;

size_t index_of(std::string_view tag) { return visit_es_record_variant(tag).value(); }

// The value form of the sample of `tag`, changed by `edit`.
json object_of(std::string_view tag, const std::function<void(json&)>& edit = {}) {
  json j = value_of(sample_of(index_of(tag)));
  if (edit) edit(j);
  return j;
}

// The array form of the sample of `tag`, cut to `n` elements after the tag
// (or grown with nulls).
json array_with(std::string_view tag, size_t n) {
  json j = array_of(sample_of(index_of(tag)));
  while (j.size() > n + 1) j.erase(j.size() - 1);
  while (j.size() < n + 1) j.push_back(nullptr);
  return j;
}

json tag_only_array(std::string_view tag) { return json::array({std::string(tag)}); }

auto without(std::initializer_list<const char*> keys) {
  std::vector<std::string> ks(keys.begin(), keys.end());
  return [ks](json& j) {
    for (const auto& k : ks) j.erase(k);
  };
}
auto with(std::string key, json value) {
  return [key, value](json& j) { j[key] = value; };
}
auto both(std::function<void(json&)> a, std::function<void(json&)> b) {
  return [a, b](json& j) {
    a(j);
    b(j);
  };
}

json ikey_of(size_t n, int fill = 1) { return json(std::vector<int>(n, fill)); }

struct Refusal {
  std::string what;
  json input;
  std::string error;
};

class EsJournalReadRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(EsJournalReadRefusals, FailWithTheExactText) {
  const Refusal& c = GetParam();
  auto r = deserialize_es_record(c.input);
  ASSERT_FALSE(r.ok()) << c.what;
  EXPECT_EQ(r.error(), c.error) << c.what;
}

json ikey_too_long = [] {
  json k = ikey_of(33);
  return k;
}();

const std::string kAllTags =
    "`TickEmit`, `ExternalPush`, `Lease`, `Release`, `PutAck`, `ArtifactSealed`, `ArtifactTaken`, `Ack`, "
    "`LeaseRenew`, `LoaderIntent`, `LoaderOutcome`, `LoaderCommit`, `LoaderTombstone`, `LoaderTake`, "
    "`LoaderOffer`, `BeltAdvance`, `LabPull`, `BeltV2Cut`, `FloorAdopt`, `FloorLift`, `BeltDeleted`, "
    "`LabVerdict`, `LabUnload`, `AgentPull`, `AgentInject`, `AgentConsume`, `ChestUnload`, `AgentUnload`, "
    "`LoaderPlace`, `SourceRegistered`, `EvidenceAdmitted`, `Snapshot`";

std::vector<Refusal> refusals() {
  std::vector<Refusal> out = {
      // The dispatcher's tag.
      {"object without tag", object_of("Ack", without({"record"})), "missing field `record`"},
      {"empty array", json::array(), "missing field `record`"},
      {"number payload", json(5), "invalid type: integer `5`, expected internally tagged enum EsRecord"},
      {"null payload", json(nullptr), "invalid type: unit value, expected internally tagged enum EsRecord"},
      {"string payload", json("Ack"), "invalid type: string \"Ack\", expected internally tagged enum EsRecord"},
      {"tag not a string", object_of("Ack", with("record", 3)),
       "invalid type: integer `3`, expected variant identifier"},
      {"array tag not a string", json::array({true}), "invalid type: boolean `true`, expected variant identifier"},
      {"tag in lower case", object_of("Ack", with("record", "ack")),
       "unknown variant `ack`, expected one of " + kAllTags},
      // Frame of every variant: absence order, kind before absence, array lengths.
      {"two required absent: lower position", object_of("LoaderTake", without({"offset", "loader_id"})),
       "missing field `loader_id`"},
      {"wrong kind before absence", object_of("LoaderTake", both(without({"envelope"}), with("offset", "7"))),
       "invalid type: string \"7\", expected u64"},
      {"array one short", array_with("Release", 3),
       "invalid length 3, expected struct variant EsRecord::Release with 4 elements"},
      {"array one long", array_with("Release", 5), "invalid length 5, expected 4 elements in sequence"},
      {"text null", object_of("Release", with("reason", nullptr)), "invalid type: unit value, expected a string"},
      {"u64 negative", object_of("Lease", with("offset", -1)), "invalid value: integer `-1`, expected u64"},
      {"u64 fraction", object_of("Lease", with("offset", 1.5)), "invalid type: floating point `1.5`, expected u64"},
      {"u64 written 5.0", object_of("Lease", with("offset", 5.0)), "invalid type: floating point `5.0`, expected u64"},
      {"cell of three", object_of("FloorLift", with("cell", json::array({1, 2, 3}))),
       "invalid length 3, expected 2 elements in sequence"},
      {"cell of one", object_of("FloorLift", with("cell", json::array({1}))),
       "invalid length 1, expected a tuple of size 2"},
      {"cell not an array", object_of("FloorLift", with("cell", "1,2")),
       "invalid type: string \"1,2\", expected a tuple of size 2"},
      {"cell beyond i32", object_of("FloorLift", with("cell", json::array({2147483648LL, 0}))),
       "invalid value: integer `2147483648`, expected i32"},
      {"ikey of 31", object_of("PutAck", with("ikey", ikey_of(31))),
       "invalid length 31, expected an array of length 32"},
      {"ikey of 33", object_of("LoaderIntent", with("ikey", ikey_too_long)),
       "invalid length 33, expected 32 elements in sequence"},
      {"ikey element 256",
       object_of("PutAck", with("ikey",
                                [] {
                                  json k = ikey_of(32);
                                  k[5] = 256;
                                  return k;
                                }())),
       "invalid value: integer `256`, expected u8"},
      {"ikey as hex text", object_of("PutAck", with("ikey", std::string(64, 'a'))),
       "invalid type: string \"" + std::string(64, 'a') + "\", expected an array of length 32"},
      {"Kind in lower case", object_of("ExternalPush", [](json& j) { j["envelope"]["kind"] = "event"; }),
       "unknown variant `event`, expected one of `Event`, `Action`, `Error`"},
      {"EvalDisposition in lower case", object_of("LabVerdict", with("disposition", "approve")),
       "unknown variant `approve`, expected `Approve` or `Reject`"},
      {"TraceActor unknown",
       object_of("Ack", with("trace",
                             json::array({json{{"actor", "Timer"}, {"action", "a"}, {"node_id", "n"}, {"ts_ms", 1}}}))),
       "unknown variant `Timer`, expected one of `EngineTimer`, `EngineCallback`, `Agent`, `External`"},
      {"TraceActor with content",
       object_of("Ack",
                 with("trace",
                      json::array({json{{"actor", {{"Agent", 1}}}, {"action", "a"}, {"node_id", "n"}, {"ts_ms", 1}}}))),
       "invalid type: integer `1`, expected unit"},
      {"TraceActor object of two",
       object_of("Ack", with("trace", json::array({json{{"actor", {{"Agent", nullptr}, {"External", nullptr}}},
                                                        {"action", "a"},
                                                        {"node_id", "n"},
                                                        {"ts_ms", 1}}}))),
       "invalid value: map, expected map with a single key"},
      {"TraceActor a number",
       object_of("Ack",
                 with("trace", json::array({json{{"actor", 2}, {"action", "a"}, {"node_id", "n"}, {"ts_ms", 1}}}))),
       "invalid type: integer `2`, expected string or map"},
      {"trace record short", object_of("Ack", with("trace", json::array({json::array({"Agent", "a"})}))),
       "invalid length 2, expected struct TraceRecord with 4 elements"},
      {"trace not a list", object_of("Ack", with("trace", json::object())), "invalid type: map, expected a sequence"},
      {"envelope with a null lineage",
       object_of("LabPull", with("envelope", json::array({"i", "Event", nullptr, nullptr, 1}))),
       "invalid type: unit value, expected struct Lineage"},
      {"envelope array short",
       object_of("LabPull",
                 [](json& j) {
                   json e = array_of(sample_of(index_of("LabPull")))[3];
                   json arr = json::array();
                   for (const char* k : {"item_id", "kind", "lineage", "ikey", "payload"}) arr.push_back(e[k]);
                   j["envelope"] = arr;
                 }),
       "invalid length 5, expected struct Envelope with 8 elements"},
      // Lease and put records: a missing field, a short variant array, a flag of the wrong type.
      {"Lease without offset", object_of("Lease", without({"offset"})), "missing field `offset`"},
      {"PutAck without lease_id and offset", object_of("PutAck", without({"lease_id", "offset"})),
       "missing field `lease_id`"},
      {"ArtifactSealed without envelope", object_of("ArtifactSealed", without({"envelope"})),
       "missing field `envelope`"},
      {"TickEmit without seq and offset", object_of("TickEmit", without({"seq", "offset"})), "missing field `seq`"},
      {"ArtifactSealed array of seven", array_with("ArtifactSealed", 7),
       "invalid length 7, expected struct variant EsRecord::ArtifactSealed with 8 elements"},
      {"TickEmit array of seven", array_with("TickEmit", 7),
       "invalid length 7, expected struct variant EsRecord::TickEmit with 8 elements"},
      {"by_drain 1", object_of("Lease", with("by_drain", 1)), "invalid type: integer `1`, expected a boolean"},
      {"by_drain null", object_of("Lease", with("by_drain", nullptr)), "invalid type: unit value, expected a boolean"},
      {"written text", object_of("PutAck", with("written", "true")),
       "invalid type: string \"true\", expected a boolean"},
      // Lease renewals and loader records: missing fields, arrays of the wrong length, counts
      // beyond their integer type, an absent or null envelope.
      {"LeaseRenew without belt_id", object_of("LeaseRenew", without({"belt_id"})), "missing field `belt_id`"},
      {"LoaderTake without belt_id", object_of("LoaderTake", without({"belt_id"})), "missing field `belt_id`"},
      {"LoaderCommit with only trace", json{{"record", "LoaderCommit"}, {"trace", json::array()}},
       "missing field `loader_id`"},
      {"Ack empty array", tag_only_array("Ack"),
       "invalid length 1, expected struct variant EsRecord::Ack with 3 elements"},
      {"ExternalPush empty array", tag_only_array("ExternalPush"),
       "invalid length 1, expected struct variant EsRecord::ExternalPush with 4 elements"},
      {"LeaseRenew empty array", tag_only_array("LeaseRenew"),
       "invalid length 0, expected struct variant EsRecord::LeaseRenew with 4 elements"},
      {"LoaderTombstone array of nine", array_with("LoaderTombstone", 9),
       "invalid length 9, expected struct variant EsRecord::LoaderTombstone with 10 elements"},
      {"LoaderTombstone array of eleven", array_with("LoaderTombstone", 11),
       "invalid length 11, expected 10 elements in sequence"},
      {"attempt beyond u32", object_of("LoaderIntent", with("attempt", 4294967296LL)),
       "invalid value: integer `4294967296`, expected u32"},
      {"attempts beyond u32", object_of("LoaderTombstone", with("attempts", 4294967296LL)),
       "invalid value: integer `4294967296`, expected u32"},
      {"attempt under LoaderTombstone's key",
       object_of("LoaderIntent", both(without({"attempt"}), with("attempts", 1))), "missing field `attempt`"},
      {"child_offset negative", object_of("LoaderCommit", with("child_offset", -1)),
       "invalid value: integer `-1`, expected u64"},
      {"new_expires_at_ms fraction", object_of("LeaseRenew", with("new_expires_at_ms", 1.5)),
       "invalid type: floating point `1.5`, expected u64"},
      {"child null", object_of("LoaderCommit", with("child", nullptr)),
       "invalid type: unit value, expected struct Envelope"},
      {"ExternalPush envelope null", object_of("ExternalPush", with("envelope", nullptr)),
       "invalid type: unit value, expected struct Envelope"},
      {"LoaderTake envelope null", object_of("LoaderTake", with("envelope", nullptr)),
       "invalid type: unit value, expected struct Envelope"},
      {"LoaderTake bad offset, no envelope", object_of("LoaderTake", both(without({"envelope"}), with("offset", true))),
       "invalid type: boolean `true`, expected u64"},
      // Belt cuts, deletions and floor items: the moves and drops inside them, and their
      // offsets and times.
      {"move without item_id",
       object_of("BeltV2Cut", with("moves", json::array({json{{"from_belt", "b"}, {"cell", {1, 2}}}}))),
       "missing field `item_id`"},
      {"move array of three", object_of("BeltV2Cut", with("moves", json::array({json::array({"b", nullptr, {1, 2}})}))),
       "invalid length 3, expected struct CutMove with 4 elements"},
      {"move array of five",
       object_of("BeltV2Cut", with("moves", json::array({json::array({"b", nullptr, {1, 2}, "i", 1})}))),
       "invalid length 5, expected 4 elements in sequence"},
      {"move a number", object_of("BeltV2Cut", with("moves", json::array({7}))),
       "invalid type: integer `7`, expected struct CutMove"},
      {"moves a map", object_of("BeltV2Cut", with("moves", json::object())), "invalid type: map, expected a sequence"},
      {"drop without envelope",
       object_of("BeltDeleted", with("drops", json::array({json{{"cell", {0, 0}}, {"from_belt", "b"}}}))),
       "missing field `envelope`"},
      {"drop array of two", object_of("BeltDeleted", with("drops", json::array({json::array({{0, 0}, "b"})}))),
       "invalid length 2, expected struct FloorItem with 3 elements"},
      {"FloorAdopt arrived_ms -1", object_of("FloorAdopt", with("arrived_ms", -1)),
       "invalid value: integer `-1`, expected u64"},
      {"FloorAdopt offset 1.5", object_of("FloorAdopt", with("offset", 1.5)),
       "invalid type: floating point `1.5`, expected u64"},
      {"LoaderOffer array of four", array_with("LoaderOffer", 4),
       "invalid length 4, expected struct variant EsRecord::LoaderOffer with 5 elements"},
      {"BeltV2Cut array of three", array_with("BeltV2Cut", 3), "invalid length 3, expected 2 elements in sequence"},
      {"BeltAdvance lacks to_belt and trace", object_of("BeltAdvance", without({"to_belt", "trace"})),
       "missing field `to_belt`"},
      {"BeltAdvance text offset, no to_belt", object_of("BeltAdvance", both(without({"to_belt"}), with("offset", "x"))),
       "invalid type: string \"x\", expected u64"},
      {"two bad members: the first by key", object_of("BeltAdvance", both(with("offset", "x"), with("from_belt", 3))),
       "invalid type: integer `3`, expected a string"},
      {"three bad members: envelope sorts first",
       object_of("BeltAdvance", both(both(with("offset", "x"), with("from_belt", 3)), with("envelope", 1))),
       "invalid type: integer `1`, expected struct Envelope"},
      {"agent under capitals",
       object_of("LoaderOffer",
                 [](json& j) {
                   j["AGENT_ID"] = j["agent_id"];
                   j.erase("agent_id");
                 }),
       "missing field `agent_id`"},
      // Variants read by the other readers.
      {"move of one element: to_belt needs its element",
       object_of("BeltV2Cut", with("moves", json::array({json::array({"b"})}))),
       "invalid length 1, expected struct CutMove with 4 elements"},
      {"AgentConsume empty array", tag_only_array("AgentConsume"),
       "invalid length 0, expected struct variant EsRecord::AgentConsume with 4 elements"},
      {"AgentConsume array without output", array_with("AgentConsume", 2),
       "invalid length 3, expected struct variant EsRecord::AgentConsume with 4 elements"},
      {"scalar a text", object_of("LabVerdict", with("scalar", "1")), "invalid type: string \"1\", expected f32"},
      {"epoch -1", object_of("SourceRegistered", with("epoch", -1)), "invalid value: integer `-1`, expected u64"},
      {"Snapshot without state", object_of("Snapshot", without({"state"})), "missing field `state`"},
  };
  // Every one of the seven variants of the floor and cut family fails an empty
  // array at position 0, with its own expected text.
  for (const char* tag :
       {"LoaderOffer", "BeltAdvance", "LabPull", "BeltV2Cut", "FloorAdopt", "FloorLift", "BeltDeleted"}) {
    auto sample = sample_of(index_of(tag));
    const size_t count = array_of(sample).size() - 1;
    out.push_back({std::string(tag) + " empty array", tag_only_array(tag),
                   "invalid length 0, expected struct variant EsRecord::" + std::string(tag) + " with " +
                       std::to_string(count) + " elements"});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, EsJournalReadRefusals, ::testing::ValuesIn(refusals()), [](const auto& info) {
  std::string name;
  for (char c : info.param.what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

// Objects that read, with what the absent fields became.
TEST(EsJournalRead, AbsentFieldsTakeTheirDefaultsInTheObjectForm) {
  auto lease = deserialize_es_record(object_of("Lease", without({"belt_id"})));
  ASSERT_TRUE(lease.ok()) << lease.error();
  EXPECT_EQ(std::get<Lease>(*lease).belt_id, "");

  auto put = deserialize_es_record(object_of("PutAck", without({"belt_id", "artifact_id"})));
  ASSERT_TRUE(put.ok()) << put.error();
  EXPECT_EQ(std::get<PutAck>(*put).belt_id, "");
  EXPECT_EQ(std::get<PutAck>(*put).artifact_id, "");

  auto sealed = deserialize_es_record(object_of("ArtifactSealed", without({"belt_id", "lease_id", "offset"})));
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  EXPECT_EQ(std::get<ArtifactSealed>(*sealed).belt_id, "");
  EXPECT_EQ(std::get<ArtifactSealed>(*sealed).lease_id, "");
  EXPECT_EQ(std::get<ArtifactSealed>(*sealed).offset, 0u);

  auto tick = deserialize_es_record(object_of("TickEmit", without({"trigger_id", "belt_id"})));
  ASSERT_TRUE(tick.ok()) << tick.error();
  EXPECT_EQ(std::get<TickEmit>(*tick).trigger_id, "");
  EXPECT_EQ(std::get<TickEmit>(*tick).belt_id, "");

  auto ack = deserialize_es_record(json{{"record", "Ack"}, {"lease_id", "l"}, {"trace", json::array()}});
  ASSERT_TRUE(ack.ok()) << ack.error();
  EXPECT_EQ(std::get<Ack>(*ack).belt_id, "");

  auto push = deserialize_es_record(object_of("ExternalPush", without({"belt_id"})));
  ASSERT_TRUE(push.ok()) << push.error();
  EXPECT_EQ(std::get<ExternalPush>(*push).belt_id, "");

  auto verdict = deserialize_es_record(object_of("LabVerdict", without({"edit", "rubric", "scalar"})));
  ASSERT_TRUE(verdict.ok()) << verdict.error();
  EXPECT_FALSE(std::get<LabVerdict>(*verdict).edit);
  EXPECT_FALSE(std::get<LabVerdict>(*verdict).rubric);
  EXPECT_FALSE(std::get<LabVerdict>(*verdict).scalar);

  auto consume = deserialize_es_record(object_of("AgentConsume", without({"output"})));
  ASSERT_TRUE(consume.ok()) << consume.error();
  EXPECT_FALSE(std::get<AgentConsume>(*consume).output);
}

// Members that name no field, whatever they hold, and keys that differ only in
// letter case are skipped.
TEST(EsJournalRead, MembersNamingNoFieldAreSkipped) {
  struct Case {
    const char* tag;
    std::function<void(json&)> edit;
  };
  const std::vector<Case> cases = {
      {"Release", with("note", json{{"deep", {1, 2, nullptr}}})},
      {"LoaderOutcome", with("extra", "x")},
      {"Lease", with("BELT_ID", 3)},
      {"LoaderIntent", with("attempts", "not read")},
  };
  for (const auto& c : cases) {
    const EsRecord plain = *deserialize_es_record(object_of(c.tag));
    auto r = deserialize_es_record(object_of(c.tag, c.edit));
    ASSERT_TRUE(r.ok()) << c.tag << ": " << r.error();
    EXPECT_EQ(*r, plain) << c.tag;
    EXPECT_EQ(value_of(*r), object_of(c.tag)) << c.tag << ": writing again leaves the member out";
  }
  auto ack = deserialize_es_record(object_of("Ack", [](json& j) {
    j["Belt_Id"] = j["belt_id"];
    j.erase("belt_id");
  }));
  ASSERT_TRUE(ack.ok());
  EXPECT_EQ(std::get<Ack>(*ack).belt_id, "");
}

TEST(EsJournalRead, ArrayFormReadsTheFieldsInOrder) {
  TickEmit t;
  t.trigger_id = "loop";
  t.belt_id = "belt";
  t.seq = 3;
  t.due_ms = 4;
  t.missed_count = 5;
  t.offset = 6;
  t.envelope = es_test::envelope("i");
  t.trace = {es_test::step("loop.emit", "loop", 9)};
  json arr = json::array({"TickEmit", "loop", "belt", 3, 4, 5, 6, value_of(EsRecord(t))["envelope"],
                          json::array({json::array({"EngineTimer", "loop.emit", "loop", 9})})});
  auto r = deserialize_es_record(arr);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(std::get<TickEmit>(*r), t);

  // Every variant reads back from its own array form.
  for (size_t i = 0; i < kEsRecordVariants; ++i) {
    auto back = deserialize_es_record(array_of(sample_of(i)));
    ASSERT_TRUE(back.ok()) << es_record_tags()[i] << ": " << back.error();
    EXPECT_EQ(*back, sample_of(i)) << es_record_tags()[i];
  }
}

TEST(EsJournalRead, NestedRecordsAndEnumsInTheirOtherForms) {
  // An Envelope of six elements is complete (and of seven); EvalStamp of one element too.
  json e = value_of(EsRecord(ExternalPush{"b", 1, es_test::envelope("i"), {}}))["envelope"];
  json six = json::array({e["item_id"], e["kind"], e["lineage"], e["ikey"], e["payload"], e["enqueued_at_ms"]});
  auto r = deserialize_es_record(
      json{{"record", "ExternalPush"}, {"offset", 1}, {"envelope", six}, {"trace", json::array()}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(std::get<ExternalPush>(*r).envelope, es_test::envelope("i"));

  six.push_back(json::array());
  six.push_back(json::array({"Reject"}));
  r = deserialize_es_record(
      json{{"record", "ExternalPush"}, {"offset", 1}, {"envelope", six}, {"trace", json::array()}});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(std::get<ExternalPush>(*r).envelope.eval);
  EXPECT_EQ(std::get<ExternalPush>(*r).envelope.eval->disposition, EvalDisposition::Reject);
  EXPECT_FALSE(std::get<ExternalPush>(*r).envelope.eval->scalar);

  // Enum names as a string, or a one-member object holding null or {} on this path.
  for (const json& actor : {json("Agent"), json{{"Agent", nullptr}}, json{{"Agent", json::object()}}}) {
    auto a = deserialize_trace_actor(actor);
    ASSERT_TRUE(a.ok()) << actor.dump() << ": " << a.error();
    EXPECT_EQ(*a, TraceActor::Agent);
  }
  json kind_obj = object_of("LabPull", [](json& j) { j["envelope"]["kind"] = json{{"Action", json::object()}}; });
  auto k = deserialize_es_record(kind_obj);
  ASSERT_TRUE(k.ok()) << k.error();
  EXPECT_EQ(std::get<LabPull>(*k).envelope.kind, Kind::Action);

  // Cuts: no target or a null one is none; empty lists are fine.
  auto cut = deserialize_es_record(
      json{{"record", "BeltV2Cut"},
           {"moves", json::array({json{{"from_belt", "a"}, {"cell", {1, -2}}, {"item_id", "i"}},
                                  json{{"from_belt", "a"}, {"to_belt", nullptr}, {"cell", {1, 2}}, {"item_id", "j"}}})},
           {"trace", json::array()}});
  ASSERT_TRUE(cut.ok()) << cut.error();
  EXPECT_FALSE(std::get<BeltV2Cut>(*cut).moves[0].to_belt);
  EXPECT_FALSE(std::get<BeltV2Cut>(*cut).moves[1].to_belt);
  EXPECT_EQ(std::get<BeltV2Cut>(*cut).moves[0].cell, (GridCell{1, -2}));
  auto empty_cut =
      deserialize_es_record(json{{"record", "BeltV2Cut"}, {"moves", json::array()}, {"trace", json::array()}});
  ASSERT_TRUE(empty_cut.ok());
  EXPECT_TRUE(std::get<BeltV2Cut>(*empty_cut).moves.empty());
  auto empty_drops = deserialize_es_record(
      json{{"record", "BeltDeleted"}, {"belt_id", "b"}, {"drops", json::array()}, {"trace", json::array()}});
  ASSERT_TRUE(empty_drops.ok());

  // The cell's extremes read.
  auto lift = deserialize_es_record(object_of("FloorLift", with("cell", json::array({2147483647, -2147483648LL}))));
  ASSERT_TRUE(lift.ok()) << lift.error();
  EXPECT_EQ(std::get<FloorLift>(*lift).cell, (GridCell{2147483647, -2147483647 - 1}));

  // A scalar beyond the f32 range reads as infinite.
  auto verdict = deserialize_es_record(object_of("LabVerdict", with("scalar", 1e40)));
  ASSERT_TRUE(verdict.ok());
  EXPECT_TRUE(std::isinf(*std::get<LabVerdict>(*verdict).scalar));
}

TEST(EsJournalRead, VariantIndexByExactTag) {
  EXPECT_EQ(*visit_es_record_variant("TickEmit"), 0u);
  EXPECT_EQ(*visit_es_record_variant("BeltDeleted"), 20u);
  EXPECT_EQ(*visit_es_record_variant("Snapshot"), 31u);
  auto bad = visit_es_record_variant("snapshot");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "unknown variant `snapshot`, expected one of " + kAllTags);
}

}  // namespace
}  // namespace vumo::core::es
