#include "vumo/engine/links/link_server.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <type_traits>

#include <fmt/format.h>

#include "vumo/core/data_dir.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/links/avatars.hpp"
#include "vumo/engine/links/link_release.hpp"
#include "vumo/engine/links/presence.hpp"
#include "vumo/netlink/net_packet_link.hpp"
#include "vumo/net/protocol.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/replication/component_access.hpp"
#include "vumo/replication/messages.hpp"
#include "vumo/transport/plugin.hpp"
#include "vumo/base/clock.hpp"

namespace vumo::engine::links {

namespace pc = protocol;
using board::board_log;

namespace {

struct ExitWatch {
  ecs::EventCursor<ecs::AppExit> cursor;
};

// Board entities carry the engine's own marker; replication reads its own.
void replicate_marked(ecs::World& w, ecs::Entity e) {
  if (!w.has<replication::Replicate>(e)) w.insert(e, replication::Replicate{});
}

// The link entity of a peer, or null.
ecs::Entity link_of_peer(ecs::World& w, const PeerId& peer) {
  for (auto [e, s] : w.view<const ServerLink>())
    if (s.peer == peer) return e;
  return ecs::Entity::null();
}

void forget_client_link(ecs::World& w, const PeerId& peer) {
  if (auto* links = w.get_resource<ClientLinks>()) {
    std::erase_if(links->links, [&](const ClientLink& l) { return l.peer == peer; });
  }
}

// A link went down: releases what it held, then forgets its ClientLink.
void on_link_down(ecs::World& w, ecs::Entity e) {
  const ServerLink* s = w.get<ServerLink>(e);
  if (!s) return;
  const PeerId peer = s->peer;
  const std::string reason = s->net ? s->net->close_reason() : std::string("gone");
  w.remove<ClientConnected>(e);  // the release observers still see the peer
  forget_client_link(w, peer);
  board_log(w, LogLevel::kInfo, fmt::format("[engine] client {} disconnected: {}", peer.text(), reason));
}

// A link entity despawned by other means (the reaper, shutdown) also takes
// its ClientLink along, and its network end is closed.
void on_server_link_removed(ecs::World& w, ecs::Entity e) {
  const ServerLink* s = w.get<ServerLink>(e);
  if (!s) return;
  if (s->net) s->net->close("link removed by the engine");
  forget_client_link(w, s->peer);
}

// The engine is stopping (an AppExit went out this frame): rows that moved
// since the last flush would otherwise be lost.
void flush_presence_on_exit(ecs::World& w) {
  auto& state = w.init_resource<ExitWatch>();
  const auto* events = w.get_resource<ecs::Events<ecs::AppExit>>();
  if (!events || state.cursor.read(*events).empty()) return;
  if (const size_t n = flush_all_presence(w))
    board_log(w, LogLevel::kInfo, fmt::format("[engine] presence: {} moved row(s) persisted at shutdown", n));
}

template <class M>
void take_into_received(replication::MessageInbox& inbox, ClientLink& link) {
  for (auto& m : inbox.take<M>()) link.received.emplace_back(std::move(m));
}

// The newest view a client sent becomes its link's interest; one that is
// not a finite area is not one the engine can look into, and is passed over.
void take_camera_view(ecs::World& w, ecs::Entity link, replication::MessageInbox& in) {
  auto views = in.take<net::CameraView>();
  if (views.empty()) return;
  const net::CameraView& v = views.back();
  const float edges[] = {v.min_x, v.min_y, v.max_x, v.max_y};
  if (!std::all_of(std::begin(edges), std::end(edges), [](float f) { return std::isfinite(f); })) return;
  const replication::LinkView view{std::min(v.min_x, v.max_x), std::min(v.min_y, v.max_y), std::max(v.min_x, v.max_x),
                                   std::max(v.min_y, v.max_y)};
  if (const auto* held = w.get<replication::LinkView>(link); held && *held == view) return;
  w.insert(link, view);
}

}  // namespace

replication::InboundPolicy cursor_only_policy() {
  replication::InboundPolicy p;
  p.max_entities_per_link = 1;
  p.allowed = {typeid(pc::CursorPos), typeid(pc::CursorMeta), typeid(pc::CursorDrag), typeid(pc::CursorMarquee)};
  p.max_updates_per_second = kMaxCursorUpdatesPerSecond;
  p.validate = [](std::type_index type, const std::any& value) {
    if (type != typeid(pc::CursorMeta)) return true;
    const auto* meta = std::any_cast<pc::CursorMeta>(&value);
    return meta && meta->label.size() <= kMaxCursorLabelBytes;
  };
  return p;
}

void LinkServerPlugin::build(ecs::App& app) {
  const base::Log log = app.world().init_resource<EngineLog>().as_log("engine");
  app.add_plugin(transport::TransportPlugin{log});
  app.add_plugin(replication::ReplicationPlugin{log});
  app.insert_resource(LinkKeySource{key_, run_key_});
  app.insert_resource(cursor_only_policy());
  app.on_add<board::ReplicateToAll>("replicate_board_entity", replicate_marked);
  app.on_add<transport::Disconnected>("link_down", on_link_down);
  app.on_remove<ServerLink>("forget_server_link", on_server_link_removed);
  add_release_observers(app);
  app.add_systems(ecs::PreUpdate, ecs::make_system("accept_links", accept_links).before(transport::kLinkReceiveSet));
  app.add_systems(
      ecs::PreUpdate,
      ecs::make_system("pump_links_in", pump_links_in).after("receive_messages").after("despawn_session_bound"));
  app.add_systems(ecs::PostUpdate, ecs::make_system("pump_links_out", pump_links_out).before("send_replication"));
  app.add_systems(ecs::Update, ecs::make_system("replicate_cursors", replicate_cursors));
  app.add_systems(ecs::Last, ecs::make_system("flush_presence_on_exit", flush_presence_on_exit));
  app.init_resource<PresenceRoster>();
}

void LinkServerPlugin::finish(ecs::App& app) {
  if (auto r = finish_link_protocol(app.world()); !r) {
    board_log(app.world(), LogLevel::kError, "[engine] client links: " + r.error());
  }
}

base::Result<void> open_link_server(ecs::World& w, const std::string& bind, const net::Key32& key,
                                    const std::optional<net::Key32>& run_key) {
  const auto* protocol = w.get_resource<netlink::ProtocolRegistry>();
  if (!protocol) return base::Err("no protocol registry");
  netlink::LinkServerOptions o;
  o.protocol_id = net::kProtocolId;
  o.key = key;
  o.run_key = run_key;
  o.fingerprint = protocol->fingerprint();
  o.keep_alive = net::kLinkKeepAlive;
  o.client_timeout = net::kLinkClientTimeout;
  o.disconnect_packets = net::kLinkDisconnectPackets;
  o.log = w.init_resource<EngineLog>().as_log("engine");
  o.now_ms = base::unix_now_ms;
  auto server = netlink::LinkServer::start(bind, std::move(o));
  if (!server) return std::move(server).take_error();
  LinkServerRes res;
  res.address = (*server)->local_address();
  res.server = std::shared_ptr<netlink::LinkServer>(std::move(*server));
  res.entity = w.spawn();
  const std::string line =
      fmt::format("[engine] WebSocket server listening on ws://{} (entity {})", res.address, res.entity);
  w.insert_resource(std::move(res));
  w.init_resource<ClientLinks>();
  board_log(w, LogLevel::kInfo, line);
  return base::Ok();
}

void server_startup(ecs::World& w) {
  std::optional<std::string> configured;
  if (auto dir = core::resolve_data_dir()) {
    if (auto cfg = core::load_config(*dir)) configured = cfg->engine_bind;
  }
  const std::string bind = net::engine_bind_addr(configured).to_string();
  const auto* source = w.get_resource<LinkKeySource>();
  std::optional<net::Key32> key = source && source->key ? source->key(w) : std::nullopt;
  if (!key) {
    // Only an engine built without its key resolution (a benchmark, a test)
    // gets here: it runs without clients.
    board_log(w, LogLevel::kError, "[engine] WebSocket server not started: no netcode key");
    return;
  }
  std::optional<net::Key32> run_key = source->run_key ? source->run_key(w) : std::nullopt;
  if (auto r = open_link_server(w, bind, *key, run_key); !r) {
    // Without a listener no client can ever reach the board: stop.
    board_log(w, LogLevel::kError, "[engine] WebSocket server failed to start: " + r.error());
    w.send_event(ecs::AppExit{1});
  }
}

ecs::Entity attach_link(ecs::World& w, std::shared_ptr<netlink::NetLink> net) {
  const PeerId peer{net->client_id()};
  auto io = std::make_shared<netlink::NetPacketLink>(net);
  ClientLink link(peer);
  const auto& data = net->user_data();
  link.user_data = std::vector<uint8_t>(data.begin(), data.end());
  link.remote_address = net->remote_address();
  // The address text carries a port; the binding rules want the host alone.
  if (auto colon = link.remote_address.rfind(':'); colon != std::string::npos) {
    std::string host = link.remote_address.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    link.remote_address = host;
  }
  w.init_resource<ClientLinks>().links.push_back(std::move(link));
  ecs::Entity e =
      w.spawn(transport::LinkEnd{transport::LinkSide::Server}, transport::LinkIo{io}, transport::Transport{},
              transport::Linked{}, replication::PeerId{peer.client_id}, replication::ReplicationSender{},
              replication::ReplicationReceiver{}, LinkInputs{}, EarlyCmds{});
  w.insert(e, ServerLink{std::move(net), peer});
  w.insert(e, ClientConnected{});
  board_log(w, LogLevel::kInfo,
            fmt::format("[engine] link {} ({}): attached replication sender, replication receiver and the Cmd and "
                        "AgentStatusReport receivers",
                        e, peer.text()));
  return e;
}

void accept_links(ecs::World& w) {
  auto* res = w.get_resource<LinkServerRes>();
  if (!res || !res->server) return;
  for (auto& ev : res->server->take_events()) {
    // A Disconnected event needs nothing here: the link layer sees the closed
    // link and marks its entity.
    if (ev.kind != netlink::LinkEvent::Connected || !ev.link) continue;
    attach_link(w, ev.link);
  }
}

void pump_links_in(ecs::World& w) {
  auto* links = w.get_resource<ClientLinks>();
  std::vector<ecs::Entity> closed;
  for (auto [e, s] : w.view<const ServerLink>()) {
    if (w.has<transport::Disconnected>(e)) {
      closed.push_back(e);
      continue;
    }
    if (!links) continue;
    ClientLink* link = links->find(s.peer);
    auto inbox = w.get_mut<replication::MessageInbox>(e);
    if (!link || !inbox) continue;
    auto& in = inbox.bypass_change_detection();
    auto early = w.get_mut<EarlyCmds>(e);
    if (link->disconnect_requested) {
      // The binding refused the link: it is closed, and nothing it sent is judged.
      (void)in.take<net::Cmd>();
      if (early) early.bypass_change_detection().cmds.clear();
    } else if (early) {
      auto& held = early.bypass_change_detection();
      for (auto& cmd : in.take<net::Cmd>()) held.cmds.push_back(std::move(cmd));
      // However many came first, they wait together and keep their order.
      if (link->principal_checked) {
        for (auto& cmd : held.cmds) link->inbox.push_back(std::move(cmd));
        w.remove<EarlyCmds>(e);
      }
    } else {
      for (auto& cmd : in.take<net::Cmd>()) link->inbox.push_back(std::move(cmd));
    }
    take_into_received<net::AgentStatusReport>(in, *link);
    take_into_received<net::InjectionAck>(in, *link);
    take_into_received<net::PtyOutput>(in, *link);
    take_into_received<net::ShotFired>(in, *link);
    take_camera_view(w, e, in);
    auto inputs = in.take<net::AvatarInputMessage>();
    if (inputs.empty()) continue;
    auto li = w.get_mut<LinkInputs>(e);
    if (!li) continue;
    for (const auto& m : inputs) {
      if (m.inputs.empty() || !m.inputs.back()) continue;
      // Unreliable and unordered: an older message must not undo a newer one.
      if (li.read().any && m.end_tick < li.read().end_tick) continue;
      li.get() = LinkInputs{*m.inputs.back(), m.end_tick, true};
    }
  }
  for (ecs::Entity e : closed) w.despawn(e);
}

void pump_links_out(ecs::World& w) {
  auto* links = w.get_resource<ClientLinks>();
  if (!links) return;
  for (auto& link : links->links) {
    ecs::Entity e = link_of_peer(w, link.peer);
    if (e.is_null()) continue;  // not a network link (an in-process stand-in)
    if (link.disconnect_requested) {
      if (const ServerLink* s = w.get<ServerLink>(e); s && s->net) s->net->close("closed by the engine");
      link.outbox.clear();
      link.messages.clear();
      continue;
    }
    for (auto& text : link.outbox) {
      if (auto r = replication::send_message(w, e, net::kEventChannel, net::LogLine{std::move(text)}); !r)
        board_log(w, LogLevel::kError,
                  fmt::format("[engine] failed to send LogLine to {}: {}", link.peer.text(), r.error()));
    }
    link.outbox.clear();
    for (auto& message : link.messages) {
      auto r = std::visit(
          [&](auto& m) {
            using M = std::decay_t<decltype(m)>;
            const std::string_view channel =
                std::is_same_v<M, net::PtyOutput> ? net::kPtyDownChannel : net::kEventChannel;
            return replication::send_message(w, e, channel, m);
          },
          message);
      if (!r)
        board_log(w, LogLevel::kError,
                  fmt::format("[engine] failed to send a message to {}: {}", link.peer.text(), r.error()));
    }
    link.messages.clear();
  }
}

}  // namespace vumo::engine::links
