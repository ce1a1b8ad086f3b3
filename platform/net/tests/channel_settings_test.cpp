#include "vumo/netlink/channel_settings.hpp"

#include <gtest/gtest.h>

#include "vumo/netlink/registry.hpp"

namespace vumo::netlink {
namespace {

using namespace std::chrono_literals;

TEST(ChannelSettings, ModesKeepTheirNumbersAndPromises) {
  struct Case {
    ChannelMode mode;
    int number;
    bool reliable;
    bool tracks_acks;
  };
  const ReliableSettings r{50ms, 2.0f};
  for (const Case& c : {Case{ChannelMode::unordered_unreliable_with_acks(), 0, false, true},
                        Case{ChannelMode::unordered_unreliable(), 1, false, false},
                        Case{ChannelMode::sequenced_unreliable(), 2, false, false},
                        Case{ChannelMode::unordered_reliable(r), 3, true, true},
                        Case{ChannelMode::sequenced_reliable(r), 4, true, true},
                        Case{ChannelMode::ordered_reliable(r), 5, true, true}}) {
    EXPECT_EQ(static_cast<int>(c.mode.tag), c.number);
    EXPECT_EQ(c.mode.is_reliable(), c.reliable) << c.number;
    EXPECT_EQ(c.mode.tracks_acks(), c.tracks_acks) << c.number;
    if (c.reliable) {
      EXPECT_EQ(c.mode.reliable, r) << c.number;
    }
  }
}

TEST(ChannelSettings, TheRegistryKeepsThemAsGiven) {
  ProtocolRegistry reg;
  ChannelSettings s{ChannelMode::sequenced_reliable({5ms, 1.25f}), 20ms, 3.0f};
  ASSERT_TRUE(reg.add_channel("C", s).ok());
  ASSERT_NE(reg.channel("C"), nullptr);
  EXPECT_EQ(reg.channel("C")->settings, s);
  EXPECT_NE(reg.channel("C")->settings, ChannelSettings{});
}

}  // namespace
}  // namespace vumo::netlink
