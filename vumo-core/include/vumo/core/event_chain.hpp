#pragma once
// The event chain: an append-only file of Event lines (chain_event.hpp), each
// carrying the SHA-256 of the line before it as stored, so an edited or broken
// history is noticed on open.
//
// One process holds a chain at a time: open_event_log takes an exclusive
// advisory lock on "<path>.lock" (holding the holder's pid). ChainLog has no
// lock of its own; its owner serialises every call.
//
// Open repairs a torn last line (kept in a side file "<path>.torn-<ms>" before
// the file is cut) and reports a break in the middle through broken_at; a
// broken chain stays appendable. read_chain_since stops at that first break;
// read_chain_after starts from a line the caller has verified and stops only
// at a break after it.
//
// An append is all or nothing: when writing or syncing fails the file is cut
// back to the last committed line and last_seq/last_hash stay; if even that
// cut fails the log refuses every later append and flush. A flush that fails
// takes back every line since the last sync the same way (their seqs are
// reused), so deferred appends are either all on disk or all gone, never
// acknowledged on a sync that did not happen. durable_seq/durable_hash name
// the last line known to be on disk.
//
// A flush can also run in two halves (begin_flush, finish_flush): the write
// and the sync then run on the log's own thread ("vumo-chain-sync") while the
// caller goes on. Until the second half the begun lines are not durable; any call that
// writes, syncs or cuts the file finishes a begun flush first, so a line is
// never acknowledged on a sync that later failed.
//
// A log opened at a recorded position (open_event_log_at, a checkpoint's)
// reads and verifies only the lines after it; the lines before it are left
// for verify_chain_prefix, which a caller runs on a thread of its own, and
// every reader that starts before the position walks their links itself.
//
// A reader that wants a few kinds names them with a LineFilter; after a
// full open found every line linked, it parses only the lines that may hold
// them (line k is then seq k), so a long chain costs it a scan, not a parse.
//
// A deferred line given as payload text is written and hashed on another
// thread of the log's ("vumo-chain-line"), in order, while the caller goes
// on: the append fills and answers the line's id and seq at once, and every
// call that needs the lines' bytes or the last hash waits for that thread
// first.
//
// The log reads and writes its file only through the ChainFile it was given
// at open (chain_file.hpp): the file on its descriptor unless a test gives
// one of its own.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/unique_fd.hpp"
#include "vumo/core/chain_event.hpp"
#include "vumo/core/chain_file.hpp"

