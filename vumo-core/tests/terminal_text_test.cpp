#include "vumo/core/terminal_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vumo::core {
namespace {

// What a paste becomes is also what a second cleaning leaves: the engine
// cleans what it finds in a transcript again, and must find the same text.
TEST(TerminalText, APasteKeepsItsLineBreaksAndIsCleanedOnce) {
  const struct {
    std::string in, keep, spaces;
  } cases[] = {
      {"look\x1b[2Jhere", "look[2Jhere", "look[2Jhere"},
      {"stop\x03now", "stopnow", "stopnow"},
      {"ls\rpwd\r\nexit\n", "ls\npwd\nexit\n", "ls pwd  exit "},
      {"one\ttwo", "one\ttwo", "one two"},
      {"c1\xc2\x9b"
       "x\x7f",
       "c1x", "c1x"},
      {"bad\xff", "bad\xEF\xBF\xBD", "bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const std::string kept = terminal_text(c.in, LineBreaks::Keep);
    EXPECT_EQ(kept, c.keep) << c.in;
    EXPECT_EQ(terminal_text(kept, LineBreaks::Keep), kept) << c.in;
    EXPECT_EQ(terminal_text(c.in, LineBreaks::AsSpaces), c.spaces) << c.in;
  }
}

}  // namespace
}  // namespace vumo::core
