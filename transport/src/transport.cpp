#include "vumo/transport/transport.hpp"

namespace vumo::transport {

// ---- SendQueue ----

TransportResult<> SendQueue::push(QueuedMessage m) {
  std::lock_guard lock(mu_);
  if (closed_) return send_queue_disconnected();
  if (items_.size() >= capacity_) return send_queue_full();
  items_.push_back(std::move(m));
  return {};
}

std::deque<QueuedMessage> SendQueue::take_all() {
  std::lock_guard lock(mu_);
  return std::exchange(items_, {});
}

void SendQueue::put_back_front(std::deque<QueuedMessage> items) {
  std::lock_guard lock(mu_);
  for (auto it = items.rbegin(); it != items.rend(); ++it) items_.push_front(std::move(*it));
}

void SendQueue::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  items_.clear();
}

size_t SendQueue::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

// ---- construction and channels ----

Transport::Transport(PriorityConfig config, TransportLimits limits, const base::Log& log)
    : log_(transport_log(log)),
      builder_(log_),
      priority_(config, log_),
      limits_(limits),
      budget_(std::make_shared<ReassemblyBudget>(ReassemblyBudget{limits.receive, 0, 0})),
      send_queue_(std::make_shared<SendQueue>(limits.max_send_queue)) {}

Transport new_transport(PriorityConfig config) { return Transport(config); }

base::Result<void> Transport::add_sender_from_registry(const ChannelRegistry& registry, ChannelKind kind) {
  const std::string* name = registry.name_of(kind);
  const ChannelSettings* settings = registry.settings(kind);
  auto id = registry.id_of(kind);
  if (!name || !settings || !id) return base::Err("ChannelSettings not found for channel {}", kind.to_string());
  log_.trace("Adding sender from registry for channel {}. Kind: {}", *name, kind.to_string());
  senders_.insert_or_assign(
      kind, SenderEntry{settings->mode, {}, {}, {}, *name, new_channel_sender(*settings, limits_.sender, log_), *id});
  return base::Ok();
}

base::Result<void> Transport::add_receiver_from_registry(const ChannelRegistry& registry, ChannelKind kind) {
  const ChannelSettings* settings = registry.settings(kind);
  auto id = registry.id_of(kind);
  if (!settings || !id) return base::Err("ChannelSettings not found for channel {}", kind.to_string());
  receivers_.insert_or_assign(*id, new_channel_receiver(*settings, budget_, log_));
  return base::Ok();
}

base::Result<void> Transport::add_channels(const ChannelRegistry& registry, LinkSide side) {
  for (const auto& [id, kind] : registry.kinds_by_id()) {
    auto dir = registry.direction_of(kind).value_or(ChannelDirection::Bidirectional);
    bool up = dir != ChannelDirection::ServerToClient;    // client sends, server receives
    bool down = dir != ChannelDirection::ClientToServer;  // server sends, client receives
    bool sends = side == LinkSide::Client ? up : down;
    bool receives = side == LinkSide::Client ? down : up;
    if (sends) VUMO_TRY(add_sender_from_registry(registry, kind));
    if (receives) VUMO_TRY(add_receiver_from_registry(registry, kind));
  }
  return base::Ok();
}

SenderEntry* Transport::sender_entry(ChannelKind kind) {
  auto it = senders_.find(kind);
  return it == senders_.end() ? nullptr : &it->second;
}

// ---- sending ----

TransportResult<std::optional<MessageId>> Transport::send_to_channel(ChannelKind kind, SharedBytes bytes,
                                                                     float priority) {
  SenderEntry* e = sender_entry(kind);
  if (!e) return channel_not_found(kind.to_string());
  return accept_into(*e, std::move(bytes), priority);
}

TransportResult<std::optional<MessageId>> Transport::accept_into(SenderEntry& e, SharedBytes bytes, float priority) {
  // A message the peer would refuse, or whose fragments cannot be written,
  // would otherwise sit in a reliable sender and fail every send pass.
  if (bytes.size() > limits_.receive.max_message_size || !fragments_fit(e.channel_id, bytes.size()))
    return message_too_large(e.channel_name, bytes.size());
  auto r = accept_message(e.sender, std::move(bytes), priority);
  if (!r) {
    size_t limit =
        std::holds_alternative<ReliableSender>(e.sender) ? limits_.sender.max_unacked : limits_.sender.max_queued;
    return sender_full(e.channel_name, limit);
  }
  return *r;
}

TransportResult<> Transport::queue_message(ChannelKind kind, SharedBytes bytes, float priority) {
  return send_queue_->push({kind, std::move(bytes), priority});
}

std::optional<DeliveredMessage> Transport::read_message(ChannelId channel) {
  auto it = receivers_.find(channel);
  if (it == receivers_.end()) return std::nullopt;
  return vumo::transport::read_message(it->second);
}

// ---- receive pass ----

