#pragma once
// Reachability of the swarms the browser lists. A local swarm is reachable
// when its engine runs where its data folder says (the engine's listen
// file, whose /healthz must answer within 400 ms), or, for an engine that
// holds the folder's chain lock without such a file, when a connection to
// its HTTP API (webhook_bind, else the client's config, else
// 127.0.0.1:7777) opens within 400 ms; a remote one when a connection to the
// first address its URL's host resolves to opens within 400 ms (the URL's
// port, else 443 whatever the scheme).
//
// The probes never run in the frame: SwarmProbes hands the entries that are
// due to one worker ("gui-probe") at a time, which probes them in turn and
// reports each result. A row shows "probing" until its first result, then
// the last one; a result is reused while at most 2 whole seconds old, so a
// shown result is at most about three seconds old.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vumo/gui/common/inbox.hpp"
#include "vumo/gui/files/swarm_registry.hpp"

namespace vumo::gui::chrome {

using ProbeClock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds kLocalProbeTimeout{250};
inline constexpr std::chrono::milliseconds kLocalListenProbeTimeout{400};
inline constexpr std::chrono::milliseconds kRemoteProbeTimeout{400};
inline constexpr std::chrono::seconds kProbeReuse{2};  // whole seconds

// Where an entry is probed: host (an IP literal for a local entry) and port,
// whether to look the host up, and the connect time-out. None when the entry
// cannot be probed (no URL, an unparsable local address): unreachable.
struct ProbeTarget {
  std::string host;
  uint16_t port = 0;
  bool lookup = false;
  std::chrono::milliseconds timeout{0};
  bool operator==(const ProbeTarget&) const = default;
};
std::optional<ProbeTarget> probe_target(const files::SwarmEntry& entry);

// The blocking test (a worker's): connect, close at once.
bool probe_swarm(const files::SwarmEntry& entry);

struct ProbeResult {
  bool reachable = false;
  ProbeClock::time_point probed_at;
};

// World resource: the cache by swarm name and the worker in flight.
class SwarmProbes {
 public:
  using Probe = std::function<bool(const files::SwarmEntry&)>;
  explicit SwarmProbes(Probe probe = probe_swarm);

  // The entry's result for this frame: the cached one (none: still probing).
  // An entry whose result is absent or older than kProbeReuse is queued for
  // the next round.
  std::optional<bool> settle(const files::SwarmEntry& entry, ProbeClock::time_point now);
  // After the frame's rows: starts a round for the queued entries unless one
  // is in flight.
  void start_due();
  // Takes the finished results; call once a frame (settle does it too).
  void receive();

  const std::map<std::string, ProbeResult>& results() const { return results_; }
  bool round_in_flight() const { return in_flight_; }

 private:
  struct Report {
    std::string name;
    bool reachable = false;
    ProbeClock::time_point at;
    bool done = false;  // the round's last message
  };
  void start_round();

  Probe probe_;
  std::map<std::string, ProbeResult> results_;
  std::map<std::string, files::SwarmEntry> due_;  // by name: two entries of one name share one result
  std::set<std::string> probing_;                 // the round in flight's names
  bool in_flight_ = false;
  common::Inbox<Report> reports_;  // the round's worker sends, receive drains
};

}  // namespace vumo::gui::chrome
