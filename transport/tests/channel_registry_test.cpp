#include "vumo/transport/channel_registry.hpp"

#include <gtest/gtest.h>

namespace vumo::transport {
namespace {

ChannelSettings ordered() { return {ChannelMode::ordered_reliable({Duration{0}, 1.5f}), Duration{0}, 1.0f}; }

TEST(ChannelRegistry, IdsFollowRegistrationAndARepeatKeepsTheFirst) {
  ChannelRegistry reg;
  EXPECT_EQ(reg.add_channel("a::A", ordered())->second, 0);
  EXPECT_EQ(reg.add_channel("a::B", ordered())->second, 1);
  EXPECT_EQ(reg.add_channel("a::C", ordered())->second, 2);
  uint64_t before = reg.current_hash();
  ChannelSettings other{ChannelMode::unordered_unreliable(), Duration{0}, 9.0f};
  auto again = reg.add_channel("a::B", other);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->second, 1);
  EXPECT_EQ(reg.settings(again->first)->priority, 1.0f);
  EXPECT_EQ(reg.current_hash(), before);
  EXPECT_EQ(reg.next_id(), 3);
  EXPECT_EQ(reg.kind_of(1), ChannelKind::of_name("a::B"));
  EXPECT_FALSE(reg.kind_of(3));
  EXPECT_EQ(reg.settings(ChannelKind::of_name("nope")), nullptr);
}

TEST(ChannelRegistry, FingerprintDependsOnNamesAndOrderOnly) {
  ChannelRegistry x, y, z;
  ASSERT_TRUE(x.add_channel("A", ordered()).ok());
  ASSERT_TRUE(x.add_channel("B", ordered()).ok());
  ASSERT_TRUE(y.add_channel("B", ordered()).ok());
  ASSERT_TRUE(y.add_channel("A", ordered()).ok());
  ASSERT_TRUE(z.add_channel("A", {ChannelMode::unordered_unreliable(), Duration{5}, 3.0f}).ok());
  ASSERT_TRUE(z.add_channel("B", {ChannelMode::sequenced_unreliable(), Duration{0}, 2.0f}).ok());
  EXPECT_NE(x.current_hash(), y.current_hash());
  EXPECT_EQ(x.current_hash(), z.current_hash());
  // Each name ends with a separator byte, so "AB" is not "A" then "B".
  ChannelRegistry w;
  ASSERT_TRUE(w.add_channel("AB", ordered()).ok());
  EXPECT_NE(w.current_hash(), x.current_hash());
}

TEST(ChannelRegistry, RegistrationClosesWhenTheProtocolIsFinished) {
  ChannelRegistry reg;
  ASSERT_TRUE(reg.add_channel("A", ordered()).ok());
  uint64_t h = reg.finish_protocol();
  EXPECT_EQ(reg.finished_hash(), h);
  auto late = reg.add_channel("net::Late", ordered());
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), "Tried to register type net::Late after the protocol was finished");
  EXPECT_TRUE(reg.add_channel("A", ordered()).ok());  // already known
}

TEST(ChannelRegistry, RefusesANegativeResendFactor) {
  ChannelRegistry reg;
  EXPECT_FALSE(reg.add_channel("A", {ChannelMode::ordered_reliable({Duration{0}, -1.0f}), Duration{0}, 1.0f}).ok());
  EXPECT_EQ(reg.next_id(), 0);
}

}  // namespace
}  // namespace vumo::transport
