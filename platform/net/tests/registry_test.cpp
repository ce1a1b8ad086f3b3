#include "vumo/netlink/registry.hpp"

#include <gtest/gtest.h>

namespace vumo::netlink {
namespace {

struct A {};
struct B {};

EncodeFn no_encode() {
  return [](const std::any&, std::vector<uint8_t>&) -> base::Result<void> { return base::Ok(); };
}
DecodeFn no_decode() {
  return [](std::span<const uint8_t>) -> base::Result<std::any> { return std::any(); };
}

ProtocolRegistry with(std::initializer_list<std::pair<std::type_index, std::string>> components) {
  ProtocolRegistry reg;
  for (const auto& [type, name] : components) EXPECT_TRUE(reg.add_component(type, name, no_encode(), no_decode()));
  return reg;
}

TEST(ProtocolRegistry, FingerprintFollowsNamesAndOrder) {
  auto ab = with({{typeid(A), "A"}, {typeid(B), "B"}});
  auto ab2 = with({{typeid(A), "A"}, {typeid(B), "B"}});
  auto ba = with({{typeid(B), "B"}, {typeid(A), "A"}});
  auto renamed = with({{typeid(A), "A"}, {typeid(B), "B2"}});
  EXPECT_EQ(ab.fingerprint(), ab2.fingerprint());
  EXPECT_NE(ab.fingerprint(), ba.fingerprint());
  EXPECT_NE(ab.fingerprint(), renamed.fingerprint());
  EXPECT_NE(ab.fingerprint(), ProtocolRegistry().fingerprint());
  EXPECT_EQ(ab.component(typeid(B))->number, 1u);
  EXPECT_EQ(ba.component(typeid(B))->number, 0u);

  // The same name as a message is another registration than as a component.
  ProtocolRegistry as_message;
  ASSERT_TRUE(as_message.add_message(typeid(A), "A", MessageDirection::ClientToServer, no_encode(), no_decode()));
  EXPECT_NE(as_message.fingerprint(), with({{typeid(A), "A"}}).fingerprint());
}

TEST(ProtocolRegistry, RefusesDuplicatesAndUnknownTargets) {
  auto reg = with({{typeid(A), "A"}});
  EXPECT_FALSE(reg.add_component(typeid(A), "A", no_encode(), no_decode()).ok());
  EXPECT_FALSE(reg.add_component(typeid(B), "A", no_encode(), no_decode()).ok());
  EXPECT_FALSE(reg.set_predicted(typeid(B)).ok());
  EXPECT_FALSE(reg.add_channel_direction("Nope", ChannelSender::Client).ok());
  ASSERT_TRUE(reg.add_channel("C", ChannelSettings{}).ok());
  EXPECT_FALSE(reg.add_channel("C", ChannelSettings{}).ok());
  EXPECT_EQ(reg.message_by_number(0), nullptr);
}

}  // namespace
}  // namespace vumo::netlink
