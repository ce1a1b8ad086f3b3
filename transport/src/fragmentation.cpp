#include "vumo/transport/fragmentation.hpp"

#include <fmt/format.h>

#include <cstring>

namespace vumo::transport {

Instant stale_cutoff(Instant now) {
  constexpr Duration kStale = std::chrono::seconds(3);
  return now > kStale ? now - kStale : Instant{0};
}

std::vector<FragmentData> split_message(MessageId id, const SharedBytes& payload) {
  size_t n = (payload.size() + kFragmentSize - 1) / kFragmentSize;
  std::vector<FragmentData> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    size_t start = i * kFragmentSize;
    size_t len = std::min(kFragmentSize, payload.size() - start);
    out.push_back({id, i, n, payload.slice(start, len)});
  }
  return out;
}

base::Result<void> write_fragment(const FragmentData& f, ByteWriter& w) {
  w.u16(f.message_id);
  VUMO_TRY(w.varint(f.fragment_id));
  VUMO_TRY(w.varint(f.num_fragments));
  VUMO_TRY(w.varint(f.bytes.size()));
  w.bytes(f.bytes.span());
  return base::Ok();
}

size_t fragment_encoded_size(const FragmentData& f) {
  return 2 + varint_size(f.fragment_id) + varint_size(f.num_fragments) + varint_size(f.bytes.size()) + f.bytes.size();
}

base::Result<FragmentData> read_fragment(ByteReader& r) {
  FragmentData f;
  auto id = r.u16();
  if (!id) return std::move(id).take_error();
  auto index = r.varint();
  if (!index) return std::move(index).take_error();
  auto count = r.varint();
  if (!count) return std::move(count).take_error();
  auto bytes = r.byte_run();
  if (!bytes) return std::move(bytes).take_error();
  return FragmentData{*id, *index, *count, std::move(*bytes)};
}

// ---- FragmentReceiver ----

FragmentReceiver::FragmentReceiver(std::shared_ptr<ReassemblyBudget> budget, base::Log log)
    : budget_(budget ? std::move(budget) : std::make_shared<ReassemblyBudget>()), log_(std::move(log)) {}

FragmentReceiver::~FragmentReceiver() { release_all(); }

FragmentReceiver::FragmentReceiver(FragmentReceiver&& o) noexcept
    : budget_(std::move(o.budget_)), entries_(std::move(o.entries_)), log_(o.log_) {
  o.entries_.clear();
  o.budget_ = std::make_shared<ReassemblyBudget>();
}

FragmentReceiver& FragmentReceiver::operator=(FragmentReceiver&& o) noexcept {
  if (this != &o) {
    release_all();
    budget_ = std::move(o.budget_);
    entries_ = std::move(o.entries_);
    log_ = o.log_;
    o.entries_.clear();
    o.budget_ = std::make_shared<ReassemblyBudget>();
  }
  return *this;
}

void FragmentReceiver::release_all() {
  if (!budget_) return;
  for (auto& [id, e] : entries_) {
    budget_->entries--;
    budget_->bytes -= e.reserved;
  }
  entries_.clear();
}

void FragmentReceiver::drop(std::unordered_map<MessageId, Entry>::iterator it) {
  budget_->entries--;
  budget_->bytes -= it->second.reserved;
  entries_.erase(it);
}

namespace {

ChannelReceiveError invalid(std::string what) { return {ChannelReceiveErrorKind::InvalidFragment, std::move(what)}; }

}  // namespace

