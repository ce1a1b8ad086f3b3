#include <gtest/gtest.h>

#include "scoped_env.hpp"
#include "vumo/gui/terminals/spectate.hpp"
#include "vumo/net/wire_codec.hpp"

namespace vumo::gui::terminals {
namespace {

// What one client streams, carried as the link carries it: encoded to its
// wire form and decoded on the other side.
struct Link {
  std::vector<net::PtyOutput> delivered;
  PtyOutputSender sender() {
    return [this](net::PtyOutput m) {
      auto back = net::decode_record<net::PtyOutput>(net::encode_to_bytes(m));
      ASSERT_TRUE(back.ok());
      delivered.push_back(std::move(*back));
    };
  }
};

StreamSource source(std::string id, bool started = true, uint16_t rows = 24, uint16_t cols = 80) {
  return StreamSource{std::move(id), started, rows, cols, make_shared_locked<std::deque<std::string>>()};
}

const auto kNobodyHosted = [](std::string_view) { return false; };

TEST(GuiTerminalSpectate, TheHostLabelNamesTheClient) {
  vumo::testing::ScopedEnv env;
  env.unset("VUMO_USER");
  EXPECT_EQ(stream_host_label(12345), "user-345");
  EXPECT_EQ(stream_host_label(std::nullopt), "host");
  env.set("VUMO_USER", "ada");
  EXPECT_EQ(stream_host_label(7), "ada");
  EXPECT_EQ(stream_host_label(std::nullopt), "host");
}

TEST(GuiTerminalSpectate, StartedSessionsStreamTheirChunksInOrderAndAnnounceOnce) {
  vumo::testing::ScopedEnv env;
  env.unset("VUMO_USER");
  std::vector<StreamSource> sessions{source("a1"), source("idle", false)};
  sessions[0].output_chunks->lock()->assign({"one", "two"});
  sessions[1].output_chunks->lock()->assign({"waits"});
  std::set<std::string> announced;
  std::vector<std::string> lines;
  const LineSink to_lines = [&](std::string_view l) { lines.emplace_back(l); };
  Link link;

  // Without a link nothing moves.
  stream_pty_output(sessions, nullptr, 12345, announced, to_lines);
  sessions[0].output_chunks->lock()->push_back("three");
  EXPECT_TRUE(lines.empty());

  stream_pty_output(sessions, link.sender(), 12345, announced, to_lines);
  ASSERT_EQ(link.delivered.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(link.delivered[i].agent_id, "a1");
    EXPECT_EQ(link.delivered[i].host, "user-345");
    EXPECT_EQ(link.delivered[i].rows, 24);
    EXPECT_EQ(link.delivered[i].cols, 80);
  }
  EXPECT_EQ(std::string(link.delivered[2].bytes.begin(), link.delivered[2].bytes.end()), "three");
  EXPECT_TRUE(sessions[0].output_chunks->lock()->empty());
  EXPECT_EQ(sessions[1].output_chunks->lock()->size(), 1u);  // not started: it waits
  EXPECT_EQ(lines, std::vector<std::string>{"[gui] SPECTATE-UP streaming a1 (24x80) as user-345"});

  sessions[0].output_chunks->lock()->push_back("four");
  stream_pty_output(sessions, link.sender(), 12345, announced, to_lines);
  stream_pty_output(sessions, link.sender(), 12345, announced, to_lines);  // no new output: nothing sent
  EXPECT_EQ(link.delivered.size(), 4u);
  EXPECT_EQ(lines.size(), 1u);
}

TEST(GuiTerminalSpectate, AViewFollowsTheStreamAndAnswersNothing) {
  std::vector<StreamSource> sessions{source("a1", true, 10, 40)};
  sessions[0].output_chunks->lock()->assign({"\x1b[31mhello \xe2\x82", "\xac\x1b[6n\x1b]11;?\x07\x1b[c"});
  std::set<std::string> announced;
  Link link;
  stream_pty_output(sessions, link.sender(), 1, announced, nullptr);
  SpectateViews views;
  const Instant t0 = std::chrono::steady_clock::now();
  receive_pty_streams(link.delivered, views, kNobodyHosted, t0);
  ASSERT_EQ(views.views.size(), 1u);
  SpectateView& view = views.views.at("a1");
  EXPECT_EQ(view.screen.row_count, 10u);
  EXPECT_EQ(view.screen.col_count, 40u);
  EXPECT_EQ(view.host, "user-1");
  EXPECT_EQ(view.screen.terminal_text_snapshot().substr(0, 9), "hello \u20ac");  // cut between messages, printed once
  EXPECT_EQ(view.screen.grid[0][0].fg, TermColor::indexed(1));
  EXPECT_TRUE(view.screen.pending_replies.empty());

  net::PtyOutput resized;
  resized.agent_id = "a1";
  resized.host = "ada";
  resized.rows = 5;
  resized.cols = 20;
  const std::string bytes = "\x1b[5;20Hz";
  resized.bytes.assign(bytes.begin(), bytes.end());
  receive_pty_streams(std::span(&resized, 1), views, kNobodyHosted, t0 + std::chrono::seconds(1));
  EXPECT_EQ(view.screen.row_count, 5u);
  EXPECT_EQ(view.screen.grid[4][19].ch, U'z');  // resized before the bytes were parsed
  EXPECT_EQ(view.host, "ada");
  EXPECT_EQ(view.updated_at, t0 + std::chrono::seconds(1));
}

TEST(GuiTerminalSpectate, MessagesOfAnAgentHostedHereChangeNoView) {
  net::PtyOutput msg;
  msg.agent_id = "mine";
  msg.rows = 24;
  msg.cols = 80;
  msg.bytes = {'x'};
  SpectateViews views;
  receive_pty_streams(
      std::span(&msg, 1), views, [](std::string_view id) { return id == "mine"; }, std::chrono::steady_clock::now());
  EXPECT_TRUE(views.views.empty());
  msg.agent_id = "cloud";  // a placeholder session that has not started does not stop spectating
  receive_pty_streams(
      std::span(&msg, 1), views, [](std::string_view id) { return id == "mine"; }, std::chrono::steady_clock::now());
  EXPECT_EQ(views.views.count("cloud"), 1u);
}

}  // namespace
}  // namespace vumo::gui::terminals
