#include <gtest/gtest.h>

#include "replication_fixture.hpp"
#include "vumo/replication/input_buffer.hpp"
#include "vumo/replication/update_message.hpp"

namespace vumo::replication::testing {
namespace {

TEST(Messages, TypedMessagesTravelInTheirDirectionOnly) {
  Pair p;
  ASSERT_TRUE(send_message(p.client.world(), p.on_client, kUp, Ping{41}).ok());
  ASSERT_TRUE(send_message_to_all(p.server.world(), kDown, Shout{"hello"}).ok());
  // A down message cannot be sent up.
  EXPECT_FALSE(send_message(p.client.world(), p.on_client, kUp, Shout{"no"}).ok());
  std::vector<uint32_t> pings;
  std::vector<std::string> shouts;
  for (int i = 0; i < 6; ++i) {
    p.frames(1);
    for (auto& m : p.server.world().get_mut<MessageInbox>(p.on_server)->take<Ping>()) pings.push_back(m.n);
    for (auto& m : p.client.world().get_mut<MessageInbox>(p.on_client)->take<Shout>()) shouts.push_back(m.text);
  }
  EXPECT_EQ(pings, std::vector<uint32_t>{41});
  EXPECT_EQ(shouts, std::vector<std::string>{"hello"});
}

TEST(UpdateMessage, RoundTripsAndRefusesDamagedBytes) {
  UpdateMessage m{9,
                  77,
                  {{5, EntityAction::Spawn, kPredicted | kControlled, {1}, {{0, {1, 2, 3}}, {1, {}}}},
                   {1ull << 40, EntityAction::Despawn, 0, {}, {}}}};
  auto bytes = encode_update(m);
  auto back = decode_update(bytes);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, m);
  for (size_t cut = 0; cut < bytes.size(); ++cut) EXPECT_FALSE(decode_update(std::span(bytes).first(cut)).ok()) << cut;
  struct Case {
    std::vector<uint8_t> bytes;
    const char* why;
  };
  const std::vector<Case> bad = {
      {{1, 2}, "bad input tick marker"},
      {{1, 0, 1, 5, 3, 0}, "unknown action"},
      {{1, 0, 1, 5, 1, 8}, "unknown flag"},
      {{1, 0, 0xff, 0xff, 0xff, 0x0f}, "count beyond the bytes"},
  };
  for (const auto& c : bad) EXPECT_FALSE(decode_update(c.bytes).ok()) << c.why;
}

TEST(InputBuffer, HandsOutInputsInTickOrder) {
  InputBuffer<int> b(8);
  // Redundant copies of ticks 3..5 and then 4..7, out of order and overlapping.
  EXPECT_EQ(b.add_redundant(7, {4, std::nullopt, 6, 7}), 3u);
  EXPECT_EQ(b.add_redundant(5, {3, 40, 5}), 2u);  // 4 came first and stays
  struct Step {
    uint32_t tick;
    std::optional<int> want;
  };
  const std::vector<Step> steps = {
      {2, std::nullopt},  // nothing yet
      {3, 3},
      {4, 4},
      {5, 5},  // the missing 5 arrived in the second message
      {6, 6},
      {6, 6},  // asked again: the same
      {9, 7},  // 8 and 9 missing: the last input stands
  };
  for (const auto& s : steps) EXPECT_EQ(b.pop(s.tick), s.want) << s.tick;
  EXPECT_FALSE(b.add(9, 90));  // late
  EXPECT_FALSE(b.add(30, 1));  // too far ahead
  EXPECT_TRUE(b.add(10, 100));
  EXPECT_EQ(b.pop(10), 100);
}

}  // namespace
}  // namespace vumo::replication::testing