FragmentReceiver::Outcome FragmentReceiver::accept_fragment(const FragmentData& f, Tick tick,
                                                            std::optional<Instant> now) {
  const ReceiveLimits& lim = budget_->limits;
  auto it = entries_.find(f.message_id);
  auto refuse = [&](ChannelReceiveError e) {
    if (it != entries_.end()) drop(it);
    return Outcome{std::nullopt, std::move(e)};
  };
  const FragmentIndex n = f.num_fragments;
  if (n == 0 || n > lim.max_fragments())
    return refuse(invalid(fmt::format("message {} claims {} fragments", f.message_id, n)));
  if (f.fragment_id >= n)
    return refuse(
        invalid(fmt::format("fragment {} of message {} is outside its {} fragments", f.fragment_id, f.message_id, n)));
  const bool last = f.fragment_id + 1 == n;
  const size_t len = f.bytes.size();
  if (len > kFragmentSize || (!last && len != kFragmentSize) || (last && n > 1 && len == 0))
    return refuse(invalid(fmt::format("fragment {} of message {} has {} bytes", f.fragment_id, f.message_id, len)));
  if (last && (n - 1) * kFragmentSize + len > lim.max_message_size)
    return refuse(invalid(fmt::format("message {} is larger than {} bytes", f.message_id, lim.max_message_size)));
  if (it != entries_.end() && it->second.num_fragments != n)
    return refuse(invalid(fmt::format("message {} changed its fragment count to {}", f.message_id, n)));

  if (it == entries_.end()) {
    size_t need = size_t(n) * kFragmentSize;
    if (budget_->entries >= lim.max_reassembly_entries || budget_->bytes + need > lim.max_reassembly_bytes)
      return Outcome{std::nullopt,
                     ChannelReceiveError{ChannelReceiveErrorKind::ReassemblyLimit,
                                         fmt::format("no room for message {} of {} fragments", f.message_id, n)}};
    Entry e;
    e.num_fragments = n;
    e.received.assign(size_t(n), false);
    e.buffer.assign(need, 0);
    e.reserved = need;
    e.tick = tick;
    budget_->entries++;
    budget_->bytes += need;
    it = entries_.emplace(f.message_id, std::move(e)).first;
  }
  Entry& e = it->second;
  e.last_received = now;
  if (!e.received[size_t(f.fragment_id)]) {
    e.received[size_t(f.fragment_id)] = true;
    e.num_received++;
    if (last) e.buffer.resize(size_t(n - 1) * kFragmentSize + len);
    if (len > 0) std::memcpy(e.buffer.data() + size_t(f.fragment_id) * kFragmentSize, f.bytes.data(), len);
  }
  if (e.num_received < e.num_fragments) return {};
  log_.trace("Received all fragments!");
  Completed done{e.tick, SharedBytes(std::move(e.buffer))};
  drop(it);
  return Outcome{std::move(done), std::nullopt};
}

void FragmentReceiver::discard_stale(Instant cutoff) {
  if (cutoff <= Instant{0}) return;  // nothing is 3 s old yet
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto next = std::next(it);
    if (it->second.last_received && *it->second.last_received <= cutoff) drop(it);
    it = next;
  }
}

// ---- FragmentAckReceiver ----

void FragmentAckReceiver::expect_fragment_acks(MessageId id, FragmentIndex n, std::optional<Instant> now) {
  // An id seen again belongs to a newer message (ids wrap): start over.
  waiting_[id] = Waiting{std::vector<bool>(size_t(n), false), now, 0};
}

bool FragmentAckReceiver::record_fragment_ack(MessageId id, FragmentIndex fragment, std::optional<Instant> now) {
  auto it = waiting_.find(id);
  if (it == waiting_.end()) {
    log_.error("Received fragment ack for unknown message id");
    return false;
  }
  Waiting& w = it->second;
  w.last_ack = now;
  if (fragment >= w.acked.size()) return false;
  if (!w.acked[size_t(fragment)]) {
    w.acked[size_t(fragment)] = true;
    w.num_acked++;
  }
  if (w.num_acked < w.acked.size()) return false;
  log_.trace("Received all fragments ack!");
  waiting_.erase(it);
  return true;
}

void FragmentAckReceiver::drop_stale_waits(Instant cutoff) {
  if (cutoff <= Instant{0}) return;  // nothing is 3 s old yet
  std::erase_if(waiting_, [&](const auto& kv) { return kv.second.last_ack && *kv.second.last_ack <= cutoff; });
}

}  // namespace vumo::transport
