#include "vumo/base/json_text.hpp"

#include <gtest/gtest.h>

namespace vumo::base {
namespace {

TEST(JsonText, EscapesWhatTheWriterEscapesAndRefusesBrokenUtf8) {
  const struct {
    std::string in;
    const char* want;
  } cases[] = {
      {"", R"("")"},
      {"plain /", R"("plain /")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f)" "\x7f" R"(")"},
      {"\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80", "\"\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    EXPECT_TRUE(append_json_string(out, c.in)) << c.want;
    EXPECT_EQ(out, std::string("x") + c.want);
  }
  for (std::string bad : {"\xff", "a\xe2\x82", "\xed\xa0\x80", "\xc0\xaf"}) {
    std::string out = "x";
    EXPECT_FALSE(append_json_string(out, bad));
    EXPECT_EQ(out, "x");
  }
}

}  // namespace
}  // namespace vumo::base
