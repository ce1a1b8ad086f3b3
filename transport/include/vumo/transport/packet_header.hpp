#pragma once
// The 11-byte packet header and the per-link bookkeeping behind it: packet
// ids, the ring of the peer's packets received (turned into acknowledgement
// bits), own packets acknowledged by the peer, and own packets declared lost
// by time-out or by distance.

#include <array>
#include <cstdint>
#include <optional>
#include <queue>
#include <unordered_map>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/transport/ids.hpp"
#include "vumo/transport/log.hpp"
#include "vumo/transport/wire.hpp"

namespace vumo::transport {

inline constexpr size_t kHeaderSize = 11;
inline constexpr uint8_t kPacketTypeData = 0;
inline constexpr uint8_t kPacketTypeFragment = 1;
// A packet older than this many ids behind next_packet_id is declared lost.
inline constexpr int kLossDistance = 10923;

struct PacketHeader {
  uint8_t packet_type = kPacketTypeData;
  PacketId packet_id = 0;
  PacketId last_ack_packet_id = 0xFFFF;
  uint32_t ack_bitfield = 0;
  Tick tick = 0;
  bool operator==(const PacketHeader&) const = default;
};

void write_packet_header(const PacketHeader& header, std::vector<uint8_t>& out);
// Errors: "failed to fill whole buffer" when short, "InvalidPacketType" for a
// type byte other than 0 and 1.
base::Result<PacketHeader> read_packet_header(ByteReader& reader);

struct PacketCounters {
  uint32_t sent = 0, acked = 0, lost = 0, received = 0;
};

// Packet counters over a sliding window (5 s by default).
struct PacketStats {
  PacketCounters current;
  PacketCounters window_totals;
  Duration window_length = std::chrono::seconds(5);
  float loss_ratio = 0.0f;
  void roll(Instant now);

 private:
  struct WindowEntry {
    PacketCounters counters;
    Instant at;
    bool operator>(const WindowEntry& o) const { return at > o.at; }
  };
  std::priority_queue<WindowEntry, std::vector<WindowEntry>, std::greater<>> window_;
};

// Insertion-ordered map with swap removal and hashed lookup.
class SentPackets {
 public:
  void insert(PacketId id, Instant at);
  bool erase(PacketId id);
  bool contains(PacketId id) const { return index_.count(id) != 0; }
  size_t size() const { return entries_.size(); }
  const std::vector<std::pair<PacketId, Instant>>& entries() const { return entries_; }
  // Removes the entries `lost` answers true for; the rest keep their order.
  template <class F>
  void remove_if(F lost) {
    std::vector<std::pair<PacketId, Instant>> kept;
    kept.reserve(entries_.size());
    for (auto& e : entries_) {
      if (lost(e.first, e.second))
        index_.erase(e.first);
      else
        kept.push_back(e);
    }
    entries_.swap(kept);
    for (size_t i = 0; i < entries_.size(); ++i) index_[entries_[i].first] = i;
  }

 private:
  std::vector<std::pair<PacketId, Instant>> entries_;
  std::unordered_map<PacketId, size_t> index_;
};

class PacketHeaderState {
 public:
  explicit PacketHeaderState(base::Log log = default_log()) : log_(std::move(log)) {}

  // Builds the next outgoing header and records the packet as sent at `now`.
  PacketHeader prepare_packet_header(uint8_t packet_type, Instant now, Tick tick);

  // Counts the packet and applies the peer's acknowledgements of our packets.
  void process_acks(const PacketHeader& header);
  // Records that the peer's packet arrived, so later headers acknowledge it.
  // Kept apart from process_acks so a packet that was refused is not acked.
  void record_received(PacketId id);
  // Both, in order: what a fully accepted packet goes through.
  void process_packet_header(const PacketHeader& header) {
    process_acks(header);
    record_received(header.packet_id);
  }

  // Rolls the statistics window and declares overdue packets lost.
  void update_packet_state(Instant now, Duration rtt);

  std::vector<PacketId> take_lost_packets();
  std::vector<PacketId> take_newly_acked();

  PacketId next_packet_id() const { return next_packet_id_; }
  std::optional<PacketId> last_received_packet_id() const { return last_received_; }
  uint32_t ack_bitfield() const;
  const SentPackets& sent_not_acked() const { return sent_not_acked_; }
  const PacketStats& stats() const { return stats_; }
  float loss_timeout_factor() const { return loss_timeout_factor_; }
  Duration loss_timeout(Duration rtt) const;

 private:
  void acknowledge(PacketId id);

  PacketId next_packet_id_ = 0;
  std::optional<PacketId> last_received_;
  std::array<bool, 32> ring_{};  // ring_[k]: packet last - 32 + k arrived
  SentPackets sent_not_acked_;
  std::vector<PacketId> newly_acked_;
  std::vector<PacketId> lost_packets_;
  float loss_timeout_factor_ = 1.5f;
  PacketStats stats_;
  base::Log log_;
};

}  // namespace vumo::transport
