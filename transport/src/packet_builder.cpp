#include "vumo/transport/packet_builder.hpp"

#include <algorithm>

namespace vumo::transport {
namespace {

size_t planned_size(const SingleData& m) { return (m.id ? 3 : 1) + varint_size(m.bytes.size()) + m.bytes.size(); }

using SingleEntries = std::vector<std::pair<ChannelId, std::deque<SingleData>>>;

class Packer {
 public:
  Packer(PacketHeaderState& header, const base::Log& log, Instant now, Tick tick)
      : header_(header), log_(log), now_(now), tick_(tick) {}

  void start(uint8_t type) {
    current_.emplace();
    current_->payload.reserve(kMaxPacketSize);
    PacketHeader h = header_.prepare_packet_header(type, now_, tick_);
    current_->packet_id = h.packet_id;
    write_packet_header(h, current_->payload);
  }
  bool open() const { return current_.has_value(); }
  OutgoingPacket& packet() { return *current_; }
  void finish() {
    current_->payload.shrink_to_fit();
    done_.push_back(std::move(*current_));
    current_.reset();
  }

  // Fills the open packet from entry g on; true when the packet ran full.
  base::Result<bool> fill(SingleEntries& entries, size_t& g) {
    OutgoingPacket& p = *current_;
    while (g < entries.size()) {
      auto& [channel, queue] = entries[g];
      if (queue.empty()) {
        ++g;
        continue;
      }
      size_t header = varint_size(channel) + 1;
      if (p.payload.size() + header > kMaxPacketSize) return true;
      size_t planned = header;
      size_t n = 0;
      for (const auto& m : queue) {
        if (n == kMaxBlockMessages) break;
        size_t s = planned_size(m);
        if (p.payload.size() + planned + s > kMaxPacketSize) break;
        planned += s;
        ++n;
      }
      if (n == 0) {
        if (p.payload.size() == kHeaderSize)
          return base::Err("a message of {} bytes does not fit into a packet", queue.front().bytes.size());
        return true;
      }
      VUMO_TRY(write_block(p, channel, queue, n));
      if (queue.empty()) {
        ++g;
        continue;
      }
      if (n < kMaxBlockMessages) return true;
      // A full block: open another one for the same channel.
    }
    return false;
  }

  std::vector<OutgoingPacket> take() { return std::move(done_); }

 private:
  base::Result<void> write_block(OutgoingPacket& p, ChannelId channel, std::deque<SingleData>& queue, size_t n) {
    log_.trace("Writing packet with {} messages", n);
    ByteWriter w(p.payload);
    VUMO_TRY(w.varint(channel));
    w.u8(uint8_t(n));
    for (size_t i = 0; i < n; ++i) {
      SingleData m = std::move(queue.front());
      queue.pop_front();
      w.u8(m.id ? 1 : 0);
      if (m.id) {
        w.u16(*m.id);
        p.messages.push_back({channel, *m.id, std::nullopt, std::nullopt});
      }
      VUMO_TRY(w.varint(m.bytes.size()));
      w.bytes(m.bytes.span());
      p.num_messages++;
    }
    return base::Ok();
  }

  PacketHeaderState& header_;
  const base::Log& log_;
  Instant now_;
  Tick tick_;
  std::optional<OutgoingPacket> current_;
  std::vector<OutgoingPacket> done_;
};

}  // namespace

bool fragments_fit(ChannelId channel, size_t length) {
  if (length <= kFragmentSize) return true;
  size_t n = (length + kFragmentSize - 1) / kFragmentSize;
  size_t worst = kHeaderSize + varint_size(channel) + 2 + varint_size(n - 1) + varint_size(n) +
                 varint_size(kFragmentSize) + kFragmentSize;
  return worst <= kMaxPacketSize;
}

base::Result<std::vector<OutgoingPacket>> PacketBuilder::build_packets(Instant now, Tick tick, FilteredMessages in) {
  for (auto& [channel, queue] : in.singles)
    std::stable_sort(queue.begin(), queue.end(),
                     [](const SingleData& a, const SingleData& b) { return a.bytes.size() < b.bytes.size(); });
  Packer packer(header_, log_, now, tick);
  size_t g = 0;
  for (auto& [channel, queue] : in.fragments) {
    for (auto& f : queue) {
      packer.start(kPacketTypeFragment);
      OutgoingPacket& p = packer.packet();
      ByteWriter w(p.payload);
      VUMO_TRY(w.varint(channel));
      VUMO_TRY(write_fragment(f, w));
      if (p.payload.size() > limit_)
        return base::Err("a fragment packet of {} bytes exceeds {} bytes", p.payload.size(), limit_);
      p.messages.push_back({channel, f.message_id, f.fragment_id, f.num_fragments});
      p.num_messages = 1;
      if (f.fragment_id + 1 == f.num_fragments) {
        auto full = packer.fill(in.singles, g);
        if (!full) return std::move(full).take_error();
      }
      packer.finish();
    }
  }
  while (true) {
    while (g < in.singles.size() && in.singles[g].second.empty()) ++g;
    if (g >= in.singles.size()) break;
    if (!packer.open()) packer.start(kPacketTypeData);
    auto full = packer.fill(in.singles, g);
    if (!full) return std::move(full).take_error();
    if (*full) packer.finish();
  }
  if (packer.open()) packer.finish();
  return packer.take();
}

OutgoingPacket PacketBuilder::build_ack_packet(Instant now, Tick tick) {
  OutgoingPacket p;
  PacketHeader h = header_.prepare_packet_header(kPacketTypeData, now, tick);
  p.packet_id = h.packet_id;
  write_packet_header(h, p.payload);
  return p;
}

base::Result<void> read_packet_body(ByteReader& r, uint8_t packet_type, const BodySink& on_message,
                                    const base::Log& log) {
  if (packet_type == kPacketTypeFragment) {
    auto channel = r.varint();
    if (!channel) return std::move(channel).take_error();
    auto f = read_fragment(r);
    if (!f) return std::move(f).take_error();
    VUMO_TRY(on_message(ChannelId(*channel), std::move(*f)));
  }
  while (r.remaining() > 0) {
    auto channel = r.varint();
    if (!channel) return std::move(channel).take_error();
    auto count = r.u8();
    if (!count) return std::move(count).take_error();
    log.trace("channel_id={} num_messages={}", ChannelId(*channel), *count);
    for (unsigned i = 0; i < *count; ++i) {
      auto has_id = r.u8();
      if (!has_id) return std::move(has_id).take_error();
      SingleData m;
      if (*has_id != 0) {
        auto id = r.u16();
        if (!id) return std::move(id).take_error();
        m.id = *id;
      }
      auto bytes = r.byte_run();
      if (!bytes) return std::move(bytes).take_error();
      m.bytes = std::move(*bytes);
      VUMO_TRY(on_message(ChannelId(*channel), std::move(m)));
    }
  }
  return base::Ok();
}

}  // namespace vumo::transport
