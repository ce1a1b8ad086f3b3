#pragma once
// Two programs (a server and a client) with the transport and replication
// on hand-moved clocks, joined by an in-memory link that can lose packets,
// and a small protocol of test components and messages.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "vumo/replication/component_access.hpp"
#include "vumo/replication/messages.hpp"
#include "vumo/replication/replication.hpp"
#include "vumo/transport/plugin.hpp"

namespace vumo::replication::testing {

using namespace std::chrono_literals;

struct Position {
  float x = 0, y = 0;
  bool operator==(const Position&) const = default;
};
struct Label {
  std::string text;
  bool operator==(const Label&) const = default;
};
struct Ping {
  uint32_t n = 0;
};
struct Shout {
  std::string text;
};

inline constexpr const char* kUp = "test::Up";
inline constexpr const char* kDown = "test::Down";

template <class T>
void put(std::vector<uint8_t>& out, const T& v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  out.insert(out.end(), p, p + sizeof v);
}

// `refuse`: positions the decoder fails on, as a peer's malformed bytes would.
inline netlink::ProtocolRegistry test_protocol(std::function<bool(const Position&)> refuse = nullptr) {
  netlink::ProtocolRegistry reg;
  auto pos_enc = [](const std::any& a, std::vector<uint8_t>& out) -> base::Result<void> {
    auto& p = std::any_cast<const Position&>(a);
    put(out, p.x);
    put(out, p.y);
    return base::Ok();
  };
  auto pos_dec = [refuse](std::span<const uint8_t> b) -> base::Result<std::any> {
    if (b.size() < 8) return base::Err("short position");
    Position p;
    std::memcpy(&p.x, b.data(), 4);
    std::memcpy(&p.y, b.data() + 4, 4);
    if (refuse && refuse(p)) return base::Err("refused position");
    return std::any(p);
  };
  auto text_enc = [](auto get) {
    return [get](const std::any& a, std::vector<uint8_t>& out) -> base::Result<void> {
      const std::string& s = get(a);
      out.insert(out.end(), s.begin(), s.end());
      return base::Ok();
    };
  };
  EXPECT_TRUE(reg.add_component(typeid(Position), "test::Position", pos_enc, pos_dec).ok());
  EXPECT_TRUE(reg.add_component(typeid(Label), "test::Label", text_enc([](const std::any& a) -> const std::string& {
                                  return std::any_cast<const Label&>(a).text;
                                }),
                                [](std::span<const uint8_t> b) -> base::Result<std::any> {
                                  return std::any(Label{std::string(b.begin(), b.end())});
                                })
                  .ok());
  EXPECT_TRUE(reg.set_predicted(typeid(Position)).ok());
  EXPECT_TRUE(reg.set_interpolated(typeid(Position),
                                   [](const std::any& a, const std::any& b, float t) {
                                     auto& p = std::any_cast<const Position&>(a);
                                     auto& q = std::any_cast<const Position&>(b);
                                     return std::any(Position{p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t});
                                   })
                  .ok());
  EXPECT_TRUE(reg.add_message(
                     typeid(Ping), "test::Ping", netlink::MessageDirection::ClientToServer,
                     [](const std::any& a, std::vector<uint8_t>& out) -> base::Result<void> {
                       put(out, std::any_cast<const Ping&>(a).n);
                       return base::Ok();
                     },
                     [](std::span<const uint8_t> b) -> base::Result<std::any> {
                       if (b.size() < 4) return base::Err("short ping");
                       Ping p;
                       std::memcpy(&p.n, b.data(), 4);
                       return std::any(p);
                     })
                  .ok());
  EXPECT_TRUE(reg.add_message(typeid(Shout), "test::Shout", netlink::MessageDirection::ServerToClient,
                              text_enc([](const std::any& a) -> const std::string& {
                                return std::any_cast<const Shout&>(a).text;
                              }),
                              [](std::span<const uint8_t> b) -> base::Result<std::any> {
                                return std::any(Shout{std::string(b.begin(), b.end())});
                              })
                  .ok());
  EXPECT_TRUE(reg.add_channel(kUp, {netlink::ChannelMode::ordered_reliable(), 0ns, 1.0f}).ok());
  EXPECT_TRUE(reg.add_channel_direction(kUp, netlink::ChannelSender::Client).ok());
  EXPECT_TRUE(reg.add_channel(kDown, {netlink::ChannelMode::ordered_reliable(), 0ns, 1.0f}).ok());
  EXPECT_TRUE(reg.add_channel_direction(kDown, netlink::ChannelSender::Server).ok());
  return reg;
}

// An in-memory end that loses what it sends while `lose` is set.
class LossyLink final : public transport::PacketLink {
 public:
  explicit LossyLink(std::shared_ptr<transport::MemoryLink> inner) : inner_(std::move(inner)) {}
  std::vector<transport::SharedBytes> take_received() override { return inner_->take_received(); }
  void send(std::vector<uint8_t> packet) override {
    if (lose) {
      ++lost;
      return;
    }
    inner_->send(std::move(packet));
  }
  transport::Duration rtt() const override { return inner_->rtt(); }
  bool connected() const override { return inner_->connected(); }
  void close() { inner_->close(); }
  bool lose = false;
  int lost = 0;

 private:
  std::shared_ptr<transport::MemoryLink> inner_;
};

struct Program {
  explicit Program(transport::LinkSide side) : side(side) {
    app.set_time_source([this] { return now; });
    auto& protocol = app.world().insert_resource(test_protocol());
    auto& channels = app.world().init_resource<transport::ChannelRegistry>();
    EXPECT_TRUE(add_protocol_channels(protocol, channels).ok());
    app.add_plugin(transport::TransportPlugin{});
    app.add_plugin(ReplicationPlugin{log()});
    app.world().get_resource<ComponentTable>()->add_all<std::tuple<Position, Label>>();
  }
  base::Log log() {
    return base::Log([this](const base::LogRecord& r) { lines.push_back(base::log_line(r)); });
  }
  ecs::Entity connect(std::shared_ptr<transport::PacketLink> io, uint64_t peer) {
    ecs::Entity e =
        app.world().spawn(transport::LinkEnd{side}, transport::LinkIo{std::move(io)}, transport::Transport{},
                          transport::Linked{}, PeerId{peer}, ReplicationSender{}, ReplicationReceiver{});
    return e;
  }
  void frame(std::chrono::milliseconds step = 16ms) {
    now += step;
    app.update();
  }
  ecs::World& world() { return app.world(); }
  // The one local entity received from the peer as `remote`.
  ecs::Entity local_of(ecs::Entity remote) {
    for (auto [e, r] : world().view<const Replicated>())
      if (r.remote == remote.to_bits()) return e;
    return ecs::Entity::null();
  }
  bool has_log(std::string_view part) const {
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  transport::LinkSide side;
  ecs::App app;
  ecs::Clock::time_point now{};
  std::vector<std::string> lines;
};

// A server and one client over a lossy in-memory pair.
struct Pair {
  Pair() {
    auto [a, b] = transport::MemoryLink::pair(20ms);
    server_io = std::make_shared<LossyLink>(a);
    client_io = std::make_shared<LossyLink>(b);
    on_server = server.connect(server_io, 7);
    on_client = client.connect(client_io, 7);
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      server.frame();
      client.frame();
    }
  }
  Program server{transport::LinkSide::Server};
  Program client{transport::LinkSide::Client};
  std::shared_ptr<LossyLink> server_io, client_io;
  ecs::Entity on_server, on_client;
};

}  // namespace vumo::replication::testing
