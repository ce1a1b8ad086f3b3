// The two renderings of a journal record, and the round trip of every
// variant through both.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "es_test_util.hpp"
#include "vumo/core/chain_event.hpp"
#include "vumo/core/es/es_record.hpp"

namespace vumo::core::es {
namespace {

using nlohmann::json;

TickEmit tick() {
  TickEmit t;
  t.trigger_id = "loop-1";
  t.belt_id = "belt-1";
  t.seq = 2;
  t.due_ms = 1000;
  t.offset = 0;
  t.envelope = es_test::envelope("item-1");
  t.trace = {es_test::step("loop.emit", "loop-1", 1000)};
  return t;
}

std::string text_of(const EsRecord& r) {
  std::string out;
  write_es_record_json(r, out);
  return out;
}

TEST(EsJournalRecord, TextFormStartsWithTheTagAndKeepsFieldOrder) {
  const std::string text = text_of(tick());
  EXPECT_THAT(text, ::testing::StartsWith(R"({"record":"TickEmit","trigger_id":"loop-1","belt_id":"belt-1","seq":2,)"));
  EXPECT_THAT(text, ::testing::EndsWith(
                        R"("trace":[{"actor":"EngineTimer","action":"loop.emit","node_id":"loop-1","ts_ms":1000}]})"));
  EXPECT_THAT(text,
              ::testing::HasSubstr(R"("missed_count":0,"offset":0,"envelope":{"item_id":"item-1","kind":"Event",)"));

  // Appends: the buffer keeps what it held.
  std::string buffer = "x";
  write_es_record_json(EsRecord(Ack{"b", "l", {}}), buffer);
  EXPECT_EQ(buffer, R"(x{"record":"Ack","belt_id":"b","lease_id":"l","trace":[]})");
}

TEST(EsJournalRecord, ValueFormInAChainLineListsMembersByName) {
  Event e;
  e.id = "01J00000000000000000000000";
  e.seq = 1;
  e.prev_hash = std::string(64, '0');
  e.event_class = EventClass::Data;
  e.kind = "es.record";
  e.payload = es_record_to_json_value(tick());
  auto line = write_event_line(e);
  ASSERT_TRUE(line.ok()) << line.error();
  const std::vector<std::string> order = {"\"belt_id\"", "\"due_ms\"", "\"envelope\"", "\"missed_count\"", "\"offset\"",
                                          "\"record\"",  "\"seq\"",    "\"trace\"",    "\"trigger_id\""};
  const size_t payload_at = line->find("\"payload\":");
  ASSERT_NE(payload_at, std::string::npos);
  size_t last = payload_at;
  for (const auto& key : order) {
    const size_t at = line->find(key, last);
    ASSERT_NE(at, std::string::npos) << key;
    last = at;
  }
  // The key order inside the envelope is by name too.
  EXPECT_THAT(*line, ::testing::HasSubstr(R"("envelope":{"enqueued_at_ms":10,"ikey":[)"));
}

TEST(EsJournalRecord, AbsentOptionalsAreNullAndEveryMemberIsPresent) {
  LabVerdict v;
  v.lab_id = "lab";
  v.eval = es_test::envelope("eval-1");
  v.scalar = std::numeric_limits<float>::quiet_NaN();
  for (const json& j : {es_record_to_json_value(v), json::parse(text_of(v))}) {
    EXPECT_TRUE(j.at("edit").is_null());
    EXPECT_TRUE(j.at("rubric").is_null());
    EXPECT_TRUE(j.at("scalar").is_null()) << "a non-finite scalar is null";
    EXPECT_EQ(j.at("subject_ikey"), json(std::vector<int>(32, 0)));
    EXPECT_EQ(j.at("disposition"), "Approve");
    EXPECT_EQ(j.at("trace"), json::array());
  }
  v.scalar = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(es_record_to_json_value(v).at("scalar").is_null());

  const json consume = es_record_to_json_value(AgentConsume{"agent", "corr", std::nullopt, {}});
  EXPECT_TRUE(consume.contains("output"));
  EXPECT_TRUE(consume.at("output").is_null());

  ArtifactSealed sealed;
  sealed.chest_id = "chest";
  sealed.envelope = es_test::envelope("i");
  const json s = es_record_to_json_value(sealed);
  EXPECT_EQ(s.at("belt_id"), "");
  EXPECT_EQ(s.at("lease_id"), "");
  EXPECT_EQ(s.at("offset"), 0);
  EXPECT_FALSE(s.at("envelope").contains("eval")) << "the package record leaves an absent eval out";

  CutMove fall{"belt", std::nullopt, GridCell{-1, 2}, "i"};
  const json cut = es_record_to_json_value(BeltV2Cut{{fall}, {}});
  EXPECT_EQ(cut.at("moves"), json::parse(R"([{"cell":[-1,2],"from_belt":"belt","item_id":"i","to_belt":null}])"));
  EXPECT_THAT(text_of(BeltV2Cut{{fall}, {}}),
              ::testing::HasSubstr(R"({"from_belt":"belt","to_belt":null,"cell":[-1,2],"item_id":"i"})"));
}

TEST(EsJournalRecord, ScalarIsShortestInTextAndWidenedInValue) {
  LabVerdict v;
  v.scalar = 0.1f;
  EXPECT_THAT(text_of(v), ::testing::HasSubstr(R"("scalar":0.1,)"));
  EXPECT_EQ(es_record_to_json_value(v).at("scalar").get<double>(), static_cast<double>(0.1f));
  EXPECT_THAT(es_record_to_json_value(v).dump(), ::testing::HasSubstr("0.10000000149011612"));
  // Both read back to the same f32.
  for (const json& j :
       {es_record_to_json_value(v), json::parse(text_of(v)), json::parse(es_record_to_json_value(v).dump())}) {
    auto back = deserialize_es_record(j);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(std::get<LabVerdict>(*back).scalar, 0.1f);
  }
}

// Random records of every variant come back equal from both renderings, and
// from the value form after it went through text (as a chain line does).
TEST(EsJournalRecord, RoundTripOfRandomRecordsOfAllVariants) {
  es_test::Filler filler(20240601);
  for (int round = 0; round < 40; ++round) {
    for (size_t i = 0; i < kEsRecordVariants; ++i) {
      const EsRecord r = filler.record(i);
      ASSERT_EQ(r.index(), i);
      const std::string text = text_of(r);
      const json value = es_record_to_json_value(r);
      for (const json& j : {value, json::parse(text), json::parse(value.dump())}) {
        auto back = deserialize_es_record(j);
        ASSERT_TRUE(back.ok()) << es_record_tags()[i] << ": " << back.error() << "\n" << text;
        ASSERT_EQ(*back, r) << es_record_tags()[i] << "\n" << text;
      }
      EXPECT_EQ(es_record_tag(r), es_record_tags()[i]);
    }
  }
}

}  // namespace
}  // namespace vumo::core::es
