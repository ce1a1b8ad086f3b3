// The engine's chain as the ES engine sees it: one lock for both writers,
// appends in one sequence, and an un-journaled engine that refuses appends.

#include <gtest/gtest.h>

#include "scoped_env.hpp"
#include "vumo/engine/board/board_resources.hpp"

namespace vumo::engine::board {
namespace {

core::EventInput es_record(int n) {
  core::EventInput in;
  in.event_class = core::EventClass::Data;
  in.kind = "es.record";
  in.payload = nlohmann::json{{"n", n}};
  return in;
}

TEST(ChainLink, SharesTheCommandsChainAndLock) {
  vumo::testing::TempDir dir;
  auto log = core::open_event_log(dir.path() / "events.jsonl");
  ASSERT_TRUE(log.ok()) << log.error();
  Chain chain(std::move(*log));
  auto link = chain.link();
  {
    auto held = link->lock();
    auto first = link->append_deferred(held, es_record(1));
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->seq, 1u);
  }
  // A command's append through the Chain follows in the same sequence.
  auto second = chain.with_log([](core::ChainLog& l) { return core::append_chain_event(l, es_record(2), true); });
  ASSERT_TRUE(second && second->ok());
  EXPECT_EQ((*second)->seq, 2u);

  auto held = link->lock();
  EXPECT_EQ(link->last_seq(held), 2u);
  auto read = link->read_since(held, 2);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->front().payload["n"], 2);
  EXPECT_EQ(link->integrity_break_seq(held), std::nullopt);
}

TEST(ChainLink, AnUnjournaledEngineRefusesAppendsAndReadsNothing) {
  Chain chain;
  auto link = chain.link();
  auto held = link->lock();
  auto appended = link->append_deferred(held, es_record(1));
  ASSERT_FALSE(appended.ok());
  EXPECT_EQ(appended.error(), "the engine keeps no event chain");
  auto read = link->read_since(held, 1);
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read->empty());
  EXPECT_EQ(link->last_seq(held), 0u);
}

}  // namespace
}  // namespace vumo::engine::board
