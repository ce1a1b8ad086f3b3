#include <gtest/gtest.h>

#include "vumo/gui/common/client_records.hpp"
#include "vumo/gui/common/comms_status.hpp"

namespace vumo::gui::common {
namespace {

TEST(GuiRecords, ManifestReading) {
  auto only_version = read_manifest(R"({"version":"1.2.3"})");
  ASSERT_TRUE(only_version) << only_version.error();
  EXPECT_FALSE(only_version->min_protocol);
  EXPECT_TRUE(only_version->artifacts.empty());

  auto full = read_manifest(
      R"({"version":"1.0.0","min_protocol":3,"max_protocol":null,
          "artifacts":{"linux-x86_64":{"url":"https://d/x","sha":"ignored"}},"extra":1})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->min_protocol, 3u);
  EXPECT_FALSE(full->max_protocol);
  EXPECT_EQ(full->artifacts.at("linux-x86_64").url, "https://d/x");

  const char* bad[] = {
      "{}",                                                          // no version
      R"({"version":"1","version":"2"})",                            // twice
      R"({"version":"1","artifacts":{"a":{"url":null}}})",           // url null
      R"({"version":"1","artifacts":{"a":{"url":"x"},"a":{"url":"y"}}})",
      R"({"version":"1","min_protocol":-1})",
      R"({"version":"1","min_protocol":1.5})",
      R"({"version":"1","artifacts":null})",
      "not json",
  };
  for (const char* text : bad) EXPECT_FALSE(read_manifest(text)) << text;
  // The array form, in member order.
  auto array = read_manifest(R"(["2.0.0", 1, 9])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->max_protocol, 9u);
}

TEST(GuiRecords, HeldDocumentsAndInventories) {
  for (const char* nothing : {R"({"held":null})", "{}"}) {
    auto doc = read_held_doc(nothing);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_FALSE(doc->held);
  }
  auto held = read_held_doc(R"({"role":"carrier","held":{"item_id":"w1"},"eval":{"disposition":"ok","scalar":0.75}})");
  ASSERT_TRUE(held) << held.error();
  EXPECT_TRUE(held->held->payload.is_null());
  EXPECT_FALSE(held->held->leased);
  EXPECT_FLOAT_EQ(*held->eval->scalar, 0.75f);
  EXPECT_FALSE(read_held_doc(R"({"held":{"payload":1}})"));
  EXPECT_FALSE(read_held_doc(R"({"eval":{"scalar":1}})"));

  auto inv = read_inventory(R"({"items":[{"item_id":"i1"}]})");
  ASSERT_TRUE(inv) << inv.error();
  EXPECT_EQ(inv->v, 0u);
  EXPECT_EQ(inv->cap, 0u);
  ASSERT_EQ(inv->items.size(), 1u);
  EXPECT_EQ(inv->items[0].ikey_short, "");
  EXPECT_EQ(inv->items[0].sealed_at_ms, 0u);
  EXPECT_FALSE(inv->truncated);
  EXPECT_FALSE(read_inventory(R"({"cap":-1})"));
  EXPECT_FALSE(read_inventory(R"({"truncated":null})"));
  EXPECT_FALSE(read_inventory(R"({"v":4294967296})"));
}

TEST(GuiRecords, CheckpointFileFailsWhole) {
  auto ok = read_checkpoints(R"({"a":{"file":"/t/a.jsonl","offset":12},"b":["/t/b.jsonl",0]})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->at("a").offset, 12u);
  EXPECT_EQ(ok->at("b").file, "/t/b.jsonl");
  EXPECT_FALSE(read_checkpoints(R"({"a":{"file":"/t/a.jsonl","offset":12},"b":{"file":"x"}})"));
  EXPECT_FALSE(read_checkpoints("[]"));
}

TEST(GuiComms, StatusTextStartsOffAndIsReplacedExactly) {
  Comms comms;
  EXPECT_EQ(comms.voice->status(), "voice off \u2014 Join to listen");
  EXPECT_EQ(std::string(kVoiceOffStatus).size(), 28u);
  set_comms_status(*comms.voice, "  in room \u2014 LIVE ");
  EXPECT_EQ(comms.voice->status(), "  in room \u2014 LIVE ");
  set_comms_status(*comms.voice, "");
  EXPECT_EQ(comms.voice->status(), "");
}

TEST(GuiComms, APoisonedStateKeepsItsLastText) {
  SharedVoiceState state;
  set_comms_status(state, "dialing\u2026");
  try {
    state.with_lock([](VoiceShared& s) {
      s.connected = true;
      throw std::runtime_error("voice thread died");
    });
  } catch (const std::runtime_error&) {
  }
  set_comms_status(state, "in room \u2014 mic off");
  EXPECT_EQ(state.status(), "dialing\u2026");
}

}  // namespace
}  // namespace vumo::gui::common
