#include "vumo/core/engine_listen.hpp"

#include <gtest/gtest.h>

namespace vumo::core {
namespace {

// The file is read by programs that do not link this library (the CLI has
// its own reader of the same keys), so its exact text is the contract.
TEST(EngineListen, TheFileReadsAsTheContractShowsIt) {
  EngineListen listen{4242, "127.0.0.1:17777", "127.0.0.1:5000", "127.0.0.1:4443"};
  auto text = serialize_engine_listen(listen);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            "# The addresses this vumo-engine listens on; rewritten at each start, removed at a clean stop.\n"
            "pid = 4242\n"
            "webhook_bind = \"127.0.0.1:17777\"\n"
            "engine_bind = \"127.0.0.1:5000\"\n"
            "media_bind = \"127.0.0.1:4443\"\n");
  auto back = parse_engine_listen(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, listen);

  listen.media_bind.reset();
  text = serialize_engine_listen(listen);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("media_bind"), std::string::npos) << "no relay bound, no relay line";
}

TEST(EngineListen, AFileWithoutTheListenersIsNoRecord) {
  // Only the HTTP listener is always there; an engine without its link
  // listener still records where it answers.
  auto bare = parse_engine_listen("pid = 1\nwebhook_bind = \"a\"\n");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_FALSE(bare->engine_bind);

  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"webhook_bind = \"a\"\nengine_bind = \"b\"\n", "missing field `pid`"},
      {"pid = 1\nengine_bind = \"b\"\n", "missing field `webhook_bind`"},
      {"pid = \"1\"\nwebhook_bind = \"a\"\nengine_bind = \"b\"\n", "invalid type"},
      {"pid = 1\nwebhook_bind = ", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_engine_listen(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find(c.want), std::string::npos) << r.error();
  }
}

TEST(EngineListen, AHealthAnswerSaysUpWhenOkOrDegraded) {
  const struct {
    int status;
    const char* body;
    bool up;
  } cases[] = {
      {200, "ok", true},
      {200, "ok\n", true},
      {200, "degraded: store writes refused: the disk is full", true},
      {503, "starting", false},
      {503, "ok", false},
      {200, "okay", false},
      {200, "", false},
      {200, "<html>degraded: </html>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(health_answer_says_up(c.status, c.body), c.up) << c.status << " " << c.body;
}

}  // namespace
}  // namespace vumo::core