void Transport::update_senders_and_receivers(FrameTime time, Duration rtt) {
  for (auto& [kind, e] : senders_) {
    e.acked_ids.clear();
    e.lost_ids.clear();
    e.sent_ids.clear();
    if (auto* u = std::get_if<UnreliableSender>(&e.sender)) {
      u->set_current_time(time.now);
      if (auto* acks = u->ack_tracker()) acks->drop_stale_waits(stale_cutoff(time.now));
      u->tick_timer(time.delta);
    } else {
      std::get<ReliableSender>(e.sender).update(time.now, time.delta, rtt);
    }
  }
  for (auto& [id, r] : receivers_) update_receiver(r, time.now);
}

void Transport::report_lost_packets() {
  for (PacketId lost : builder_.header().take_lost_packets()) {
    auto node = packet_map_.extract(lost);
    if (node.empty()) continue;
    for (auto& [kind, ack] : node.mapped()) {
      SenderEntry* e = sender_entry(kind);
      if (!e) continue;
      log_.trace("message lost: {} lost_packet={} channel_kind={}", ack.message_id, lost, kind.to_string());
      e->lost_ids.push_back(ack.message_id);
      // A reliable sender sends the fragment again, so its progress stays.
      if (ack.fragment_id && !e->mode.is_reliable()) fragment_progress_.erase({kind, ack.message_id});
    }
  }
}

bool Transport::receive_packet(const SharedBytes& packet, const std::function<void(Tick)>& on_packet_received) {
  ByteReader reader(packet);
  auto header = read_packet_header(reader);
  if (!header) {
    log_.error("Error processing packet: {}", serialization_error(header.error()).text());
    return false;
  }
  if (on_packet_received) on_packet_received(header->tick);
  builder_.header().process_acks(*header);
  bool carried_messages = reader.remaining() > 0;
  std::optional<TransportError> failure;
  auto sink = [&](ChannelId channel, MessageData data) -> base::Result<void> {
    auto it = receivers_.find(channel);
    if (it == receivers_.end()) {
      failure = packet_channel_not_found();
      return base::Err("stop");
    }
    if (auto refused = buffer_recv(it->second, ReceivedMessage{std::move(data), header->tick})) {
      stats_.messages_refused++;
      failure = packet_receive_error(*refused);
      return base::Err("stop");
    }
    return base::Ok();
  };
  auto body = read_packet_body(reader, header->packet_type, sink, log_);
  if (!body) {
    if (!failure) failure = serialization_error(body.error());
    log_.error("Error processing packet: {}", failure->text());
    return false;
  }
  // Acknowledge only what was taken whole: a refused packet is sent again.
  builder_.header().record_received(header->packet_id);
  if (carried_messages) {
    if (++received_since_header_ >= 32) {
      pending_ack_packets_.push_back(builder_.build_ack_packet(last_receive_time_, last_tick_).payload);
      received_since_header_ = 0;
    }
  }
  return true;
}

void Transport::apply_acks(Instant now) {
  for (PacketId acked : builder_.header().take_newly_acked()) {
    log_.trace("Acked packet {}", acked);
    auto node = packet_map_.extract(acked);
    if (node.empty()) continue;
    for (auto& [kind, ack] : node.mapped()) {
      SenderEntry* e = sender_entry(kind);
      if (!e) continue;
      if (auto* r = std::get_if<ReliableSender>(&e->sender)) {
        r->accept_ack(ack);
      } else if (auto* u = std::get_if<UnreliableSender>(&e->sender); u && ack.fragment_id) {
        if (auto* tracker = u->ack_tracker()) tracker->record_fragment_ack(ack.message_id, *ack.fragment_id, now);
      }
      if (!ack.fragment_id) {
        log_.trace("Acked message in packet: channel={},message_ack={}", e->channel_name, to_string(ack));
        e->acked_ids.push_back(ack.message_id);
        continue;
      }
      auto it = fragment_progress_.find({kind, ack.message_id});
      if (it == fragment_progress_.end()) continue;
      FragmentProgress& p = it->second;
      if (*ack.fragment_id >= p.acked.size() || p.acked[size_t(*ack.fragment_id)]) continue;
      p.acked[size_t(*ack.fragment_id)] = true;
      if (--p.left > 0) continue;
      fragment_progress_.erase(it);
      log_.trace("Acked all fragments in message: channel={},message_ack={}", e->channel_name, to_string(ack));
      e->acked_ids.push_back(ack.message_id);
    }
  }
}

void Transport::receive_pass(FrameTime time, Duration rtt, std::vector<SharedBytes> packets,
                             const std::function<void(Tick)>& on_packet_received) {
  last_receive_time_ = time.now;
  update_senders_and_receivers(time, rtt);
  for (size_t i = 0; i < packets.size(); ++i) {
    if (receive_packet(packets[i], on_packet_received)) {
      stats_.packets_received++;
      continue;
    }
    stats_.packets_rejected++;
    stats_.packets_discarded += packets.size() - i - 1;
    break;
  }
  // Losses are judged only after this pass's packets are read: after a late
  // frame the acknowledgements of old packets are already waiting here, and
  // those packets arrived.
  builder_.header().update_packet_state(time.now, rtt);
  report_lost_packets();
  apply_acks(time.now);
}

// ---- send pass ----

