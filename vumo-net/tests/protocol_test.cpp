#include "vumo/net/protocol.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "vumo/net/cmd.hpp"
#include "vumo/net/wire_codec.hpp"
#include "vumo/netlink/kind_prefix.hpp"

namespace vumo::net {
namespace {

netlink::ProtocolRegistry registered() {
  netlink::ProtocolRegistry reg;
  auto r = register_protocol(reg);
  EXPECT_TRUE(r.ok());
  return reg;
}

TEST(ProtocolRegistration, NumbersKindsInTheFixedOrder) {
  auto reg = registered();
  ASSERT_EQ(reg.components().size(), 43u);
  EXPECT_EQ(reg.components()[0].type_name, "vumo::protocol::Beacon");
  EXPECT_EQ(reg.components()[38].type_name, "vumo::protocol::AvatarPos");
  EXPECT_TRUE(reg.components()[38].predicted);
  EXPECT_TRUE(reg.components()[38].interpolated);
  EXPECT_EQ(reg.components()[42].type_name, "vumo::protocol::WaveState");
  for (size_t i = 0; i < 43; ++i) EXPECT_EQ(reg.components()[i].predicted, i == 38);

  const char* messages[] = {"Cmd",          "AgentStatusReport", "InjectionAck",      "PromptDelivery",
                            "AgentControl", "CatalogMessage",    "LogLine",           "ActivityPulse",
                            "PtyOutput",    "PromptDelivered",   "ShotFired",         "BugDied",
                            "BugHit",       "CameraView",        "AvatarInputMessage"};
  ASSERT_EQ(reg.messages().size(), 15u);
  for (size_t i = 0; i < 15; ++i) EXPECT_EQ(reg.messages()[i].type_name, std::string("vumo::net::") + messages[i]);
  EXPECT_EQ(reg.message(typeid(Cmd))->number, 0u);
  EXPECT_EQ(reg.message(typeid(PtyOutput))->direction, netlink::MessageDirection::Bidirectional);
  EXPECT_EQ(reg.message(typeid(ShotFired))->direction, netlink::MessageDirection::Bidirectional);
  EXPECT_EQ(reg.message(typeid(BugDied))->direction, netlink::MessageDirection::ServerToClient);
  EXPECT_EQ(reg.message(typeid(InjectionAck))->direction, netlink::MessageDirection::ClientToServer);
  EXPECT_EQ(reg.message(typeid(CameraView))->direction, netlink::MessageDirection::ClientToServer);

  ASSERT_EQ(reg.channels().size(), 5u);
  EXPECT_EQ(reg.channels()[0].type_name, kCmdChannel);
  EXPECT_EQ(reg.channels()[3].type_name, kPtyDownChannel);
  EXPECT_EQ(reg.channels()[4].type_name, kAvatarInputChannel);
  EXPECT_EQ(reg.channel(kEventChannel)->senders, std::vector{netlink::ChannelSender::Server});
  // The four message channels share one setting; the avatar input channel
  // is unreliable, flushed every frame, sent by both ends and outranks all.
  const auto& input = reg.channels()[4];
  EXPECT_EQ(input.settings.mode.tag, netlink::ChannelModeTag::UnorderedUnreliable);
  EXPECT_EQ(input.settings.send_interval, std::chrono::nanoseconds{0});
  EXPECT_TRUE(std::isinf(input.settings.priority) && input.settings.priority > 0);
  EXPECT_EQ(input.senders, (std::vector{netlink::ChannelSender::Client, netlink::ChannelSender::Server}));
  for (size_t i = 0; i < 4; ++i) {
    const auto& c = reg.channels()[i];
    EXPECT_EQ(c.settings.mode.tag, netlink::ChannelModeTag::OrderedReliable);
    EXPECT_EQ(static_cast<int>(c.settings.mode.tag), 5);
    EXPECT_EQ(c.settings.mode.reliable.resend_factor, 1.5f);
    EXPECT_EQ(c.settings.mode.reliable.min_resend_delay, std::chrono::nanoseconds{0});
    EXPECT_EQ(c.settings.send_interval, std::chrono::nanoseconds{0});
    EXPECT_EQ(c.settings.priority, 1.0f);
  }
}

TEST(ProtocolRegistration, TwoRegistrationsAgreeAndAnotherOrderDoesNot) {
  auto engine = registered();
  auto client = registered();
  EXPECT_EQ(engine.fingerprint(), client.fingerprint());
  EXPECT_EQ(engine.fingerprint().size(), 64u);
  EXPECT_TRUE(client.check_peer(engine.fingerprint()).ok());

  // The same kinds with two messages swapped.
  netlink::ProtocolRegistry swapped;
  auto enc = engine.messages()[0].encode;
  auto dec = engine.messages()[0].decode;
  for (const auto& c : engine.components()) ASSERT_TRUE(swapped.add_component(c.type, c.type_name, c.encode, c.decode));
  ASSERT_TRUE(swapped.set_predicted(typeid(protocol::AvatarPos)));
  ASSERT_TRUE(swapped.set_interpolated(typeid(protocol::AvatarPos), engine.components()[38].interpolate));
  ASSERT_TRUE(swapped.add_message(typeid(AgentStatusReport), "vumo::net::AgentStatusReport",
                                  netlink::MessageDirection::ClientToServer, enc, dec));
  ASSERT_TRUE(swapped.add_message(typeid(Cmd), "vumo::net::Cmd", netlink::MessageDirection::ClientToServer, enc, dec));
  EXPECT_NE(swapped.fingerprint(), engine.fingerprint());
  auto refused = swapped.check_peer(engine.fingerprint());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "protocol doesn't match");

  netlink::ProtocolRegistry twice = registered();
  EXPECT_FALSE(register_protocol(twice).ok());
}

TEST(ProtocolRegistration, MessagesTravelByKindNumber) {
  auto engine = registered();
  auto client = registered();
  // Client frames a Cmd: kind prefix, then the record.
  Cmd sent = cmd::MoveNode{"a", -1, 2};
  const auto* kind = client.message(typeid(Cmd));
  std::vector<uint8_t> frame;
  ASSERT_TRUE(netlink::write_kind_prefix(kind->number, frame).ok());
  ASSERT_TRUE(kind->encode(std::any(sent), frame).ok());
  EXPECT_EQ(frame, (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x61, 0x01, 0x04}));
  // Engine reads it back through its own registry.
  auto prefix = netlink::read_kind_prefix(frame);
  ASSERT_TRUE(prefix);
  const auto* on_engine = engine.message_by_number(prefix->value);
  ASSERT_NE(on_engine, nullptr);
  EXPECT_EQ(on_engine->type, std::type_index(typeid(Cmd)));
  auto got = on_engine->decode(std::span<const uint8_t>(frame).subspan(prefix->length));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(std::any_cast<Cmd>(*got), sent);

  // Components decode through the registry too, and refuse another type.
  const auto& pos = engine.components()[38];
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(pos.encode(std::any(protocol::AvatarPos{1, 2, 3, true}), bytes).ok());
  EXPECT_EQ(bytes.size(), 13u);
  EXPECT_FALSE(pos.encode(std::any(1), bytes).ok());
  auto back = pos.decode(bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(std::any_cast<protocol::AvatarPos>(*back), (protocol::AvatarPos{1, 2, 3, true}));
  auto mid = pos.interpolate(std::any(protocol::AvatarPos{0, 0, 0, false}),
                             std::any(protocol::AvatarPos{2, 2, 0, true}), 0.5f);
  EXPECT_EQ(std::any_cast<protocol::AvatarPos>(mid).x, 1.0f);
}

}  // namespace
}  // namespace vumo::net
