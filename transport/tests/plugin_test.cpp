#include "vumo/transport/plugin.hpp"

#include <gtest/gtest.h>

namespace vumo::transport {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCmd = "net::CmdChannel";
constexpr const char* kEvent = "net::EventChannel";

ChannelSettings protocol_settings() { return {ChannelMode::ordered_reliable({0ms, 1.5f}), 0ns, 1.0f}; }

// One program (engine or desktop client) with the transport and the two
// protocol channels, on a clock moved by hand.
struct Program {
  explicit Program(LinkSide side) : side(side) {
    app.set_time_source([this] { return now; });
    EXPECT_TRUE(register_channel(app, kCmd, protocol_settings(), ChannelDirection::ClientToServer).ok());
    EXPECT_TRUE(register_channel(app, kEvent, protocol_settings(), ChannelDirection::ServerToClient).ok());
    app.add_plugin(TransportPlugin{});
  }
  ecs::Entity connect(std::shared_ptr<PacketLink> io) {
    return app.world().spawn(LinkEnd{side}, LinkIo{std::move(io)}, Transport{}, Linked{});
  }
  Transport& transport(ecs::Entity e) { return *app.world().get_mut<Transport>(e); }
  ChannelId id(const char* name) {
    return *app.world().get_resource<ChannelRegistry>()->id_of(ChannelKind::of_name(name));
  }
  void frame() {
    now += 16ms;
    app.update();
  }

  LinkSide side;
  ecs::App app;
  ecs::Clock::time_point now{};
};

TEST(TransportPlugin, CarriesMessagesBetweenTwoProgramsOverALink) {
  Program engine(LinkSide::Server), client(LinkSide::Client);
  auto [a, b] = MemoryLink::pair(32ms);
  ecs::Entity on_engine = engine.connect(a);
  engine.app.init_resource<size_t>();
  engine.app.add_systems(
      ecs::Update, ecs::make_system("count_packets", [](ecs::EventReader<PacketReceived> r, ecs::ResMut<size_t> n) {
        *n += r.read().size();
      }));
  ecs::Entity on_client = client.connect(b);
  // Channels follow the side: the client sends commands, the engine events.
  EXPECT_NE(client.transport(on_client).sender_entry(ChannelKind::of_name(kCmd)), nullptr);
  EXPECT_EQ(client.transport(on_client).sender_entry(ChannelKind::of_name(kEvent)), nullptr);
  EXPECT_TRUE(engine.app.world().has<Link>(on_engine));

  ASSERT_TRUE(
      client.transport(on_client).queue_message(ChannelKind::of_name(kCmd), SharedBytes::from_string("place")).ok());
  ASSERT_TRUE(
      engine.transport(on_engine).queue_message(ChannelKind::of_name(kEvent), SharedBytes::from_string("placed")).ok());
  std::vector<std::string> engine_got, client_got;
  for (int i = 0; i < 4; ++i) {
    client.frame();
    engine.frame();
    while (auto m = engine.transport(on_engine).read_message(engine.id(kCmd)))
      engine_got.emplace_back(m->bytes.span().begin(), m->bytes.span().end());
    while (auto m = client.transport(on_client).read_message(client.id(kEvent)))
      client_got.emplace_back(m->bytes.span().begin(), m->bytes.span().end());
  }
  EXPECT_EQ(engine_got, (std::vector<std::string>{"place"}));
  EXPECT_EQ(client_got, (std::vector<std::string>{"placed"}));
  EXPECT_GE(*engine.app.world().get_resource<size_t>(), 2u);  // the command and an acknowledgement
  // The acknowledgement came back to the client.
  EXPECT_EQ(client.transport(on_client).packets_awaiting_ack(), 0u);
}

TEST(TransportPlugin, ReceivesAfterTheLinkLayerAndSendsBeforeIt) {
  Program p(LinkSide::Client);
  p.frame();  // plugins finish before the first frame
  ASSERT_TRUE(p.app.validate().ok());
  auto pre = p.app.schedule(ecs::PreUpdate).order();
  auto post = p.app.schedule(ecs::PostUpdate).order();
  auto pos = [](const std::vector<std::string>& v, const char* name) {
    return std::find(v.begin(), v.end(), name) - v.begin();
  };
  EXPECT_LT(pos(pre, "link_receive"), pos(pre, "buffer_receive"));
  EXPECT_LT(pos(post, "buffer_send"), pos(post, "link_send"));
}

TEST(TransportPlugin, AClosedLinkResetsItsTransport) {
  Program client(LinkSide::Client);
  auto [a, b] = MemoryLink::pair();
  ecs::Entity e = client.connect(b);
  ChannelKind cmd = ChannelKind::of_name(kCmd);
  ASSERT_TRUE(client.transport(e).send_to_channel(cmd, SharedBytes::from_string("x")).ok());
  client.frame();
  ASSERT_TRUE(client.transport(e).queue_message(cmd, SharedBytes::from_string("late")).ok());
  b->close();
  client.frame();
  EXPECT_TRUE(client.app.world().has<Disconnected>(e));
  EXPECT_FALSE(client.app.world().has<Linked>(e));
  EXPECT_EQ(client.transport(e).send_queue_size(), 0u);
  EXPECT_EQ(*client.transport(e).send_to_channel(cmd, SharedBytes::from_string("y")), MessageId(0));
  EXPECT_EQ(client.transport(e).packet_builder().header().next_packet_id(), 0);
}

TEST(TransportPlugin, AHostClientGetsItsMessagesWithoutPackets) {
  Program engine(LinkSide::Server);
  ecs::Entity host = engine.app.world().spawn(LinkEnd{LinkSide::Server}, Transport{}, Linked{}, HostClient{});
  ASSERT_TRUE(engine.transport(host).queue_message(ChannelKind::of_name(kEvent), SharedBytes::from_string("hi")).ok());
  engine.frame();
  const HostClient* hc = engine.app.world().get<HostClient>(host);
  ASSERT_EQ(hc->messages.size(), 1u);
  EXPECT_EQ(hc->messages[0].first, ChannelKind::of_name(kEvent));
  EXPECT_TRUE(engine.app.world().get<Link>(host)->to_send.empty());
}

TEST(TransportPlugin, AddsARegistryWhenNoneWasRegistered) {
  std::vector<std::string> warnings;
  std::vector<std::string> tags;
  base::Log log(
      [&](const base::LogRecord& r) {
        if (r.level == base::LogLevel::Warn) {
          warnings.emplace_back(r.text);
          tags.emplace_back(r.tag);
        }
      },
      base::LogLevel::Warn);
  ecs::App app;
  app.add_plugin(TransportPlugin{log});
  app.update();
  EXPECT_EQ(tags, (std::vector<std::string>{"transport"}));
  EXPECT_TRUE(app.world().has_resource<ChannelRegistry>());
  EXPECT_EQ(warnings, (std::vector<std::string>{"TransportPlugin: ChannelRegistry not found, adding it"}));
}

}  // namespace
}  // namespace vumo::transport
