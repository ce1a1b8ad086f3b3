#include <gtest/gtest.h>

#include "vumo/gui/common/client_records.hpp"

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
      "{}",                                                 // no version
      R"({"version":"1","version":"2"})",                   // twice
      R"({"version":"1","artifacts":{"a":{"url":null}}})",  // url null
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

}  // namespace
}  // namespace vumo::gui::common
