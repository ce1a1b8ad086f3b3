#include "vumo/base/json_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include <nlohmann/json.hpp>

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
      {std::string("\x00\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f)"
                                           "\x7f"
                                           R"(")"},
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

// Plain text is copied eight bytes a step: any byte value at any place of a
// text longer than a step gives the writer's literal (or a refusal).
TEST(JsonText, EveryByteAtEveryPlaceOfALongTextIsTheWriters) {
  for (size_t at = 0; at < 17; ++at) {
    for (int b = 0; b < 256; ++b) {
      std::string in(17, 'a');
      in[at] = static_cast<char>(b);
      std::string out;
      const bool written = append_json_string(out, in);
      if (b >= 0x80) {
        EXPECT_FALSE(written) << at << " " << b;
        continue;
      }
      ASSERT_TRUE(written) << at << " " << b;
      EXPECT_EQ(out, nlohmann::json(in).dump()) << at << " " << b;
    }
  }
}

// The object text is the writer's for the same members; out of order keys
// or broken UTF-8 give none, so the caller falls back to the writer.
TEST(JsonObjectText, IsTheWritersTextOrNone) {
  const std::string texts[] = {"", "plain", "q\"b\\/", std::string("\b\f\n\r\t\x01\x1f\x7f\0", 9),
                               "caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80"};
  for (const auto& t : texts) {
    SCOPED_TRACE(::testing::PrintToString(t));
    JsonObjectText o;
    o.text("a", t).number("b", UINT64_MAX).number("c", INT64_MIN).number("d", 0).text("e" + t, t).number("f", -1);
    const nlohmann::json want = {{"a", t}, {"b", UINT64_MAX}, {"c", INT64_MIN}, {"d", 0}, {"e" + t, t}, {"f", -1}};
    EXPECT_EQ(std::move(o).take(), want.dump());
  }
  EXPECT_EQ(JsonObjectText().take(), "{}");
  JsonObjectText unordered;
  unordered.text("b", "1").text("a", "2");
  EXPECT_FALSE(std::move(unordered).take());
  JsonObjectText twice;
  twice.number("a", 1).number("a", 2);
  EXPECT_FALSE(std::move(twice).take());
  JsonObjectText broken;
  broken.text("a", "bad \xff");
  EXPECT_FALSE(std::move(broken).take());
  JsonObjectText broken_key;
  broken_key.number("\xc3", 1);
  EXPECT_FALSE(std::move(broken_key).take());
}

}  // namespace
}  // namespace vumo::base
