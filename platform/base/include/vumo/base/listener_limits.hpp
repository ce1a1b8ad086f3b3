#pragma once
// What keeps a listener serving when peers hold more connections than it can
// afford: a bounded book of connections that makes room for a newcomer, a
// pause after failed accepts, and a tally that turns a burst of like events
// into a few log lines. Plain bookkeeping with no I/O: the listener closes
// what the book names and sleeps what the pause says.
//
//   ConnectionSlots slots({.max_total = 4096, .max_per_address = 256});
//   auto admitted = slots.admit(peer_ip);
//   for (auto id : admitted.evicted) close(session_of(id));
//   if (!admitted.id) close(newcomer);      // every connection is at work
//   slots.set_evictable(*admitted.id, false);  // a request has begun
//   slots.release(*admitted.id);               // the connection ended
//
// Promises of ConnectionSlots:
// - It never holds more than `max_total` connections in all nor more than
//   `max_per_address` from one address admitted under that limit (each
//   limit at least 1).
// - A newcomer over a limit takes the place of the connection that has been
//   evictable longest: of its own address when the address is full (so one
//   address's flood only recycles its own connections), else of any
//   address. Only when no connection that counts is evictable is the
//   newcomer refused. Evicted connections leave the book at once.
// - A newcomer starts evictable; set_evictable(id, true) restarts its age.
// - Unknown ids (evicted, released) are ignored by every call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vumo::base {

class ConnectionSlots {
 public:
  using Id = uint64_t;
  struct Limits {
    size_t max_total = 4096;
    size_t max_per_address = 256;
  };
  struct Admission {
    std::optional<Id> id;     // none: refused
    std::vector<Id> evicted;  // to be closed by the caller
  };

  explicit ConnectionSlots(Limits limits);

  // `per_address_limit` false: the address shares only the total.
  Admission admit(std::string_view address, bool per_address_limit = true);
  // False when `id` is not in the book (evicted or released).
  bool set_evictable(Id id, bool evictable);
  void release(Id id);

  size_t size() const { return entries_.size(); }
  size_t count_at(std::string_view address) const;

 private:
  // The evictable connections, oldest first, as two intrusive lists (all of
  // them, and each address's own): becoming evictable always makes a
  // connection the newest, so an age is a place in the list, and every
  // call is O(1) without allocating (admit and release aside).
  struct Entry;
  struct Link {
    Entry* prev = nullptr;
    Entry* next = nullptr;
  };
  struct Queue {
    Entry* head = nullptr;
    Entry* tail = nullptr;
  };
  struct Peer {
    size_t count = 0;
    Queue evictable;
  };
  struct Entry {
    Id id = 0;
    Peer* peer = nullptr;
    const std::string* address = nullptr;
    bool evictable = false;
    Link all, own;
  };

  static void push_back(Queue& q, Entry& e, Link Entry::*link);
  static void unlink(Queue& q, Entry& e, Link Entry::*link);
  void make_evictable(Entry& e);
  void make_busy(Entry& e);
  void erase(Id id);

  Limits limits_;
  Id next_ = 1;
  std::unordered_map<Id, Entry> entries_;  // node-based: entries stay put
  std::unordered_map<std::string, Peer> peers_;
  Queue evictable_;
};

// How long a listener waits before accepting again after a failed accept
// (out of descriptors, say): 50 ms after the first failure, doubling to 1 s,
// back to nothing after a success. Only the first failure of a run is worth
// a line; the success that ends the run says how many there were.
class AcceptBackoff {
 public:
  struct Failure {
    std::chrono::milliseconds pause;
    bool first_of_run;
  };
  Failure failed();
  // The failures of the run that a success ends (0 when there was none).
  uint64_t succeeded();

 private:
  uint64_t failures_ = 0;
};

// Counts like events and says when a line about them is due: the first at
// once, later ones at most once per `every`, each line covering the events
// since the last.
class EventTally {
 public:
  explicit EventTally(std::chrono::steady_clock::duration every = std::chrono::seconds(1)) : every_(every) {}
  // Counts one; the number to report when a line is due now, else 0.
  uint64_t note(std::chrono::steady_clock::time_point now);

 private:
  std::chrono::steady_clock::duration every_;
  std::optional<std::chrono::steady_clock::time_point> last_line_;
  uint64_t pending_ = 0;
};

}  // namespace vumo::base
