// The folded state's JSON form and its reading on the state path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "es_test_util.hpp"
#include "vumo/core/es/fold.hpp"
#include "vumo/core/es/folded.hpp"

namespace vumo::core::es {
namespace {

using nlohmann::json;

json empty_state() { return *folded_to_json_value(Folded{}); }

TEST(EsJournalFolded, EmptyStateWritesFifteenKeys) {
  const json j = empty_state();
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j.size(), 15u);
  size_t objects = 0, arrays = 0;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it.value().is_object()) {
      EXPECT_TRUE(it.value().empty()) << it.key();
      ++objects;
    } else if (it.value().is_array()) {
      EXPECT_TRUE(it.value().empty()) << it.key();
      ++arrays;
    }
  }
  EXPECT_EQ(objects, 10u);
  EXPECT_EQ(arrays, 4u);
  EXPECT_EQ(j.at("v2_cut"), false);
  EXPECT_EQ(j.dump(),
            R"({"agents":{},"artifacts":{},"belts":{},"chests":{},"floor":[],"invocations":{},"kinds":[],"labs":{},)"
            R"("loaders":{},"loops":{},"sources":{},"tables":{},"tombstones":[],"trace":[],"v2_cut":false})");
}

TEST(EsJournalFolded, RecordsWriteTheirDocumentedForms) {
  Folded f;
  Envelope e = es_test::envelope("pkg");
  ASSERT_TRUE(fold_record(f, TickEmit{"loop", "belt", 1, 5, 0, 0, e, {}}).ok());
  ASSERT_TRUE(fold_record(f, Lease{"belt", 0, "L1", 99, true, {}}).ok());
  json j = *folded_to_json_value(f);
  EXPECT_EQ(j["belts"]["belt"]["leases"]["L1"], json::parse(R"({"expires_at_ms":99,"offset":0,"state":"Active"})"));
  EXPECT_EQ(j["belts"]["belt"]["entries"][0]["state"], json::parse(R"({"Leased":{"lease_id":"L1"}})"));
  EXPECT_EQ(j["loops"]["loop"], json::parse(R"({"last_emit_due_ms":5,"last_seq":1})"));

  ASSERT_TRUE(fold_record(f, Ack{"belt", "L1", {}}).ok());
  j = *folded_to_json_value(f);
  EXPECT_EQ(j["belts"]["belt"]["entries"][0]["state"], "Acked");
  EXPECT_EQ(j["belts"]["belt"]["leases"], json::object()) << "a settled lease leaves its belt";

  // A chest that sealed one artifact and had it unloaded.
  ASSERT_TRUE(fold_record(f, ArtifactSealed{"chest", 3, 7, e, "", "", 0, {}}).ok());
  ASSERT_TRUE(fold_record(f, ChestUnload{"chest", "loader", e, {}}).ok());
  j = *folded_to_json_value(f);
  EXPECT_EQ(j["chests"]["chest"]["inventory"], json::array());
  EXPECT_EQ(j["chests"]["chest"]["sealed_log"].size(), 1u);
  json ikey = json::array();
  for (uint8_t b : e.ikey) ikey.push_back(b);
  EXPECT_EQ(j["chests"]["chest"]["ledger"], json::array({json::array({ikey, 3})}));
  EXPECT_EQ(j["chests"]["chest"]["next_version"], 4);

  // Loader: [agent, correlation] and [[ikey, count]].
  ASSERT_TRUE(fold_record(f, LoaderIntent{"loader", "inv-1", e.ikey, 1, {}}).ok());
  ASSERT_TRUE(fold_record(f, LoaderIntent{"loader", "inv-2", e.ikey, 2, {}}).ok());
  ASSERT_TRUE(fold_record(f, LoaderOffer{"loader", "agent", "corr", e, {}}).ok());
  j = *folded_to_json_value(f);
  EXPECT_EQ(j["loaders"]["loader"]["ikey_attempts"], json::array({json::array({ikey, 2})}));
  EXPECT_EQ(j["loaders"]["loader"]["offered"], json::array({"agent", "corr"}));
  EXPECT_EQ(j["loaders"]["loader"]["intents"]["inv-1"], json::parse(R"({"closed":false})"));

  EXPECT_EQ(cut_move_to_json_value(CutMove{"b", std::nullopt, {3, -4}, "i"}),
            json::parse(R"({"cell":[3,-4],"from_belt":"b","item_id":"i","to_belt":null})"));
  std::string text;
  write_cut_move_json(CutMove{"b", "c", {3, -4}, "i"}, text);
  EXPECT_EQ(text, R"({"from_belt":"b","to_belt":"c","cell":[3,-4],"item_id":"i"})");
  EXPECT_EQ(entry_state_field_to_value(EntryAvailable{}), "Available");
  EXPECT_EQ(lease_state_to_json_value(LeaseState::Released), "Released");
}

