#include "vumo/runtime/api/event_stream_keepalive.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace vumo::runtime::api {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Runs the keep-alive on its own loop until it ends or `limit` passes;
// whether it ended.
bool run_until_done(asio::io_context& io, principals::CapRegistry caps, std::string agent,
                    base::Sender<principals::CapEvent> tx, std::chrono::milliseconds limit) {
  bool done = false;
  asio::co_spawn(io, run_event_stream_keepalive(std::move(caps), std::move(agent), std::move(tx), 5ms),
                 [&done](std::exception_ptr) { done = true; });
  io.run_for(limit);
  return done;
}

TEST(EventStreamKeepAlive, PingsInTheAgentsSequenceUntilTheClientGoes) {
  principals::CapRegistry caps;
  caps.mint_cap_token("agent-1", 0);
  auto [tx, rx] = base::make_channel<principals::CapEvent>();
  asio::io_context io;
  bool done = false;
  asio::co_spawn(io, run_event_stream_keepalive(caps, "agent-1", tx, 5ms),
                 [&done](std::exception_ptr) { done = true; });
  std::vector<principals::CapEvent> got;
  while (got.size() < 3) {
    io.run_for(20ms);
    for (auto& e : rx.drain()) got.push_back(std::move(e));
    ASSERT_FALSE(done);
  }
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].event, "ping");
    EXPECT_TRUE(got[i].data.contains("ts"));
    if (i > 0) {
      EXPECT_GT(got[i].seq, got[i - 1].seq);
    }
  }
  { auto gone = std::move(rx); }
  for (int i = 0; i < 100 && !done; ++i) io.run_for(10ms);
  EXPECT_TRUE(done);
}

TEST(EventStreamKeepAlive, EndsForAnAgentTheRegistryDoesNotKnow) {
  auto [tx, rx] = base::make_channel<principals::CapEvent>();
  asio::io_context io;
  EXPECT_TRUE(run_until_done(io, principals::CapRegistry(), "nobody", tx, 2s));
  EXPECT_TRUE(rx.drain().empty());
}

}  // namespace
}  // namespace vumo::runtime::api
