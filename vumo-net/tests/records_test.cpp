// Every protocol record survives the binary form unchanged.
#include <gtest/gtest.h>

#include "record_samples.hpp"
#include "vumo/net/cmd.hpp"
#include "vumo/net/messages.hpp"
#include "vumo/net/wire_codec.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::net {
namespace {

using Bytes = std::vector<uint8_t>;

template <class T>
void expect_round_trip(const T& value) {
  Bytes bytes = encode_to_bytes(value);
  auto back = decode_record<T>(bytes);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_TRUE(*back == value);
  // Truncating any record of more than zero bytes fails cleanly, never crashes.
  if (!bytes.empty()) {
    auto cut = decode_record<T>(std::span<const uint8_t>(bytes.data(), bytes.size() - 1));
    EXPECT_FALSE(cut.ok());
  }
}

template <class V, size_t... I>
void round_trip_every_alternative(std::index_sequence<I...>) {
  for (uint64_t seed = 1; seed <= 8; ++seed)
    (expect_round_trip(testing::sample_alternative<V, I>(seed * 977 + I)), ...);
}

TEST(Records, EveryCmdVariantRoundTrips) {
  round_trip_every_alternative<Cmd>(std::make_index_sequence<std::variant_size_v<Cmd>>());
}

TEST(Records, EveryTriggerConfigRoundTrips) {
  round_trip_every_alternative<protocol::TriggerConfig>(
      std::make_index_sequence<std::variant_size_v<protocol::TriggerConfig>>());
}

template <class Tuple, size_t... I>
void round_trip_each_type(std::index_sequence<I...>) {
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    auto one = [&](auto tag) {
      using T = typename decltype(tag)::type;
      testing::Filler f{seed * 31 + sizeof(T)};
      T v{};
      f.fill(v);
      expect_round_trip(v);
    };
    (one(std::type_identity<std::tuple_element_t<I, Tuple>>{}), ...);
  }
}

TEST(Records, Every43ComponentsRoundTrip) {
  using C = protocol::ReplicatedComponents;
  round_trip_each_type<C>(std::make_index_sequence<std::tuple_size_v<C>>());
}

using Messages =
    std::tuple<AgentStatusReport, InjectionAck, PromptDelivery, AgentControl, CatalogMessage, LogLine, ActivityPulse,
               PtyOutput, PromptDelivered, ShotFired, BugDied, BugHit, CameraView, AvatarInputs>;

TEST(Records, EveryMessageRoundTrips) {
  round_trip_each_type<Messages>(std::make_index_sequence<std::tuple_size_v<Messages>>());
}

TEST(Records, EdgeCasesOfThePartsSurvive) {
  expect_round_trip(Cmd{cmd::UpdateAgent{"a", std::nullopt, std::nullopt, std::nullopt}});
  EXPECT_EQ(encode_to_bytes(Cmd{cmd::UpdateAgent{"a", std::nullopt, std::nullopt, std::nullopt}}),
            (Bytes{11, 1, 'a', 0, 0, 0}));
  expect_round_trip(Cmd{cmd::PlaceNode{"n", "N", -5, -7, -1, -2, {1, 2, 3}}});
  auto absent = cmd::LabVerdict{"l", EvalDispositionTag::Approve, "", std::nullopt, false, std::nullopt, {}, "", ""};
  auto zero = absent;
  zero.scalar = 0.0f;
  EXPECT_NE(encode_to_bytes(Cmd{absent}), encode_to_bytes(Cmd{zero}));
  expect_round_trip(Cmd{absent});
  expect_round_trip(Cmd{zero});
  expect_round_trip(protocol::TriggerConfig{protocol::trigger::Webhook{"/hook", std::nullopt, {}}});

  // AgentControl Stop carries no launch and encodes action index 1.
  EXPECT_EQ(encode_to_bytes(AgentControl{"a", AgentActionKind::Stop, std::nullopt}), (Bytes{1, 'a', 1, 0}));
  // Raw terminal bytes are never treated as text.
  expect_round_trip(PtyOutput{"a", "h", 24, 80, {0xFF, 0x00, 0xC3, 0x28}});
  expect_round_trip(protocol::AgentDeliveryError{"p", "f", "r", -123456789012});
  expect_round_trip(protocol::CursorMarquee{std::nullopt});
  EXPECT_EQ(encode_to_bytes(protocol::CursorMarquee{std::nullopt}), (Bytes{0}));
  EXPECT_EQ(encode_to_bytes(protocol::SleepingAvatar{}), Bytes{});
  EXPECT_TRUE(decode_record<protocol::SleepingAvatar>(Bytes{}).ok());
}

TEST(Records, NodeKindSixteenDecodesAndSeventeenFails) {
  TemplateInfo t;
  t.kind = ProtocolNodeKind::FloorItem;
  expect_round_trip(t);
  Bytes kind17 = encode_to_bytes(protocol::NodeKindTag{});
  kind17[0] = 17;
  auto r = decode_record<protocol::NodeKindTag>(kind17);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "invalid value: integer `17`, expected variant index 0 <= i < 17");
}

TEST(Records, CatalogueNodeKindSwapsScriptAndEndpoint) {
  for (uint8_t i = 0; i < 16; ++i) {
    auto p = protocol::protocol_node_kind_from_catalogue(i);
    ASSERT_TRUE(p.has_value());
    uint8_t expected = i == 9 ? 10 : i == 10 ? 9 : i;
    EXPECT_EQ(static_cast<uint8_t>(*p), expected);
  }
  EXPECT_FALSE(protocol::protocol_node_kind_from_catalogue(16).has_value());
}

TEST(Records, EnumerationBoundsNameTheirVariantCount) {
  struct Case {
    Bytes bytes;
    std::string expect;
  };
  auto fails = [](auto tag, const Bytes& b) {
    using T = typename decltype(tag)::type;
    auto r = decode_record<T>(b);
    return r.ok() ? std::string("ok") : r.error().message();
  };
  EXPECT_EQ(fails(std::type_identity<protocol::TriggerConfig>{}, {3}),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
  EXPECT_EQ(fails(std::type_identity<protocol::PipeDirTag>{}, {4}),
            "invalid value: integer `4`, expected variant index 0 <= i < 4");
  EXPECT_EQ(fails(std::type_identity<protocol::HttpMethod>{}, {6}),
            "invalid value: integer `6`, expected variant index 0 <= i < 6");
  EXPECT_EQ(fails(std::type_identity<protocol::AgentStatus>{}, {5}),
            "invalid value: integer `5`, expected variant index 0 <= i < 5");
  EXPECT_EQ(fails(std::type_identity<PulseKind>{}, {3}),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
  EXPECT_EQ(fails(std::type_identity<AgentActionKind>{}, {2}),
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
}

}  // namespace
}  // namespace vumo::net