// A state of every kind of record, written and read back.
Folded busy_state() {
  Folded f;
  Envelope e = es_test::envelope("pkg");
  Envelope stamped = es_test::envelope("judged");
  stamped.eval = EvalStamp{EvalDisposition::Reject, 0.25f};
  const std::vector<EsRecord> records = {
      TickEmit{"loop", "belt", 1, 5, 0, 0, e, {es_test::step("loop.emit", "loop", 5)}},
      Lease{"belt", 0, "L1", 99, true, {}},
      PutAck{"belt", "store", "L1", 0, e.ikey, true, 2, {}},
      ExternalPush{"belt", 1, stamped, {}},
      ArtifactSealed{"chest", 3, 7, e, "", "", 0, {}},
      LoaderIntent{"loader", "inv", e.ikey, 1, {}},
      LoaderOffer{"loader", "agent", "corr", e, {}},
      LabPull{"lab", "loader2", e, {}},
      AgentPull{"agent", "loader3", e, {}},
      AgentInject{"agent", "corr-2", {}},
      LoaderPlace{"loader4", "table", "table", e, {}},
      BeltDeleted{"gone", {FloorItem{{1, -1}, "gone", e}}, {}},
      SourceRegistered{"src", 2, {}},
      EvidenceAdmitted{"src", 2, 1, "corr", json{{"stop", "now"}}, 44, {}},
      BeltV2Cut{{}, {}},
  };
  for (const auto& r : records) EXPECT_TRUE(fold_record(f, r).ok());
  // Lease that stays open, with its entry.
  EXPECT_TRUE(fold_record(f, Lease{"belt", 1, "L2", 120, false, {}}).ok());
  return f;
}

TEST(EsJournalFolded, StateReadsBackEqual) {
  Folded f = busy_state();
  f.stamp = 0;
  f.max_trace_ts_ms = 0;
  f.leases_folded.clear();
  const json j = *folded_to_json_value(f);
  for (const json& form : {j, json::parse(j.dump())}) {
    auto back = deserialize_folded(form);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, f);
  }
}

struct StateCase {
  std::string what;
  json input;
  std::string error;  // empty: reads
};

json state_with(const std::function<void(json&)>& edit) {
  json j = *folded_to_json_value(busy_state());
  edit(j);
  return j;
}

