#pragma once
// The priority manager sits between the channel senders and the packet
// builder. Disabled (the default), every collected message passes in its
// sender's order. Enabled, all messages of the link are ranked by priority x
// channel priority and taken, highest first, while a GCRA byte quota lasts.

#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "vumo/transport/channel_registry.hpp"
#include "vumo/transport/log.hpp"
#include "vumo/transport/senders.hpp"

namespace vumo::transport {

struct BandwidthQuota {
  Duration replenish_interval{17857};  // per byte: 56,000 bytes per second
  uint32_t burst = 56000;              // bytes
};

struct PriorityConfig {
  BandwidthQuota bandwidth_quota;
  bool enabled = false;
};

// A token bucket over bytes following the Generic Cell Rate Algorithm. Time
// is passed in (elapsed since the link's start) so it can be driven by hand.
class GcraLimiter {
 public:
  enum class Outcome { Allowed, NotYet, InsufficientCapacity };
  explicit GcraLimiter(BandwidthQuota quota = {});
  Outcome check_and_consume(uint64_t n, Instant now);
  uint64_t emission_interval_ns() const { return t_; }
  uint64_t tolerance_ns() const { return tau_; }
  uint64_t state() const { return tat_; }  // 0: unset

 private:
  uint64_t t_;
  uint64_t tau_;
  uint64_t tat_ = 0;
};

struct ChannelBatch {
  ChannelId channel = 0;
  std::deque<SendMessage> singles;
  std::deque<SendMessage> fragments;
};

struct FilteredMessages {
  std::vector<std::pair<ChannelId, std::deque<SingleData>>> singles;
  std::vector<std::pair<ChannelId, std::deque<FragmentData>>> fragments;
  uint32_t bytes_sent = 0;
};

// Bytes the quota counts for one message.
uint32_t encoded_size(const MessageData& data);

class PriorityManager {
 public:
  explicit PriorityManager(PriorityConfig config = {}, base::Log log = default_log())
      : limiter_(config.bandwidth_quota), config_(config), log_(std::move(log)) {}

  std::vector<ChannelBatch>& channel_batches() { return batches_; }
  const PriorityConfig& config() const { return config_; }
  GcraLimiter& limiter() { return limiter_; }

  // Empties channel_batches. `on_sent(channel, id)` hears every admitted
  // message that carries an id (enabled form only).
  FilteredMessages priority_filter(const ChannelRegistry& registry, Instant now,
                                   const std::function<void(ChannelId, MessageId)>& on_sent);
  // Charges bytes beyond what the filter counted (packet framing).
  bool charge_quota(uint32_t bytes, Instant now);

 private:
  FilteredMessages disabled_filter();
  FilteredMessages enabled_filter(const ChannelRegistry& registry, Instant now,
                                  const std::function<void(ChannelId, MessageId)>& on_sent);

  GcraLimiter limiter_;
  std::vector<ChannelBatch> batches_;
  PriorityConfig config_;
  base::Log log_;
};

inline constexpr float kForceSendPriority = 100000.0f;

}  // namespace vumo::transport