namespace vumo::core {

// Exclusive advisory lock on a lock file; released (file removed, then
// descriptor closed) when dropped.
class ChainLock {
 public:
  ChainLock() = default;
  ChainLock(std::filesystem::path path, base::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  ChainLock(ChainLock&& o) noexcept = default;
  ChainLock& operator=(ChainLock&& o) noexcept;
  ~ChainLock() { release(); }
  ChainLock(const ChainLock&) = delete;
  ChainLock& operator=(const ChainLock&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool held() const { return fd_.valid(); }

 private:
  void release();
  std::filesystem::path path_;
  base::UniqueFd fd_;
};

// "cannot open lockfile {}: {}", "event chain locked by live pid {} ({})",
// "cannot lock lockfile {}". VUMO_FORCE_UNLOCK=1 removes a stale lock file
// (one that no live process holds) first.
Result<ChainLock> acquire_chain_lock(const std::filesystem::path& lock_path);

// The chain path with ".lock" appended to the file name.
std::filesystem::path lock_path(const std::filesystem::path& chain_path);

// SHA-256 of the bytes, 64 lowercase hex characters.
std::string chain_line_hash(std::string_view bytes);

// 64 "0": the prev_hash of the first line.
std::string zero_chain_hash();

struct EventInput {
  EventClass event_class = EventClass::Control;
  Actor actor = ActorSystem{};
  std::string kind;
  nlohmann::json payload;
  std::optional<std::string> correlation_id;
  std::optional<std::string> causation_id;
};

// Where the next line of a chain will begin: the seq it will carry and its
// byte offset among the committed lines (the file's, then the unwritten
// buffer's). Taken with chain_mark, read on from with read_chain_from_mark.
struct ChainMark {
  // The offset of a mark taken while lines before it were still being
  // written: the log places it once it takes them.
  static constexpr uint64_t kUnplaced = UINT64_MAX;
  uint64_t next_seq = 1;
  uint64_t offset = 0;
};

// Where a chain stands after one of its lines: that line's seq and hash,
// and the byte offset at which the next line begins.
struct ChainPosition {
  uint64_t seq = 0;
  uint64_t offset = 0;
  std::string hash;

  bool operator==(const ChainPosition&) const = default;
};

struct ChainTail;
class ChainSyncer;

// Which lines a reader wants the events of, by what the line holds as
// stored: one of `needles` (`"graph.` for the kinds that begin "graph.");
// none given, every line. Only a first sieve: a reader may pass over a line
// that holds none without parsing it, and the caller still checks each
// event it gets, so a needle that matches more only costs reading more.
struct LineFilter {
  std::vector<std::string> needles;
  bool keeps(std::string_view line) const;
};
class ChainLiner;
struct ChainLinerJob;

// Told once whether the lines a begun flush handed over are on disk.
using FlushLanded = std::function<void(bool durable)>;

class ChainLog {
 public:
  ChainLog(ChainLog&&) noexcept;
  ChainLog& operator=(ChainLog&&) = delete;
  ChainLog(const ChainLog&) = delete;
  // Writes out buffered lines (no sync, errors ignored), then releases the lock.
  ~ChainLog();

  const std::filesystem::path& path() const { return path_; }
  uint64_t last_seq() const { return last_seq_; }
  // Waits for lines still being written: the hash is the last line's.
  const std::string& last_hash();
  uint64_t events_read() const { return events_read_; }
  bool torn_tail_cut() const { return torn_tail_cut_; }
  // Where the torn tail was kept, when one was cut.
  const std::optional<std::filesystem::path>& torn_tail_file() const { return torn_tail_file_; }
  std::optional<uint64_t> broken_at() const { return broken_at_; }
  bool dirty() const { return dirty_; }
  // The last line a sync covered (the file as opened counts as synced).
  uint64_t durable_seq() const { return synced_seq_; }
  // Where the line after the last one a sync covered begins, as
  // read_chain_from_mark takes it.
  ChainMark durable_mark() const { return {synced_seq_ + 1, synced_size_}; }
  const std::string& durable_hash() const { return synced_hash_; }
  // The last synced line with the offset after it.
  ChainPosition durable_position() const { return {synced_seq_, synced_size_, synced_hash_}; }
  // The position the log was opened at, while the lines before it are not
  // verified yet; none after a full open or once they are.
  const std::optional<ChainPosition>& unverified_prefix() const { return unverified_prefix_; }
  // Takes in what verify_chain_prefix found for the prefix named: a break
  // there becomes broken_at (the earliest break counts). A prefix no longer
  // pending is left as it is.
  void settle_prefix(const ChainPosition& prefix, std::optional<uint64_t> broken);
  // How often unsynced lines were taken back. A caller that appended lines
  // and sees this unchanged at its own flush knows no other call dropped
  // them in between (a later line may reuse a dropped line's seq).
  uint64_t take_backs() const { return take_backs_; }

 private:
  friend Result<ChainLog> open_event_log_at(const std::filesystem::path& path, const ChainPosition& at,
                                            std::unique_ptr<ChainFile> file);
  friend Result<std::vector<Event>> read_chain_since(ChainLog& log, uint64_t from, const LineFilter& only);
  friend Result<ChainTail> read_chain_after(ChainLog& log, uint64_t anchor, const LineFilter& only);
  friend Result<std::optional<std::string>> read_chain_hash_at(ChainLog& log, uint64_t seq);
  friend Result<Event> append_chain_event(ChainLog& log, EventInput input, bool deferred);
  friend Result<std::string> append_chain_event_text(ChainLog& log, EventInput input, std::string_view payload_json,
                                                     bool deferred);
  friend Result<void> flush_chain(ChainLog& log);
  friend Result<void> begin_flush(ChainLog& log, FlushLanded landed);
  friend Result<void> finish_flush(ChainLog& log);
  friend Result<std::string> read_chain_file(ChainLog& log);
  friend ChainMark chain_mark(ChainLog& log);
  friend Result<std::vector<Event>> read_chain_from_mark(ChainLog& log, const ChainMark& mark);

  ChainLog(std::filesystem::path path, ChainLock lock, std::unique_ptr<ChainFile> file);
  // A log with its lock taken (the folder made) and its file open, before
  // any line is read.
  static Result<ChainLog> open_locked(const std::filesystem::path& path, std::unique_ptr<ChainFile> file);
  // Walks `text` (the file's bytes from `base` on) on from `walk`, noting
  // breaks and counting events; cuts a torn last line.
  Result<void> take_lines(std::string_view text, uint64_t base, uint64_t& last_seq, std::string& last_hash);
  // Takes the file's size once its lines are read: appends go on from there.
  Result<void> start_appending();
  // The one append both public forms share: makes `ev` of `input` (all but
  // the payload, which the caller sets or gives as `payload_json`) and the
  // line's own fields, and writes its line.
  Result<void> append(EventInput& input, Event& ev, const std::string_view* payload_json, bool deferred);
  // Writes the buffer plus `extra` to the file; on failure cuts the file back.
  Result<void> write_out(std::string_view extra);
  Result<void> sync();
  bool cut_back(uint64_t size);
  void mark_synced();
  // Drops every line after the last sync; false when the file could not be cut.
  bool take_back_unsynced();
  // Waits for a begun flush and settles it (see finish_flush); its outcome
  // is kept for finish_flush when another call settles it first.
  void settle();
  // Hands a deferred line to the line thread when it may go there (its
  // texts are valid UTF-8 and the buffer has room); false leaves it to the
  // caller. `ev` is filled but for prev_hash.
  bool hand_off(Event& ev, std::string_view payload_json);
  // Waits for the lines handed off and takes them into the buffer, with the
  // last one's hash. An error (a line the thread could not write) takes back
  // every line since the last sync.
  Result<void> catch_up();

  // A begun flush: the position its sync covers.
  struct Flight {
    uint64_t size = 0;
    uint64_t seq = 0;
    std::string hash;
  };

  std::filesystem::path path_;
  ChainLock lock_;
  std::unique_ptr<ChainFile> file_;
  std::string buffer_;        // committed lines not yet written to the file
  std::string flight_bytes_;  // a begun flush's lines, written by the sync thread
  uint64_t file_size_ = 0;    // bytes of committed lines in the file
  uint64_t last_seq_ = 0;
  std::string last_hash_;
  uint64_t synced_size_ = 0;  // file_size_, last_seq_, last_hash_ at the last sync
  uint64_t synced_seq_ = 0;
  std::string synced_hash_;
  uint64_t events_read_ = 0;
  bool torn_tail_cut_ = false;
  std::optional<std::filesystem::path> torn_tail_file_;
  std::optional<uint64_t> broken_at_;
  bool walked_whole_ = false;                       // opened from the first line, every line walked
  std::optional<ChainPosition> opened_at_;          // where open_event_log_at started reading
  std::optional<ChainPosition> unverified_prefix_;  // opened_at_ until the lines before it verify
  bool dirty_ = false;
  uint64_t take_backs_ = 0;
  bool poisoned_ = false;                     // a failed append could not be undone
  std::unique_ptr<ChainSyncer> syncer_;       // started by the first begin_flush
  std::unique_ptr<ChainLiner> liner_;         // started by the first line handed off
  std::vector<ChainLinerJob> handing_;        // handed off, not yet given to its thread
  size_t handed_off_ = 0;                     // lines handed off since the last catch_up
  size_t handed_off_bytes_ = 0;               // their payloads' bytes
  std::optional<uint64_t> unplaced_mark_;     // the seq of the last mark taken unplaced
  std::optional<ChainMark> placed_mark_;      // that mark with its offset, once known
  std::optional<Flight> flight_;              // a begun flush not yet settled
  std::optional<std::string> settled_error_;  // a begun flush that failed, settled early
};

// Opens the chain at `path` doing its I/O through `file` (none: an
// FdChainFile).
Result<ChainLog> open_event_log(const std::filesystem::path& path, std::unique_ptr<ChainFile> file = nullptr);
// Opens the chain reading only the lines after `at`, when the file still
// holds, just before at.offset, the line with at.seq hashing to at.hash, and
// the line at at.offset (if any) is the one after it; otherwise it opens as
// open_event_log does (unverified_prefix() then says none).
Result<ChainLog> open_event_log_at(const std::filesystem::path& path, const ChainPosition& at,
                                   std::unique_ptr<ChainFile> file = nullptr);
// Walks the links of the lines before `prefix` (from the file's start up to
// prefix.offset) without the log: the first break there, numbered as
// broken_at numbers breaks, or none. Reads the file in pieces, so it may run
// on any thread while the log's owner appends; `stop`, once set, ends it
// with an error.
Result<std::optional<uint64_t>> verify_chain_prefix(const std::filesystem::path& path, const ChainPosition& prefix,
                                                    const std::atomic<bool>* stop = nullptr);
// Appends one event; with `deferred` the line may wait in the 1 MiB buffer
// until the next flush.
Result<Event> append_chain_event(ChainLog& log, EventInput input, bool deferred);
// The same line for a payload given as the text input.payload.dump() would
// give (compact JSON; the caller vouches for it, as it is written into the
// line as it stands, and input.payload is not read). Answers the line's id
// only: for callers that append many small lines and keep nothing of them.
Result<std::string> append_chain_event_text(ChainLog& log, EventInput input, std::string_view payload_json,
                                            bool deferred);
// Writes the buffer and syncs the file. On failure every line since the last
// sync is taken back (see above) and the error returned.
Result<void> flush_chain(ChainLog& log);
// The first half of a flush: hands the buffer to the log's thread, which
// writes it out and syncs. A failed write is reported by finish_flush.
// `landed`, when given, is told on that thread as soon as the sync returns,
// before any wait for the flush does (so a caller can answer whoever waits
// for those lines without a second thread polling); with nothing to write it
// is told `true` before begin_flush returns, and not at all on an error. It
// must not call into the log.
Result<void> begin_flush(ChainLog& log, FlushLanded landed = nullptr);
// The second half: waits for the begun write and sync. Success makes the
// lines handed over by begin_flush durable (lines appended since stay for the next flush); on
// failure every line since the last sync is taken back, as flush_chain does,
// and the error returned. Without a begun flush it does nothing.
Result<void> finish_flush(ChainLog& log);
// Events with seq >= from, in file order, stopping at the first unreadable
// line or at the break.
Result<std::vector<Event>> read_chain_since(ChainLog& log, uint64_t from);
// read_chain_since, giving only the events whose lines `only` keeps.
Result<std::vector<Event>> read_chain_since(ChainLog& log, uint64_t from, const LineFilter& only);
// The mark after the last committed line.
ChainMark chain_mark(ChainLog& log);
// The events from a mark on, as read_chain_since(log, mark.next_seq) gives
// them, but reading only the bytes after the mark and without a flush (the
// lines still in the buffer are read from memory), so a reader that follows
// the chain pays for the new lines, not for the whole file. A mark whose
// lines are gone (a failed flush took them back) reads as read_chain_since.
Result<std::vector<Event>> read_chain_from_mark(ChainLog& log, const ChainMark& mark);
// The stored hash of the line with this seq, none when there is no such line.
Result<std::optional<std::string>> read_chain_hash_at(ChainLog& log, uint64_t seq);

// The chain after an anchor line, split where the links stop.
struct ChainTail {
  // The records after the anchor, in file order, each linking to the line
  // before it (hash and seq); with a LineFilter, those whose lines it keeps.
  std::vector<Event> linked;
  // How many lines after the anchor link, kept or not.
  uint64_t linked_lines = 0;
  // The first line after the anchor that does not link, numbered as
  // broken_at numbers breaks (its seq, or the seq due there for a line that
  // does not parse).
  std::optional<uint64_t> broken_at;
  // Every line after the anchor as stored, and where in it the first line
  // that does not link begins (its size when all link).
  std::string text;
  size_t unlinked_at = 0;

  std::string_view unlinked() const { return std::string_view(text).substr(unlinked_at); }
};

// The anchor is the first line whose seq is `anchor` (the start of the file
// for 0); when no line carries it, the tail begins at the first line with a
// greater seq. A break before the anchor does not stop this reader, so the
// records that link on from a verified stamp are not lost to an older break.
Result<ChainTail> read_chain_after(ChainLog& log, uint64_t anchor);
Result<ChainTail> read_chain_after(ChainLog& log, uint64_t anchor, const LineFilter& only);

}  // namespace vumo::core
