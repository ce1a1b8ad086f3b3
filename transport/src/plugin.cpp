// The ECS side of the transport. The core (transport.cpp and below) knows
// nothing of the ECS; this file only moves data between components and it.

#include "vumo/transport/plugin.hpp"

#include "vumo/ecs/time.hpp"

namespace vumo::transport {
namespace {

FrameTime frame_time(ecs::World& world) {
  const ecs::Time* t = world.get_resource<ecs::Time>();
  if (!t) return {};
  return {t->elapsed, t->delta};
}

void link_receive(ecs::World& world) {
  std::vector<ecs::Entity> closed;
  for (auto [e, io, link] : world.view<const LinkIo, Link>().without<Disconnected>()) {
    if (!io.io) continue;
    for (auto& p : io.io->take_received()) link->received.push_back(std::move(p));
    link->rtt = io.io->rtt();
    if (!io.io->connected()) closed.push_back(e);
  }
  for (ecs::Entity e : closed) {
    world.remove<Linked>(e);
    world.insert(e, Disconnected{});
  }
}

void link_send(ecs::World& world) {
  for (auto [e, io, link] : world.view<const LinkIo, Link>().with<Linked>()) {
    if (!io.io) continue;
    for (auto& p : link->to_send) io.io->send(std::move(p));
    link->to_send.clear();
  }
}

void add_channels_on_insert(ecs::World& world, ecs::Entity e) {
  if (!world.has<Link>(e)) world.insert(e, Link{});
  const ChannelRegistry* registry = world.get_resource<ChannelRegistry>();
  auto transport = world.get_mut<Transport>(e);
  if (!registry || !transport) return;
  const LinkEnd* end = world.get<LinkEnd>(e);
  LinkSide side = end ? end->side : LinkSide::Client;
  if (auto r = transport->add_channels(*registry, side); !r) transport->log().error("{}", r.error());
}

void handle_disconnection(ecs::World& world, ecs::Entity e) {
  const ChannelRegistry* registry = world.get_resource<ChannelRegistry>();
  auto transport = world.get_mut<Transport>(e);
  if (!registry || !transport) return;
  transport->reset(*registry);
}

}  // namespace

void buffer_receive(ecs::World& world) {
  FrameTime time = frame_time(world);
  std::vector<PacketReceived> events;
  for (auto [e, link, transport] : world.view<Link, Transport>().with<Linked>().without<HostClient>()) {
    std::vector<SharedBytes> packets = std::move(link->received);
    link->received.clear();
    ecs::Entity entity = e;
    transport->receive_pass(time, link.read().rtt, std::move(packets), [&](Tick tick) {
      events.push_back({entity, tick});
    });
  }
  for (auto& ev : events) world.send_event(ev);
}

void buffer_send(ecs::World& world) {
  FrameTime time = frame_time(world);
  const ChannelRegistry* registry = world.get_resource<ChannelRegistry>();
  if (!registry) return;
  const LocalTimeline* timeline = world.get_resource<LocalTimeline>();
  Tick tick = timeline ? timeline->tick : 0;
  for (auto [e, link, transport] : world.view<Link, Transport>().with<Linked>()) {
    if (world.has<HostClient>(e)) {
      auto host = world.get_mut<HostClient>(e);
      for (auto& m : transport->drain_send_queue()) host->messages.emplace_back(m.kind, std::move(m.bytes));
      continue;
    }
    for (auto& p : transport->send_pass(time, tick, *registry)) link->to_send.push_back(std::move(p));
  }
}

void LinkPlugin::build(ecs::App& app) {
  app.add_systems(ecs::PreUpdate, ecs::make_system("link_receive", link_receive).in_set(kLinkReceiveSet));
  app.add_systems(ecs::PostUpdate, ecs::make_system("link_send", link_send).in_set(kLinkSendSet));
}

void TransportPlugin::build(ecs::App& app) {
  if (!app.has_plugin("vumo::transport::LinkPlugin")) app.add_plugin(LinkPlugin{});
  app.add_event<PacketReceived>();
  app.on_add<Transport>("add_channels", add_channels_on_insert);
  app.on_add<Disconnected>("handle_disconnection", handle_disconnection);
}

void TransportPlugin::finish(ecs::App& app) {
  if (!app.world().has_resource<ChannelRegistry>()) {
    log_.warn("TransportPlugin: ChannelRegistry not found, adding it");
    app.insert_resource(ChannelRegistry{});
  }
  app.configure_set(ecs::PreUpdate, TransportPass::Receive).after(kLinkReceiveSet);
  app.configure_set(ecs::PostUpdate, TransportPass::Send).before(kLinkSendSet);
  app.add_systems(ecs::PreUpdate, ecs::make_system("buffer_receive", buffer_receive).in_set(TransportPass::Receive));
  app.add_systems(ecs::PostUpdate, ecs::make_system("buffer_send", buffer_send).in_set(TransportPass::Send));
}

base::Result<std::pair<ChannelKind, ChannelId>> register_channel(ecs::App& app, std::string_view full_name,
                                                                 ChannelSettings settings, ChannelDirection direction) {
  ChannelRegistry& registry = app.world().init_resource<ChannelRegistry>();
  return registry.add_channel(full_name, settings, direction);
}

}  // namespace vumo::transport
