#include "vumo/transport/packet_header.hpp"

#include <algorithm>

namespace vumo::transport {

void write_packet_header(const PacketHeader& h, std::vector<uint8_t>& out) {
  ByteWriter w(out);
  w.u8(h.packet_type);
  w.u16(h.packet_id);
  w.u16(h.last_ack_packet_id);
  w.u32(h.ack_bitfield);
  w.u16(h.tick);
}

base::Result<PacketHeader> read_packet_header(ByteReader& r) {
  if (r.remaining() < kHeaderSize) return base::Err(kShortRead);
  PacketHeader h;
  h.packet_type = *r.u8();
  h.packet_id = *r.u16();
  h.last_ack_packet_id = *r.u16();
  h.ack_bitfield = *r.u32();
  h.tick = *r.u16();
  if (h.packet_type > kPacketTypeFragment) return base::Err("InvalidPacketType");
  return h;
}

void PacketStats::roll(Instant now) {
  Instant cutoff = now > window_length ? now - window_length : Instant{0};
  while (!window_.empty() && window_.top().at <= cutoff) {
    const PacketCounters& c = window_.top().counters;
    window_totals.sent -= c.sent;
    window_totals.acked -= c.acked;
    window_totals.lost -= c.lost;
    window_totals.received -= c.received;
    window_.pop();
  }
  window_totals.sent += current.sent;
  window_totals.acked += current.acked;
  window_totals.lost += current.lost;
  window_totals.received += current.received;
  window_.push({current, now});
  current = {};
  if (window_totals.sent > 0) loss_ratio = float(window_totals.lost) / float(window_totals.sent);
}

void SentPackets::insert(PacketId id, Instant at) {
  if (auto it = index_.find(id); it != index_.end()) {
    entries_[it->second].second = at;
    return;
  }
  index_[id] = entries_.size();
  entries_.emplace_back(id, at);
}

bool SentPackets::erase(PacketId id) {
  auto it = index_.find(id);
  if (it == index_.end()) return false;
  size_t pos = it->second;
  index_.erase(it);
  if (pos + 1 != entries_.size()) {
    entries_[pos] = entries_.back();
    index_[entries_[pos].first] = pos;
  }
  entries_.pop_back();
  return true;
}

uint32_t PacketHeaderState::ack_bitfield() const {
  uint32_t bits = 0;
  for (int k = 0; k < 32; ++k)
    if (ring_[k]) bits |= uint32_t{1} << (31 - k);
  return bits;
}

PacketHeader PacketHeaderState::prepare_packet_header(uint8_t packet_type, Instant now, Tick tick) {
  PacketHeader h;
  h.packet_type = packet_type;
  h.packet_id = next_packet_id_;
  h.last_ack_packet_id = last_received_.value_or(0xFFFF);
  h.ack_bitfield = ack_bitfield();
  h.tick = tick;
  stats_.current.sent++;
  log_.trace("Sent packet self.next_packet_id={}", next_packet_id_);
  sent_not_acked_.insert(next_packet_id_, now);
  next_packet_id_ = PacketId(next_packet_id_ + 1);
  return h;
}

void PacketHeaderState::acknowledge(PacketId id) {
  if (!sent_not_acked_.erase(id)) return;
  stats_.current.acked++;
  newly_acked_.push_back(id);  // erase succeeded once, so each id appears once
}

void PacketHeaderState::process_acks(const PacketHeader& h) {
  stats_.current.received++;
  PacketId a = h.last_ack_packet_id;
  acknowledge(a);
  for (int g = 1; g <= 32; ++g)
    if (h.ack_bitfield & (uint32_t{1} << (g - 1))) acknowledge(PacketId(a - g));
}

void PacketHeaderState::record_received(PacketId id) {
  if (!last_received_) {
    last_received_ = id;
    return;
  }
  int d = id_diff(*last_received_, id);
  if (d > 32 || d == 0) return;
  if (d > 0) {
    ring_[32 - d] = true;
    return;
  }
  int n = -d;
  if (n <= 33) {
    auto push = [this](bool v) {
      std::rotate(ring_.begin(), ring_.begin() + 1, ring_.end());
      ring_[31] = v;
    };
    push(true);
    for (int i = 0; i < n - 1; ++i) push(false);
  } else {
    ring_.fill(false);
  }
  last_received_ = id;
}

Duration PacketHeaderState::loss_timeout(Duration rtt) const {
  Duration t = scale_duration(rtt, double(loss_timeout_factor_));
  return std::clamp<Duration>(t, std::chrono::milliseconds(10), std::chrono::seconds(3));
}

void PacketHeaderState::update_packet_state(Instant now, Duration rtt) {
  stats_.roll(now);
  Duration timeout = loss_timeout(rtt);
  sent_not_acked_.remove_if([&](PacketId id, Instant sent) {
    Duration age = sent > now ? Duration{0} : now - sent;
    bool lost = age > timeout || id_diff(next_packet_id_, id) >= kLossDistance;
    if (lost) {
      log_.trace("sent packet got lost packet_id={}", id);
      lost_packets_.push_back(id);
      stats_.current.lost++;
    }
    return lost;
  });
}

std::vector<PacketId> PacketHeaderState::take_lost_packets() { return std::exchange(lost_packets_, {}); }
std::vector<PacketId> PacketHeaderState::take_newly_acked() { return std::exchange(newly_acked_, {}); }

}  // namespace vumo::transport