std::vector<StateCase> state_cases() {
  const json entry = state_with([](json&) {})["belts"]["belt"]["entries"][1];
  return {
      {"Folded array of seven",
       json::array({json::object(), json::object(), json::object(), json::object(), json::object(), json::object(),
                    json::object()}),
       "invalid length 10, expected struct Folded with 15 elements"},
      {"Folded without floor", state_with([](json& j) { j.erase("floor"); }), ""},
      {"Folded without labs, agents, tables, v2_cut", state_with([](json& j) {
         for (const char* k : {"labs", "agents", "tables", "v2_cut"}) j.erase(k);
       }),
       ""},
      {"Folded without tombstones", state_with([](json& j) { j.erase("tombstones"); }), "missing field `tombstones`"},
      {"Folded without loops", state_with([](json& j) { j.erase("loops"); }), "missing field `loops`"},
      {"Folded a number", json(3), "invalid type: integer `3`, expected struct Folded"},
      {"Folded null", json(nullptr), "invalid type: null, expected struct Folded"},
      {"bare Leased", state_with([](json& j) { j["belts"]["belt"]["entries"][0]["state"] = "Leased"; }),
       "invalid type: unit variant, expected struct variant"},
      {"Leased as an array", state_with([](json& j) {
         j["belts"]["belt"]["entries"][0]["state"] = {{"Leased", {"L"}}};
       }),
       "invalid type: sequence, expected struct variant"},
      {"Leased without lease_id", state_with([](json& j) {
         j["belts"]["belt"]["entries"][0]["state"] = {{"Leased", json::object()}};
       }),
       "missing field `lease_id`"},
      {"Available as a string", state_with([](json& j) { j["belts"]["belt"]["entries"][0]["state"] = "Available"; }),
       ""},
      {"Available with null", state_with([](json& j) {
         j["belts"]["belt"]["entries"][0]["state"] = {{"Available", nullptr}};
       }),
       ""},
      {"Available with {} on the state path", state_with([](json& j) {
         j["belts"]["belt"]["entries"][0]["state"] = {{"Available", json::object()}};
       }),
       "invalid type: map, expected unit"},
      {"entry state of two members", state_with([](json& j) {
         j["belts"]["belt"]["entries"][0]["state"] = {{"Available", nullptr}, {"Acked", nullptr}};
       }),
       "invalid value: map, expected map with a single key"},
      {"entry state a number", state_with([](json& j) { j["belts"]["belt"]["entries"][0]["state"] = 0; }),
       "invalid type: integer `0`, expected string or map"},
      {"Kind with {} in a state", state_with([](json& j) {
         j["belts"]["belt"]["entries"][0]["envelope"]["kind"] = {{"Event", json::object()}};
       }),
       "invalid type: map, expected unit"},
      {"LeaseState unknown", state_with([](json& j) { j["belts"]["belt"]["leases"]["L2"]["state"] = "Open"; }),
       "unknown variant `Open`, expected one of `Active`, `Acked`, `Released`"},
      {"LeaseInfo array too long", state_with([](json& j) {
         j["belts"]["belt"]["leases"]["L2"] = json::array({1, 120, "Active", 4});
       }),
       "invalid length 4, expected fewer elements in array"},
      {"LeaseInfo array short", state_with([](json& j) {
         j["belts"]["belt"]["leases"]["L2"] = json::array({1, 120});
       }),
       "invalid length 2, expected struct LeaseInfo with 3 elements"},
      {"BeltEntry of three elements", state_with([entry](json& j) {
         j["belts"]["belt"]["entries"][1] = json::array({entry["offset"], entry["envelope"], entry["state"]});
       }),
       ""},
      {"ikey of 31", state_with([](json& j) { j["chests"]["chest"]["ledger"][0][0] = json(std::vector<int>(31, 0)); }),
       "invalid length 31, expected an array of length 32"},
      {"ikey of 33", state_with([](json& j) { j["chests"]["chest"]["ledger"][0][0] = json(std::vector<int>(33, 0)); }),
       "invalid length 33, expected fewer elements in array"},
      {"ikey element 256", state_with([](json& j) { j["chests"]["chest"]["ledger"][0][0][0] = 256; }),
       "invalid value: integer `256`, expected u8"},
      {"ledger pair of three", state_with([](json& j) { j["chests"]["chest"]["ledger"][0].push_back(1); }),
       "invalid length 3, expected fewer elements in array"},
      {"ledger pair of one", state_with([](json& j) { j["chests"]["chest"]["ledger"][0].erase(1); }),
       "invalid length 1, expected a tuple of size 2"},
      {"epoch -1", state_with([](json& j) { j["sources"]["src"]["epoch"] = -1; }),
       "invalid value: integer `-1`, expected u64"},
      {"seq written 5.0", state_with([](json& j) { j["loops"]["loop"]["last_seq"] = 5.0; }),
       "invalid type: floating point `5.0`, expected u64"},
      {"u64 too large for 64 bits", state_with([](json& j) { j["loops"]["loop"]["last_seq"] = 1e20; }),
       "invalid type: floating point `100000000000000000000.0`, expected u64"},
      {"text null", state_with([](json& j) { j["kinds"][0] = nullptr; }), "invalid type: null, expected a string"},
      {"map given as a list", state_with([](json& j) { j["belts"] = json::array(); }),
       "invalid type: sequence, expected a map"},
      {"LoopState array of one", state_with([](json& j) { j["loops"]["loop"] = json::array({5}); }),
       "invalid length 1, expected struct LoopState with 2 elements"},
      {"LabFold empty array", state_with([](json& j) { j["labs"]["lab"] = json::array(); }), ""},
      {"AgentFold array of two", state_with([](json& j) {
         j["agents"]["agent"] = json::array({nullptr, true});
       }),
       ""},
      {"AgentFold array of five", state_with([](json& j) {
         j["agents"]["agent"] = json::array({nullptr, true, nullptr, nullptr, nullptr});
       }),
       "invalid length 5, expected fewer elements in array"},
      {"InvocationEvidence without its stop element",
       state_with([](json& j) { j["invocations"]["corr"] = json::array({5}); }),
       "invalid length 1, expected struct InvocationEvidence with 2 elements"},
      {"offered of one", state_with([](json& j) { j["loaders"]["loader"]["offered"] = json::array({"a"}); }),
       "invalid length 1, expected a tuple of size 2"},
      {"scalar a text",
       state_with([](json& j) { j["belts"]["belt"]["entries"][1]["envelope"]["eval"]["scalar"] = "x"; }),
       "invalid type: string \"x\", expected f32"},
  };
}

