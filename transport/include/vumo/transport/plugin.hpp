#pragma once
// TransportPlugin: runs every link's Transport inside an ECS app. In
// PreUpdate (set "Receive", after the link layer's "LinkReceive") the
// receive pass turns each linked entity's received packets into channel
// messages and acknowledgements; in PostUpdate (set "Send", before the link
// layer's "LinkSend") the send pass turns queued messages into packets on the
// entity's Link. A link entity marked Disconnected has its Transport reset.
//
// A link entity carries: LinkEnd (which side it serves), Transport, Link,
// and Linked while the link is up; a host client (the server's own client in
// the same process) carries HostClient instead of exchanging packets.
//
// The link layer here (LinkPlugin) moves packets between a PacketLink held in
// LinkIo and the Link queues; a WebSocket link only has to implement
// PacketLink.
//
// The plugin writes its own warnings to the log it is given; each Transport
// logs through the log it was built with.

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/transport/channel_registry.hpp"
#include "vumo/transport/link.hpp"
#include "vumo/transport/transport.hpp"

namespace vumo::transport {

// Names of the transport's and the link layer's system sets.
struct TransportPass {
  static constexpr const char* Receive = "Receive";
  static constexpr const char* Send = "Send";
};
inline constexpr const char* kLinkReceiveSet = "LinkReceive";
inline constexpr const char* kLinkSendSet = "LinkSend";

// The link's packet queues and statistics.
struct Link {
  std::vector<SharedBytes> received;          // filled by the link layer, emptied by the receive pass
  std::vector<std::vector<uint8_t>> to_send;  // filled by the send pass, emptied by the link layer
  Duration rtt{0};
};

// Which end of a connection the entity is.
struct LinkEnd {
  LinkSide side = LinkSide::Client;
};

struct Linked {};
struct Disconnected {};

// The server's in-process client: its messages skip packets entirely.
struct HostClient {
  std::vector<std::pair<ChannelKind, SharedBytes>> messages;
};

// The packet link behind an entity's Link.
struct LinkIo {
  std::shared_ptr<PacketLink> io;
};

// The local timeline's current tick, written into packet headers.
struct LocalTimeline {
  Tick tick = 0;
};

// One per received packet whose header could be read.
struct PacketReceived {
  ecs::Entity link;
  Tick tick = 0;
};

// Moves packets between each LinkIo and its Link; marks a closed link
// Disconnected.
class LinkPlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "vumo::transport::LinkPlugin"; }
};

class TransportPlugin : public ecs::Plugin {
 public:
  TransportPlugin() = default;
  explicit TransportPlugin(const base::Log& log) : log_(transport_log(log)) {}
  void build(ecs::App& app) override;
  void finish(ecs::App& app) override;
  std::string name() const override { return "vumo::transport::TransportPlugin"; }

 private:
  base::Log log_ = default_log();
};

// Makes sure the app has a ChannelRegistry and registers a channel in it.
base::Result<std::pair<ChannelKind, ChannelId>> register_channel(ecs::App& app, std::string_view full_name,
                                                                 ChannelSettings settings, ChannelDirection direction);

// The two systems, for apps that schedule them by hand.
void buffer_receive(ecs::World& world);
void buffer_send(ecs::World& world);

}  // namespace vumo::transport
