#pragma once
// ChainLink: how the ES engine reaches the event chain it shares with the
// command path, without knowing who holds it. The holder implements the six
// calls over its one ChainLog and its one mutex, so ES appends and command
// appends are ordered by the same lock.
//
//   std::shared_ptr<ChainLink> link = make_chain_link(std::move(log));
//   ChainGuard held = link->lock();
//   Result<Event> e = link->append_deferred(held, std::move(input));
//
// Promises:
//   - Every call but lock() needs the guard that lock() returned, still held;
//     the guard is the proof, so a caller cannot forget the lock.
//   - append_deferred never forces the file to disk; a flush is the holder's.
//   - read_since stops before integrity_break_seq() (see read_chain_since).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/core/chain_event.hpp"
#include "vumo/core/event_chain.hpp"

namespace vumo::core::es {

using ChainGuard = std::unique_lock<std::mutex>;

class ChainLink {
 public:
  virtual ~ChainLink() = default;

  virtual ChainGuard lock() = 0;
  // Appends one event unsynced and returns it as stored (seq filled in).
  virtual Result<Event> append_deferred(const ChainGuard& held, EventInput input) = 0;
  // Events with seq >= from, in file order.
  virtual Result<std::vector<Event>> read_since(const ChainGuard& held, uint64_t from) = 0;
  // read_since, keeping only the events of `kind`; a holder that can pass
  // over the other lines without parsing them does so.
  virtual Result<std::vector<Event>> read_kind_since(const ChainGuard& held, uint64_t from, std::string_view kind);
  // The seq of the last line appended, 0 for an empty chain.
  virtual uint64_t last_seq(const ChainGuard& held) = 0;
  // Where the hash links were found broken, if they were.
  virtual std::optional<uint64_t> integrity_break_seq(const ChainGuard& held) = 0;
  // The stored hash of the line with this seq, none when there is no such
  // line (the last line's without reading the file).
  virtual Result<std::optional<std::string>> hash_at(const ChainGuard& held, uint64_t seq) = 0;
};

// The events of `kind` from seq `from` on, as read_chain_since gives them.
Result<std::vector<Event>> read_chain_kind_since(ChainLog& log, uint64_t from, std::string_view kind);

// read_chain_hash_at, with the last line's hash taken from the log itself
// rather than the file.
Result<std::optional<std::string>> chain_hash_at(ChainLog& log, uint64_t seq);

// A link that owns its log and its lock: for a chain nobody else appends to
// (tools, tests, benchmarks).
std::shared_ptr<ChainLink> make_chain_link(ChainLog log);

}  // namespace vumo::core::es
