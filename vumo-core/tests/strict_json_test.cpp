#include "vumo/core/strict_json.hpp"

#include <gtest/gtest.h>

namespace vumo::core {
namespace {

TEST(StrictJson, StringsAndNumbers) {
  auto r = parse_json_text(R"(["\u00e9\ud83d\ude00\n", -9223372036854775808, 18446744073709551615, 1e400])");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "number out of range at line 1 column 74");
  auto ok = parse_json_text(R"(["\u00e9\ud83d\ude00\n", -9223372036854775808, 18446744073709551616, 0.5])");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->items[0].text, "\u00e9\U0001F600\n");
  EXPECT_EQ(ok->items[1].kind, JNode::Kind::Signed);
  EXPECT_EQ(ok->items[2].kind, JNode::Kind::Float);
  for (const char* bad : {"\"\\ud800\"", "\"\\x\"", "\"a\x01\"", "01", "1.", "-", "\"\xff\"", "{1:2}", "[1 2]"})
    EXPECT_FALSE(parse_json_text(bad).ok()) << bad;
}

}  // namespace
}  // namespace vumo::core
