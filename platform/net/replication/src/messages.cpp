#include "vumo/replication/messages.hpp"

#include "replication_internal.hpp"
#include "vumo/netlink/kind_prefix.hpp"

namespace vumo::replication {

using ecs::Entity;
using ecs::World;

namespace {

bool side_sends(transport::LinkSide side, netlink::MessageDirection d) {
  if (d == netlink::MessageDirection::Bidirectional) return true;
  return side == transport::LinkSide::Client ? d == netlink::MessageDirection::ClientToServer
                                             : d == netlink::MessageDirection::ServerToClient;
}

transport::LinkSide side_of(const World& world, Entity link) {
  const auto* end = world.get<transport::LinkEnd>(link);
  return end ? end->side : transport::LinkSide::Client;
}

transport::LinkSide other(transport::LinkSide s) {
  return s == transport::LinkSide::Client ? transport::LinkSide::Server : transport::LinkSide::Client;
}

}  // namespace

base::Result<void> add_protocol_channels(const netlink::ProtocolRegistry& protocol,
                                         transport::ChannelRegistry& channels) {
  for (const auto& c : protocol.channels()) {
    const bool client =
        std::find(c.senders.begin(), c.senders.end(), netlink::ChannelSender::Client) != c.senders.end();
    const bool server =
        std::find(c.senders.begin(), c.senders.end(), netlink::ChannelSender::Server) != c.senders.end();
    auto dir = client && server ? transport::ChannelDirection::Bidirectional
               : client         ? transport::ChannelDirection::ClientToServer
                                : transport::ChannelDirection::ServerToClient;
    if (!client && !server) return base::Err("channel {} has no sender", c.type_name);
    auto r = channels.add_channel(c.type_name, c.settings, dir);
    if (!r) return std::move(r).take_error();
  }
  return base::Ok();
}

base::Result<std::vector<uint8_t>> encode_message(const netlink::ProtocolRegistry& protocol, std::type_index type,
                                                  const std::any& value) {
  const netlink::MessageKind* kind = protocol.message(type);
  if (!kind) return base::Err("message type {} is not registered", type.name());
  std::vector<uint8_t> out;
  VUMO_TRY(netlink::write_kind_prefix(kind->number, out));
  VUMO_TRY(kind->encode(value, out));
  return out;
}

base::Result<void> send_message_any(World& world, Entity link, std::string_view channel, std::type_index type,
                                    const std::any& value) {
  const auto* protocol = world.get_resource<netlink::ProtocolRegistry>();
  if (!protocol) return base::Err("no protocol registry");
  const netlink::MessageKind* kind = protocol->message(type);
  if (!kind) return base::Err("message type {} is not registered", type.name());
  if (!side_sends(side_of(world, link), kind->direction))
    return base::Err("{} is not sent from this side", kind->type_name);
  auto t = world.get_mut<transport::Transport>(link);
  if (!t || !world.has<transport::Linked>(link)) return base::Err("link {} is not connected", link);
  auto bytes = encode_message(*protocol, type, value);
  if (!bytes) return std::move(bytes).take_error();
  auto r = t.bypass_change_detection().queue_message(transport::ChannelKind::of_name(channel),
                                                     transport::SharedBytes(std::move(*bytes)));
  if (!r) return base::Err("cannot queue {}: {}", kind->type_name, r.error().text());
  return base::Ok();
}

base::Result<void> send_message_to_all_any(World& world, std::string_view channel, std::type_index type,
                                           const std::any& value, std::optional<Entity> except) {
  std::vector<Entity> links;
  for (auto [link, t] : world.view<const transport::Transport>().with<transport::Linked>())
    if (!except || link != *except) links.push_back(link);
  base::Result<void> result = base::Ok();
  for (Entity link : links)
    if (auto r = send_message_any(world, link, channel, type, value); !r && result) result = std::move(r);
  return result;
}

void receive_messages(World& world) {
  const auto* protocol = world.get_resource<netlink::ProtocolRegistry>();
  const auto* channels = world.get_resource<transport::ChannelRegistry>();
  if (!protocol || !channels) return;
  const auto skip = channels->id_of(update_channel_kind());
  std::vector<Entity> links;
  for (auto [link, t] : world.view<const transport::Transport>().with<transport::Linked>()) links.push_back(link);
  for (Entity link : links) {
    if (!world.has<MessageInbox>(link)) world.insert(link, MessageInbox{});
    auto& inbox = world.get_mut<MessageInbox>(link).bypass_change_detection();
    inbox.messages.clear();
    auto& t = world.get_mut<transport::Transport>(link).bypass_change_detection();
    const transport::LinkSide peer_side = other(side_of(world, link));
    std::vector<transport::ChannelId> ids;
    for (const auto& [id, receiver] : t.receivers())
      if (!skip || id != *skip) ids.push_back(id);
    for (transport::ChannelId id : ids) {
      while (auto m = t.read_message(id)) {
        auto span = m->bytes.span();
        auto prefix = netlink::read_kind_prefix(span);
        const netlink::MessageKind* kind = prefix ? protocol->message_by_number(prefix->value) : nullptr;
        if (!kind || !side_sends(peer_side, kind->direction)) {
          ++inbox.dropped;
          continue;
        }
        auto value = kind->decode(span.subspan(prefix->length));
        if (!value) {
          ++inbox.dropped;
          continue;
        }
        inbox.messages[kind->type].push_back(std::move(*value));
      }
    }
  }
}

}  // namespace vumo::replication