void Transport::take_send_queue() {
  std::deque<QueuedMessage> items = send_queue_->take_all();
  while (!items.empty()) {
    QueuedMessage& m = items.front();
    SenderEntry* e = sender_entry(m.kind);
    if (!e) {
      log_.error("error sending message: {}", channel_not_found(m.kind.to_string()).text());
      stats_.send_errors++;
      items.pop_front();
      break;
    }
    auto r = accept_into(*e, m.bytes, m.priority);
    if (!r.ok() && r.error().kind == TransportErrorKind::SenderFull) {
      // The sender is at its bound: keep this message and the rest waiting.
      log_.debug("channel {} is full; {} queued messages wait for the next pass", e->channel_name, items.size());
      break;
    }
    if (!r.ok()) {
      log_.error("error sending message: {}", r.error().text());
      stats_.send_errors++;
    }
    items.pop_front();
  }
  if (!items.empty()) send_queue_->put_back_front(std::move(items));
}

base::Result<void> Transport::register_packet_acks(const OutgoingPacket& packet, const ChannelRegistry& registry) {
  for (const MessageMetadata& m : packet.messages) {
    auto kind = registry.kind_of(m.channel);
    SenderEntry* e = kind ? sender_entry(*kind) : nullptr;
    if (!e) return base::Err("channel was not found");
    if (!e->mode.tracks_acks()) continue;
    MessageAck ack{m.message, m.fragment_index};
    log_.trace("Registering message ack (ChannelId:{} {}) for packet {}", m.channel, to_string(ack), packet.packet_id);
    if (m.num_fragments) {
      auto& p = fragment_progress_[{*kind, m.message}];
      if (p.acked.size() != *m.num_fragments)
        p = FragmentProgress{std::vector<bool>(size_t(*m.num_fragments), false), *m.num_fragments};
    }
    packet_map_[packet.packet_id].emplace_back(*kind, ack);
  }
  return base::Ok();
}

std::vector<std::vector<uint8_t>> Transport::send_pass(FrameTime time, Tick tick, const ChannelRegistry& registry) {
  take_send_queue();
  auto& batches = priority_.channel_batches();
  for (auto& [kind, e] : senders_) {
    std::pair<std::deque<SendMessage>, std::deque<SendMessage>> due;
    if (auto* u = std::get_if<UnreliableSender>(&e.sender))
      due = u->take_due();
    else
      due = std::get<ReliableSender>(e.sender).collect_due_messages();
    if (due.first.empty() && due.second.empty()) continue;
    log_.trace("send message with channel_id channel_id={}", e.channel_id);
    batches.push_back(ChannelBatch{e.channel_id, std::move(due.first), std::move(due.second)});
  }
  auto on_sent = [&](ChannelId channel, MessageId id) {
    if (auto kind = registry.kind_of(channel))
      if (SenderEntry* e = sender_entry(*kind)) e->sent_ids.push_back(id);
  };
  FilteredMessages filtered = priority_.priority_filter(registry, time.now, on_sent);
  uint32_t granted = filtered.bytes_sent;
  auto built = builder_.build_packets(time.now, tick, std::move(filtered));
  if (!built) {
    log_.error("Failed to build packets");
    return {};
  }
  last_tick_ = tick;
  std::vector<std::vector<uint8_t>> out = std::exchange(pending_ack_packets_, {});
  if (built->empty() && received_since_header_ > 0) built->push_back(builder_.build_ack_packet(time.now, tick));
  uint64_t total = 0;
  for (auto& p : out) total += p.size();
  for (OutgoingPacket& p : *built) {
    log_.trace("sending packet packet_id={} num_messages={}", p.packet_id, p.num_messages);
    if (auto r = register_packet_acks(p, registry); !r)
      log_.error("Error updating packet to message ack: {}", r.error());
    total += p.payload.size();
    out.push_back(std::move(p.payload));
  }
  if (!built->empty()) received_since_header_ = 0;
  stats_.packets_sent += out.size();
  stats_.bytes_sent += total;
  if (priority_.config().enabled && total > granted) priority_.charge_quota(uint32_t(total - granted), time.now);
  return out;
}

// ---- reset ----

void Transport::reset(const ChannelRegistry& registry) {
  for (auto& [id, r] : receivers_) {
    auto kind = registry.kind_of(id);
    if (const ChannelSettings* s = kind ? registry.settings(*kind) : nullptr)
      r = new_channel_receiver(*s, budget_, log_);
  }
  for (auto& [kind, e] : senders_) {
    if (const ChannelSettings* s = registry.settings(kind)) e.sender = new_channel_sender(*s, limits_.sender, log_);
    e.acked_ids.clear();
    e.lost_ids.clear();
    e.sent_ids.clear();
  }
  priority_ = PriorityManager(PriorityConfig{}, log_);
  builder_.reset();
  pending_ack_packets_.clear();
  received_since_header_ = 0;
  packet_map_.clear();
  fragment_progress_.clear();
  send_queue_->close();
  send_queue_ = std::make_shared<SendQueue>(limits_.max_send_queue);
}

}  // namespace vumo::transport
