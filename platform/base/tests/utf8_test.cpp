#include "vumo/base/utf8.hpp"

#include <gtest/gtest.h>

namespace vumo::base {
namespace {

TEST(Utf8, Validation) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"plain", true},
      {"\xc3\xa9t\xc3\xa9", true},  // été
      {"\xf0\x9f\x98\x80", true},   // U+1F600
      {"\xc0\xaf", false},          // overlong '/'
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xe2\x82", false},          // truncated
      {"\x80", false},              // lone continuation
      // ASCII is skipped a word at a time: what follows a run, or straddles
      // a word's edge, is still decoded.
      {"12345678\x80", false},
      {"1234567\xc3\xa9"
       "abcdefgh",
       true},
      {"1234567\xc3", false},
      {"abcdefghijklmnop\xed\xa0\x80xyz", false},
      {"abcdefghijklmnop\xf0\x9f\x98\x80xyz", true},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_valid(c.text), c.valid) << c.text;
}

TEST(Utf8, CountAndCutStayOnBoundaries) {
  std::string s = "a\xc3\xa9\xf0\x9f\x98\x80z";  // a é 😀 z
  EXPECT_EQ(utf8_count(s), 4u);
  EXPECT_EQ(utf8_cut_bytes(s, 2), "a");  // é would straddle
  EXPECT_EQ(utf8_cut_bytes(s, 3), "a\xc3\xa9");
  EXPECT_EQ(utf8_cut_bytes(s, 6), "a\xc3\xa9");  // emoji needs 4 bytes
  EXPECT_EQ(utf8_cut_bytes(s, 100), s);
  EXPECT_EQ(utf8_cut_chars(s, 3), "a\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(utf8_cut_chars(s, 0), "");
}

TEST(Utf8, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(utf8_trim(" \t\n x y \r"), "x y");
  EXPECT_EQ(utf8_trim("\xe3\x80\x80"
                      "x"
                      "\xc2\xa0"),
            "x");  // ideographic space, NBSP
  EXPECT_EQ(utf8_trim("\xe2\x80\x8b"
                      "x"),
            "\xe2\x80\x8b"
            "x");  // zero-width space is not White_Space
  EXPECT_EQ(utf8_trim("   "), "");
}

TEST(Utf8, LossyReplacesInvalidBytes) {
  EXPECT_EQ(utf8_lossy("a\xff"
                       "b"),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(utf8_lossy("\xc3\xa9"), "\xc3\xa9");
}

TEST(Utf8, DebugQuotedEscapesControlsAndKeepsText) {
  EXPECT_EQ(debug_quoted("plain"), "\"plain\"");
  EXPECT_EQ(debug_quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(debug_quoted("\n\r\t"), "\"\\n\\r\\t\"");
  EXPECT_EQ(debug_quoted(std::string_view("\0\x1b\x7f", 3)), "\"\\0\\u{1b}\\u{7f}\"");
  EXPECT_EQ(debug_quoted("\xc3\xa9t\xc3\xa9"), "\"\xc3\xa9t\xc3\xa9\"");
}

}  // namespace
}  // namespace vumo::base