class EsJournalFoldedRead : public ::testing::TestWithParam<StateCase> {};

TEST_P(EsJournalFoldedRead, StatePathRules) {
  const StateCase& c = GetParam();
  auto r = deserialize_folded(c.input);
  if (c.error.empty()) {
    EXPECT_TRUE(r.ok()) << c.what << ": " << r.error();
  } else {
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EsJournalFoldedRead, ::testing::ValuesIn(state_cases()), [](const auto& info) {
  std::string name;
  for (char c : info.param.what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

TEST(EsJournalFolded, DefaultsAndRepeatsWhenReading) {
  auto f = deserialize_folded(state_with([](json& j) { j.erase("floor"); }));
  ASSERT_TRUE(f.ok());
  EXPECT_TRUE(f->floor.empty());

  // A later ledger pair with the same key replaces the earlier one.
  auto g = deserialize_folded(state_with([](json& j) {
    json pair = j["chests"]["chest"]["ledger"][0];
    pair[1] = 9;
    j["chests"]["chest"]["ledger"].push_back(pair);
  }));
  ASSERT_TRUE(g.ok()) << g.error();
  ASSERT_EQ(g->chests["chest"].ledger.size(), 1u);
  EXPECT_EQ(g->chests["chest"].ledger.begin()->second, 9u);

  // A three-element BeltEntry arrives at 0.
  auto h = deserialize_folded(state_with([](json& j) {
    json e = j["belts"]["belt"]["entries"][1];
    j["belts"]["belt"]["entries"][1] = json::array({e["offset"], e["envelope"], e["state"]});
  }));
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->belts["belt"].entries[1].arrived_ms, 0u);

  // A scalar beyond the f32 range reads as infinite.
  auto k = deserialize_folded(
      state_with([](json& j) { j["belts"]["belt"]["entries"][1]["envelope"]["eval"]["scalar"] = 1e40; }));
  ASSERT_TRUE(k.ok());
  EXPECT_TRUE(std::isinf(*k->belts["belt"].entries[1].envelope.eval->scalar));
}

}  // namespace
}  // namespace vumo::core::es
