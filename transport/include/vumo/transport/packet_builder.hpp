#pragma once
// Packing admitted messages into packets of at most 1200 bytes, and reading
// a packet body back. A fragment travels alone at the start of a packet of
// type 1; the packet of a message's last fragment takes whole messages in its
// spare room. Whole messages go in channel blocks of at most 255 messages
// (the count is one byte).

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/transport/packet_header.hpp"
#include "vumo/transport/priority_manager.hpp"

namespace vumo::transport {

inline constexpr size_t kMaxPacketSize = 1200;
inline constexpr size_t kMaxBlockMessages = 255;

struct MessageMetadata {
  ChannelId channel = 0;
  MessageId message = 0;
  std::optional<FragmentIndex> fragment_index;
  std::optional<FragmentIndex> num_fragments;
};

struct OutgoingPacket {
  std::vector<uint8_t> payload;           // header and body
  std::vector<MessageMetadata> messages;  // fragments and whole messages with an id
  PacketId packet_id = 0;
  size_t num_messages = 0;  // everything the packet carries
};

// Whether every fragment packet of a message of `length` bytes on `channel`
// stays within kMaxPacketSize (large channel ids and fragment counts take
// longer varints).
bool fragments_fit(ChannelId channel, size_t length);

class PacketBuilder {
 public:
  explicit PacketBuilder(base::Log log = default_log()) : header_(log), log_(std::move(log)) {}

  PacketHeaderState& header() { return header_; }
  const PacketHeaderState& header() const { return header_; }
  size_t payload_limit() const { return limit_; }
  void reset() { *this = PacketBuilder(log_); }

  // Packs the filtered messages (consumed). One header is prepared per packet.
  base::Result<std::vector<OutgoingPacket>> build_packets(Instant now, Tick tick, FilteredMessages messages);
  // A header-only packet: carries acknowledgements when there is nothing else.
  OutgoingPacket build_ack_packet(Instant now, Tick tick);

 private:
  PacketHeaderState header_;
  size_t limit_ = kMaxPacketSize;
  base::Log log_;
};

// Reads a packet body after its header. `on_message(channel, data)` hears
// every message and fragment in packet order; the first error (short read,
// or one `on_message` returns) ends the reading. Byte runs are slices of the
// packet.
using BodySink = std::function<base::Result<void>(ChannelId, MessageData)>;
base::Result<void> read_packet_body(ByteReader& reader, uint8_t packet_type, const BodySink& on_message,
                                    const base::Log& log = default_log());

}  // namespace vumo::transport
