#include <gtest/gtest.h>

#include "vumo/gui/common/client_records.hpp"
#include "vumo/gui/common/comms_status.hpp"

namespace vumo::gui::common {
namespace {

// The text as the voice controls read it, under the lock.
std::optional<std::string> status_of(SharedVoiceState& state) {
  std::optional<std::string> out;
  state.with_lock([&](VoiceShared& s) { out = s.status; });
  return out;
}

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

TEST(GuiComms, StatusTextStartsOffAndIsReplacedExactly) {
  Comms comms;
  EXPECT_EQ(status_of(*comms.voice), "voice off \u2014 Join to listen");
  EXPECT_EQ(std::string(kVoiceOffStatus).size(), 28u);
  set_comms_status(*comms.voice, "  in room \u2014 LIVE ");
  EXPECT_EQ(status_of(*comms.voice), "  in room \u2014 LIVE ");
  set_comms_status(*comms.voice, "");
  EXPECT_EQ(status_of(*comms.voice), "");
}

TEST(GuiComms, APoisonedStateIsNoLongerRead) {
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
  // Nothing reads the torn state any more, so the readers show no text.
  EXPECT_EQ(status_of(state), std::nullopt);
}

}  // namespace
}  // namespace vumo::gui::common
