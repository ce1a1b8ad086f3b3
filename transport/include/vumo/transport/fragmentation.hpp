#pragma once
// Fragmentation of messages longer than one fragment (1180 bytes): the
// splitter every sender owns, the reassembly table every receiver owns, and
// the table of fragmented messages that wait for fragment acknowledgements.
//
// Fragments come from an untrusted peer: counts, indices and lengths are
// checked against the message they claim to belong to, and the reassembly
// entries and bytes of one link are bounded by a shared budget.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "vumo/transport/bytes.hpp"
#include "vumo/transport/errors.hpp"
#include "vumo/transport/ids.hpp"
#include "vumo/transport/log.hpp"
#include "vumo/transport/wire.hpp"

namespace vumo::transport {

inline constexpr size_t kFragmentSize = 1180;

struct FragmentData {
  MessageId message_id = 0;
  FragmentIndex fragment_id = 0;
  FragmentIndex num_fragments = 0;
  SharedBytes bytes;
};

// Splits a payload longer than kFragmentSize into slices of it (no copy).
std::vector<FragmentData> split_message(MessageId id, const SharedBytes& payload);

// message id (u16), fragment index, count and byte-run length (varints), bytes.
base::Result<void> write_fragment(const FragmentData& fragment, ByteWriter& w);
size_t fragment_encoded_size(const FragmentData& fragment);
// Reads the encoding only; whether the numbers make sense is the reassembly
// table's check.
base::Result<FragmentData> read_fragment(ByteReader& r);

// What one link may hold of the peer's messages. max_buffered_messages stays
// above a sender's unacknowledged span (SenderLimits::max_unacked), so a
// peer running these senders never meets it while the application reads.
struct ReceiveLimits {
  size_t max_message_size = size_t{8} << 20;       // largest reassembled message
  size_t max_reassembly_entries = 1024;            // incomplete messages per link
  size_t max_reassembly_bytes = size_t{64} << 20;  // their buffers per link
  size_t max_buffered_messages = 8192;             // complete, unread messages per channel
  size_t max_fragments() const { return (max_message_size + kFragmentSize - 1) / kFragmentSize; }
};

// Shared by the fragment receivers of one link.
struct ReassemblyBudget {
  ReceiveLimits limits;
  size_t entries = 0;
  size_t bytes = 0;
};

class FragmentReceiver {
 public:
  explicit FragmentReceiver(std::shared_ptr<ReassemblyBudget> budget = nullptr, base::Log log = default_log());
  ~FragmentReceiver();
  FragmentReceiver(FragmentReceiver&&) noexcept;
  FragmentReceiver& operator=(FragmentReceiver&&) noexcept;
  FragmentReceiver(const FragmentReceiver&) = delete;
  FragmentReceiver& operator=(const FragmentReceiver&) = delete;

  struct Completed {
    Tick tick;  // of the packet that carried the first fragment to arrive
    SharedBytes bytes;
  };
  struct Outcome {
    std::optional<Completed> completed;
    std::optional<ChannelReceiveError> error;  // the message was dropped
  };

  // Stores one fragment; `now` stamps the entry (none: never stale).
  // A fragment that contradicts its message drops the whole message.
  Outcome accept_fragment(const FragmentData& fragment, Tick tick, std::optional<Instant> now);
  // Removes incomplete messages last touched at or before `cutoff`.
  void discard_stale(Instant cutoff);

  size_t incomplete_count() const { return entries_.size(); }
  bool holds(MessageId id) const { return entries_.count(id) != 0; }
  const ReassemblyBudget& budget() const { return *budget_; }
  const base::Log& log() const { return log_; }

 private:
  struct Entry {
    FragmentIndex num_fragments = 0;
    FragmentIndex num_received = 0;
    std::vector<bool> received;
    std::vector<uint8_t> buffer;
    size_t reserved = 0;  // bytes charged to the budget
    std::optional<Instant> last_received;
    Tick tick = 0;
  };
  void drop(std::unordered_map<MessageId, Entry>::iterator it);
  void release_all();

  std::shared_ptr<ReassemblyBudget> budget_;
  std::unordered_map<MessageId, Entry> entries_;
  base::Log log_;
};

// Sender side of the unordered unreliable channel with acknowledgements:
// which fragments of each sent fragmented message the peer acknowledged.
class FragmentAckReceiver {
 public:
  explicit FragmentAckReceiver(base::Log log = default_log()) : log_(std::move(log)) {}
  void expect_fragment_acks(MessageId id, FragmentIndex num_fragments, std::optional<Instant> now);
  // True when all fragments of the message are now acknowledged (the message
  // leaves the table); false otherwise, also for an unknown id.
  bool record_fragment_ack(MessageId id, FragmentIndex fragment, std::optional<Instant> now);
  // Forgets messages last touched at or before `cutoff`.
  void drop_stale_waits(Instant cutoff);
  size_t size() const { return waiting_.size(); }
  bool holds(MessageId id) const { return waiting_.count(id) != 0; }

 private:
  struct Waiting {
    std::vector<bool> acked;
    std::optional<Instant> last_ack;
    FragmentIndex num_acked = 0;
  };
  std::unordered_map<MessageId, Waiting> waiting_;
  base::Log log_;
};

// now - 3 s, or zero while now is below 3 s: how long an incomplete message
// of an unreliable channel may wait.
Instant stale_cutoff(Instant now);

}  // namespace vumo::transport
