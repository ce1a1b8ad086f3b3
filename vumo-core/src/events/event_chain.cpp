#include "vumo/core/event_chain.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "vumo/base/encoding.hpp"
#include "vumo/base/setting_env.hpp"
#include "vumo/base/thread.hpp"
#include "vumo/base/unique_fd.hpp"
#include "vumo/core/private_file.hpp"
#include "vumo/core/ulid.hpp"
#include "vumo/sink/terminal.hpp"

namespace fs = std::filesystem;

namespace vumo::core {
namespace {

// A frame's lines (two for every webhook request of a batch of hundreds)
// fit, so the frame thread leaves writing them to the flush's thread.
constexpr size_t kWriteBuffer = 1024 * 1024;
constexpr int kLockAttempts = 8;

std::string os_error(int err) { return std::strerror(err); }

Result<void> write_all(int fd, std::string_view data) {
  if (auto w = base::write_all(fd, data); !w) return Err(os_error(w.error()));
  return base::Ok();
}

std::string read_fd_text(int fd) {
  std::string out;
  if (::lseek(fd, 0, SEEK_SET) != 0) return out;
  char buf[256];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string trim_ascii(std::string s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

int64_t wall_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : ms;
}

// VUMO_FORCE_UNLOCK=1: an operator clearing a lock file left behind. Only a
// file that no live process holds is removed.
void force_unlock(const fs::path& lp) {
  struct stat st {};
  if (::lstat(lp.c_str(), &st) != 0) return;
  base::UniqueFd fd(::open(lp.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) return;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
    sink::terminal_line(sink::Severity::Warn,
                        fmt::format("[chain] VUMO_FORCE_UNLOCK=1: removing pre-existing lockfile {} before acquiring "
                                    "(operator override)",
                                    lp.string()));
    ::unlink(lp.c_str());
  } else {
    sink::terminal_line(
        sink::Severity::Warn,
        fmt::format("[chain] VUMO_FORCE_UNLOCK=1: lockfile {} is held by a live process; not removing", lp.string()));
  }
}

bool same_file(int fd, const fs::path& p) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::stat(p.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Keeps bytes that are about to leave the chain in a file of their own
// ("<chain>.<tag>-<ms>"): created exclusively, owner-only, synced.
Result<fs::path> save_side_file(const fs::path& path, std::string_view tag, std::string_view bytes) {
  for (int n = 0; n < 100; ++n) {
    fs::path side = path;
    side += fmt::format(".{}-{}{}", tag, wall_ms(), n == 0 ? std::string() : fmt::format("-{}", n));
    base::UniqueFd fd(::open(side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      return Err(os_error(errno));
    }
    auto w = write_all(fd.get(), bytes);
    bool synced = w.ok() && ::fsync(fd.get()) == 0;
    int err = errno;
    fd.reset();
    if (!w) return std::move(w).take_error();
    if (!synced) return Err(os_error(err));
    if (fs::path folder = side.parent_path(); !folder.empty()) (void)sync_folder(folder);
    return side;
  }
  return Err("no free side file name");
}

// `size` bytes of the file from `offset`; none when the file holds fewer.
std::optional<std::string> read_span(ChainFile& file, uint64_t offset, uint64_t size) {
  std::string out(size, '\0');
  auto got = file.read_at(offset, out);
  if (!got || *got < size) return std::nullopt;
  return out;
}

// The whole file as it stands.
Result<std::string, int> read_whole(ChainFile& file) {
  auto size = file.size();
  if (!size) return size.error();
  std::string out(*size, '\0');
  auto got = file.read_at(0, out);
  if (!got) return got.error();
  out.resize(*got);
  return out;
}

// The link rule between consecutive lines: a line links when it parses,
// names the hash of the line before it and carries the next seq. Every line
// becomes "the line before" of the next, linked or not; a line that does not
// parse leaves the seq where it was.
struct LinkWalk {
  uint64_t last_seq = 0;
  std::string last_hash = zero_chain_hash();

  // The seq a break at this line is reported with.
  uint64_t break_seq(const Event* ev) const { return ev ? ev->seq : last_seq + 1; }

  bool step(std::string_view line, const Event* ev) {
    const bool linked = ev && ev->prev_hash == last_hash && ev->seq == last_seq + 1;
    if (ev) last_seq = ev->seq;
    last_hash = chain_line_hash(line);
    return linked;
  }
};

// Splits at line feeds, skipping empty pieces unless asked to keep them
// (open counts an empty line as a line that does not parse); a last piece
// without a line feed counts as a line.
std::vector<std::string_view> split_lines(std::string_view content, bool keep_empty = false) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t nl = content.find('\n', pos);
    size_t end = nl == std::string_view::npos ? content.size() : nl;
    if (end > pos || keep_empty) out.push_back(content.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Lock

ChainLock& ChainLock::operator=(ChainLock&& o) noexcept {
  if (this != &o) {
    release();
    path_ = std::move(o.path_);
    fd_ = std::move(o.fd_);
  }
  return *this;
}

void ChainLock::release() {
  if (!fd_) return;
  // Unlinked before the close: a process that locks the file after the close
  // must find it gone from the path, not have it removed under its lock.
  ::unlink(path_.c_str());
  fd_.reset();
}

fs::path lock_path(const fs::path& chain_path) {
  fs::path p = chain_path;
  p += ".lock";
  return p;
}

Result<ChainLock> acquire_chain_lock(const fs::path& lp) {
  if (base::env_raw("VUMO_FORCE_UNLOCK") == std::optional<std::string>("1")) {
    force_unlock(lp);
  }
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    base::UniqueFd fd(::open(lp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return Err("cannot open lockfile {}: {}", lp.string(), os_error(errno));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) {
        std::string holder = trim_ascii(read_fd_text(fd.get()));
        return Err("event chain locked by live pid {} ({})", holder.empty() ? "?" : holder, lp.string());
      }
      return Err("cannot lock lockfile {}", lp.string());
    }
    // The previous holder removes the file on release; a lock taken on a file
    // that is no longer at the path guards nothing, so try again.
    if (!same_file(fd.get(), lp)) continue;
    if (::ftruncate(fd.get(), 0) == 0 && ::lseek(fd.get(), 0, SEEK_SET) == 0) {
      (void)write_all(fd.get(), fmt::to_string(::getpid()));
      ::fsync(fd.get());
    }
    return ChainLock(lp, std::move(fd));
  }
  return Err("cannot lock lockfile {}", lp.string());
}

std::string chain_line_hash(std::string_view bytes) { return base::sha256_hex(bytes); }
std::string zero_chain_hash() { return std::string(64, '0'); }

// The thread a begun flush writes and syncs on, one flush at a time: start
// hands it the file and the bytes to append (left alone until wait
// returns), wait answers the errno of the write or the sync (0 when both
// succeeded).
class ChainSyncer {
 public:
  ChainSyncer() : thread_(base::spawn_named("vumo-chain-sync", [this] { run(); })) {}
  ~ChainSyncer() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  ChainSyncer(const ChainSyncer&) = delete;
  ChainSyncer& operator=(const ChainSyncer&) = delete;

  // False in a child forked after the thread started: the thread did not
  // come along, so nothing may wait for it or join it there.
  bool ours() const { return owner_ == ::getpid(); }

  void start(ChainFile* file, const std::string* bytes, FlushLanded landed) {
    {
      std::lock_guard lock(mu_);
      file_ = file;
      bytes_ = bytes;
      landed_ = std::move(landed);
      requested_ = true;
      done_ = false;
    }
    cv_.notify_all();
  }

  int wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return done_; });
    return err_;
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return requested_ || stop_; });
      if (!requested_) return;
      requested_ = false;
      ChainFile* file = file_;
      const std::string* bytes = bytes_;
      FlushLanded landed = std::move(landed_);
      landed_ = nullptr;
      lock.unlock();
      int err = 0;
      if (auto w = file->append(*bytes); !w) err = w.error();
      if (err == 0)
        if (auto s = file->sync(); !s) err = s.error();
      // Told before the flight counts as done, so whoever waits for it also
      // finds what the callback answered.
      if (landed) landed(err == 0);
      lock.lock();
      err_ = err;
      done_ = true;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  const pid_t owner_ = ::getpid();
  ChainFile* file_ = nullptr;
  const std::string* bytes_ = nullptr;
  FlushLanded landed_;
  int err_ = 0;
  bool requested_ = false;
  bool done_ = true;
  bool stop_ = false;
  std::jthread thread_;  // last: joined before the state it reads goes
};

// The thread deferred lines are written and hashed on, in the order they
// were handed over: a line carries the hash of the one before it, which the
// first line of a run (the first since the last take) brings along.
struct ChainLinerJob {
  // Spelled out so that emplace_back builds a job in place under clang too.
  ChainLinerJob(Event e, std::string p, std::optional<std::string> s, bool m)
      : ev(std::move(e)), payload(std::move(p)), seed(std::move(s)), marked(m) {}

  Event ev;  // all but prev_hash
  std::string payload;
  std::optional<std::string> seed;  // the hash of the line before, for the first of a run
  bool marked = false;              // an unplaced mark names this line
};

class ChainLiner {
 public:
  using Job = ChainLinerJob;

  ChainLiner() : thread_(base::spawn_named("vumo-chain-line", [this] { run(); })) {}
  ~ChainLiner() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      asleep_ = false;
    }
    wake_.notify_all();
    thread_.join();
  }
  ChainLiner(const ChainLiner&) = delete;
  ChainLiner& operator=(const ChainLiner&) = delete;

  // As ChainSyncer::ours.
  bool ours() const { return owner_ == ::getpid(); }

  // Lines handed over in a batch at a time: a wake is a system call, and
  // lines come faster than one a wake.
  static constexpr size_t kBatch = 16;

  // Takes the jobs, leaving `jobs` empty (with room for the next).
  void add(std::vector<Job>& jobs) {
    std::lock_guard lock(mu_);
    // The thread takes every job at once, so the queue is mostly empty: the
    // jobs then change hands with their vector, not one by one.
    if (jobs_.empty())
      jobs_.swap(jobs);
    else
      jobs_.insert(jobs_.end(), std::make_move_iterator(jobs.begin()), std::make_move_iterator(jobs.end()));
    jobs.clear();
    if (asleep_) {
      asleep_ = false;
      wake_.notify_one();
    }
  }

  struct Taken {
    std::string hash;               // the last line's
    std::optional<size_t> mark_at;  // where the marked line begins among the bytes taken
  };

  // Waits for every line handed over, writes the lines of `tail` (which
  // were not handed over) after them here, appends all their bytes to `out`
  // and answers the last one's hash. An error when a line could not be
  // written; the lines after it were dropped too, and nothing is appended.
  //
  // The tail is written on the calling thread: it waits anyway, and a
  // frame's last few lines are not worth waking the thread and being woken
  // back by it.
  Result<Taken> take(std::vector<Job>& tail, std::string& out) {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return jobs_.empty() && !busy_; });
    if (!tail.empty()) {
      // The thread sleeps while the lock is held, so its state is ours.
      std::optional<size_t> mark_at;
      std::optional<std::string> error;
      if (!error_) error = write(tail, text_, mark_at);
      tail.clear();
      keep(error, mark_at);
    }
    const std::optional<size_t> mark_at = std::exchange(mark_at_, std::nullopt);
    if (error_) {
      written_.clear();
      return Err(*std::exchange(error_, std::nullopt));
    }
    if (out.empty())
      out.swap(written_);
    else
      out += written_;
    written_.clear();
    return Taken{hash_, mark_at};
  }

 private:
  void run() {
    std::vector<Job> batch;
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return !asleep_; });
      if (stop_) return;
      while (!jobs_.empty()) {
        batch.swap(jobs_);
        busy_ = true;
        const bool failed = error_.has_value();
        lock.unlock();
        std::optional<std::string> error;
        std::optional<size_t> mark_at;
        if (!failed) error = write(batch, text_, mark_at);
        batch.clear();
        lock.lock();
        keep(error, mark_at);
        busy_ = false;
      }
      asleep_ = true;
      idle_.notify_all();
    }
  }

  // Under mu_: what write() made of a batch joins what was written before.
  void keep(std::optional<std::string>& error, std::optional<size_t> mark_at) {
    if (error) error_ = std::move(error);
    if (mark_at) mark_at_ = written_.size() + *mark_at;
    written_ += text_;
    text_.clear();
  }

  // The batch's lines onto `text`; at a line that cannot be written, the
  // error (and nothing of that line or the ones after it).
  std::optional<std::string> write(std::vector<Job>& batch, std::string& text, std::optional<size_t>& mark_at) {
    for (auto& job : batch) {
      if (job.marked) mark_at = text.size();
      if (job.seed) hash_ = std::move(*job.seed);
      job.ev.prev_hash = std::move(hash_);
      auto line = write_event_line(job.ev, job.payload);
      if (!line) return fmt::format("cannot serialize event {}: {}", job.ev.kind, line.error());
      hash_ = chain_line_hash(*line);
      text += *line;
      text += '\n';
    }
    return std::nullopt;
  }

  std::mutex mu_;
  std::condition_variable wake_, idle_;
  const pid_t owner_ = ::getpid();
  std::vector<Job> jobs_;
  std::string written_;
  std::string text_;               // a batch's lines while they are written; with hash_, the writer's own
  std::string hash_;               // the last line's
  std::optional<size_t> mark_at_;  // in written_
  std::optional<std::string> error_;
  bool asleep_ = true;
  bool busy_ = false;
  bool stop_ = false;
  std::jthread thread_;  // last: joined before the state it reads goes
};

// ---------------------------------------------------------------------------
// ChainLog

ChainLog::ChainLog(fs::path path, ChainLock lock, std::unique_ptr<ChainFile> file)
    : path_(std::move(path)),
      lock_(std::move(lock)),
      file_(std::move(file)),
      last_hash_(zero_chain_hash()),
      synced_hash_(last_hash_) {}

// A begun flush is settled before anything moves: the sync thread writes
// from the flight's bytes where they stand.
ChainLog::ChainLog(ChainLog&& o) noexcept
    : path_((o.settle(), (void)o.catch_up(), std::move(o.path_))),
      lock_(std::move(o.lock_)),
      file_(std::move(o.file_)),
      buffer_(std::move(o.buffer_)),
      flight_bytes_(std::move(o.flight_bytes_)),
      file_size_(o.file_size_),
      last_seq_(o.last_seq_),
      last_hash_(std::move(o.last_hash_)),
      synced_size_(o.synced_size_),
      synced_seq_(o.synced_seq_),
      synced_hash_(std::move(o.synced_hash_)),
      events_read_(o.events_read_),
      torn_tail_cut_(o.torn_tail_cut_),
      torn_tail_file_(std::move(o.torn_tail_file_)),
      broken_at_(o.broken_at_),
      walked_whole_(o.walked_whole_),
      opened_at_(std::move(o.opened_at_)),
      unverified_prefix_(std::move(o.unverified_prefix_)),
      dirty_(o.dirty_),
      take_backs_(o.take_backs_),
      poisoned_(o.poisoned_),
      syncer_(std::move(o.syncer_)),
      liner_(std::move(o.liner_)),
      handing_(std::move(o.handing_)),
      placed_mark_(std::move(o.placed_mark_)),
      flight_(std::exchange(o.flight_, std::nullopt)),
      settled_error_(std::exchange(o.settled_error_, std::nullopt)) {
  o.buffer_.clear();
  o.flight_bytes_.clear();
}

ChainLog::~ChainLog() {
  settle();
  (void)catch_up();
  if (file_ && !buffer_.empty() && !poisoned_) (void)file_->append(buffer_);
  if (syncer_ && !syncer_->ours()) (void)syncer_.release();  // its thread is not in this process
  if (liner_ && !liner_->ours()) (void)liner_.release();
}

const std::string& ChainLog::last_hash() {
  (void)catch_up();
  return last_hash_;
}

bool ChainLog::hand_off(Event& ev, std::string_view payload_json) {
  // About what a line adds to its payload: past the buffer's size, the line
  // goes the caller's way, which writes the buffer out.
  constexpr size_t kEnvelope = 512;
  const size_t bytes = payload_json.size() + kEnvelope;
  if (!flight_ && buffer_.size() + handed_off_bytes_ + bytes > kWriteBuffer) return false;
  if (!event_line_writable(ev)) return false;
  std::optional<std::string> seed;
  if (handed_off_ == 0) {
    // Nothing waits on the thread at the start of a run, so a child forked
    // after it started (which has none) can start its own; see
    // ChainSyncer::ours.
    if (liner_ && !liner_->ours()) (void)liner_.release();
    if (!liner_) liner_ = std::make_unique<ChainLiner>();
    seed = last_hash_;
  }
  const bool marked = unplaced_mark_ == ev.seq;
  ChainLiner::Job& job = handing_.emplace_back(std::move(ev), std::string(payload_json), std::move(seed), marked);
  ev.id = job.ev.id;
  ++handed_off_;
  handed_off_bytes_ += bytes;
  // Handed over a few at a time: the thread's lock is taken once for them.
  if (handing_.size() >= ChainLiner::kBatch) liner_->add(handing_);
  return true;
}

Result<void> ChainLog::catch_up() {
  if (handed_off_ == 0) return base::Ok();
  handed_off_ = 0;
  handed_off_bytes_ = 0;
  if (!liner_->ours()) {
    // Forked while lines were being written: they stay with the parent,
    // whose file this is too, so the child writes nothing more.
    (void)liner_.release();
    poisoned_ = true;
    return Err("cannot append to {}: lines being written stayed with the process that forked", path_.string());
  }
  const uint64_t taken_at = file_size_ + flight_bytes_.size() + buffer_.size();
  auto taken = liner_->take(handing_, buffer_);
  const std::optional<uint64_t> mark_seq = std::exchange(unplaced_mark_, std::nullopt);
  if (!taken) {
    settle();
    take_back_unsynced();
    return Err("cannot append to {}: {}", path_.string(), taken.error());
  }
  last_hash_ = std::move(taken->hash);
  // The mark's line is among those taken, or it is the next one.
  if (mark_seq && taken->mark_at)
    placed_mark_ = ChainMark{*mark_seq, taken_at + *taken->mark_at};
  else if (mark_seq && *mark_seq == last_seq_ + 1)
    placed_mark_ = ChainMark{*mark_seq, file_size_ + flight_bytes_.size() + buffer_.size()};
  return base::Ok();
}

void ChainLog::settle() {
  if (!flight_) return;
  // A flight begun before a fork is not known to have reached the disk.
  const int err = syncer_->ours() ? syncer_->wait() : ECHILD;
  Flight flight = std::move(*flight_);
  flight_.reset();
  if (err == 0) {
    file_size_ += flight_bytes_.size();
    flight_bytes_.clear();
    synced_size_ = flight.size;
    synced_seq_ = flight.seq;
    synced_hash_ = std::move(flight.hash);
    return;
  }
  take_back_unsynced();
  settled_error_ = fmt::format("cannot flush {}: {}", path_.string(), os_error(err));
}

bool ChainLog::cut_back(uint64_t size) {
  if (!file_->cut(size)) {
    poisoned_ = true;
    return false;
  }
  file_size_ = size;
  return true;
}

Result<void> ChainLog::write_out(std::string_view extra) {
  settle();
  VUMO_TRY(catch_up());
  // Written from the buffer itself, which keeps its memory for the next lines.
  const size_t buffered = buffer_.size();
  buffer_.append(extra);
  if (buffer_.empty()) return base::Ok();
  uint64_t before = file_size_;
  if (auto w = file_->append(buffer_); !w) {
    buffer_.resize(buffered);
    cut_back(before);
    return Err(os_error(w.error()));
  }
  file_size_ = before + buffer_.size();
  buffer_.clear();
  return base::Ok();
}

void ChainLog::mark_synced() {
  synced_size_ = file_size_;
  synced_seq_ = last_seq_;
  synced_hash_ = last_hash_;
  dirty_ = false;
}

bool ChainLog::take_back_unsynced() {
  (void)catch_up();  // the lines handed off go too
  ++take_backs_;
  buffer_.clear();
  flight_bytes_.clear();
  last_seq_ = synced_seq_;
  last_hash_ = synced_hash_;
  dirty_ = false;
  return cut_back(synced_size_);
}

Result<void> ChainLog::sync() {
  settle();
  if (auto s = file_->sync(); !s) return Err(os_error(s.error()));
  return base::Ok();
}

namespace {

// One line as the walk takes it: whether it parses, its seq and prev_hash
// when it does, and its own hash.
struct WalkedLine {
  bool parsed = false;
  uint64_t seq = 0;
  std::string prev_hash;
  std::string hash;
};

// What walking the lines of text[begin, end) found without knowing the state
// the walk reaches them in. Only the lines up to the first that parses need
// that state (`lead`); from there the walk is the piece's own.
struct PieceWalk {
  std::vector<WalkedLine> lead;
  std::optional<uint64_t> first_break;  // after the lead
  uint64_t events = 0;                  // after the lead
  uint64_t last_seq = 0;
  std::string last_hash;
  std::optional<size_t> torn_at;  // an unfinished or unreadable last line of the text
};

PieceWalk walk_piece(std::string_view text, size_t begin, size_t end) {
  PieceWalk out;
  std::optional<LinkWalk> walk;
  for (size_t pos = begin; pos < end;) {
    const size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      out.torn_at = pos;
      break;
    }
    const std::string_view line = text.substr(pos, nl - pos);
    auto ev = parse_event_line(line);
    // An unreadable last line is a write cut short, not a break.
    if (!ev && nl + 1 >= text.size()) {
      out.torn_at = pos;
      break;
    }
    pos = nl + 1;
    if (!walk) {
      WalkedLine& l = out.lead.emplace_back();
      l.hash = chain_line_hash(line);
      if (!ev) continue;
      l.parsed = true;
      l.seq = ev->seq;
      l.prev_hash = ev->prev_hash;
      walk.emplace(LinkWalk{l.seq, l.hash});
      continue;
    }
    const Event* parsed = ev ? &*ev : nullptr;
    const uint64_t at = walk->break_seq(parsed);
    if (!walk->step(line, parsed) && !out.first_break) out.first_break = at;
    if (ev) ++out.events;
  }
  if (walk) {
    out.last_seq = walk->last_seq;
    out.last_hash = std::move(walk->last_hash);
  }
  return out;
}

// Where to cut `text` into about `count` pieces of whole lines.
std::vector<size_t> piece_bounds(std::string_view text, size_t count) {
  std::vector<size_t> bounds{0};
  for (size_t i = 1; i < count; ++i) {
    const size_t nl = text.find('\n', std::max(bounds.back(), text.size() / count * i));
    if (nl == std::string_view::npos || nl + 1 >= text.size()) break;
    bounds.push_back(nl + 1);
  }
  bounds.push_back(text.size());
  return bounds;
}

}  // namespace

Result<void> ChainLog::take_lines(std::string_view text, uint64_t base, uint64_t& last_seq, std::string& last_hash) {
  // Parsing is what a long chain costs at open: its lines are parsed and
  // hashed in pieces on several threads, then the pieces' walks are joined
  // in file order, which finds the breaks a walk line by line finds.
  constexpr size_t kPieceBytes = 4 * 1024 * 1024;
  const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
  const std::vector<size_t> bounds = piece_bounds(text, std::min(threads, text.size() / kPieceBytes + 1));
  std::vector<PieceWalk> pieces(bounds.size() - 1);
  {
    std::vector<std::jthread> workers;
    for (size_t i = 1; i < pieces.size(); ++i)
      workers.push_back(
          base::spawn_named("vumo-chain-open", [&, i] { pieces[i] = walk_piece(text, bounds[i], bounds[i + 1]); }));
    pieces[0] = walk_piece(text, bounds[0], bounds[1]);
  }
  std::optional<size_t> torn_at;
  LinkWalk walk{last_seq, last_hash};
  for (PieceWalk& piece : pieces) {
    for (WalkedLine& l : piece.lead) {
      const bool linked = l.parsed && l.prev_hash == walk.last_hash && l.seq == walk.last_seq + 1;
      const uint64_t at = l.parsed ? l.seq : walk.last_seq + 1;
      if (!linked && !broken_at_) broken_at_ = at;
      if (l.parsed) {
        walk.last_seq = l.seq;
        ++events_read_;
      }
      walk.last_hash = std::move(l.hash);
    }
    if (!piece.lead.empty() && piece.lead.back().parsed) {
      if (piece.first_break && !broken_at_) broken_at_ = piece.first_break;
      events_read_ += piece.events;
      walk.last_seq = piece.last_seq;
      walk.last_hash = std::move(piece.last_hash);
    }
    if (piece.torn_at) {
      torn_at = piece.torn_at;
      break;
    }
  }
  last_seq = walk.last_seq;
  last_hash = walk.last_hash;
  last_seq_ = walk.last_seq;
  last_hash_ = walk.last_hash;
  if (torn_at) {
    auto side = save_side_file(path_, "torn", text.substr(*torn_at));
    if (!side) return Err("cannot truncate torn tail of {}: {}", path_.string(), side.error());
    if (auto t = file_->cut(base + *torn_at); !t) {
      return Err("cannot truncate torn tail of {}: {}", path_.string(), os_error(t.error()));
    }
    (void)file_->sync();
    torn_tail_cut_ = true;
    torn_tail_file_ = *side;
  }
  return base::Ok();
}

Result<void> ChainLog::start_appending() {
  if (auto size = file_->size()) file_size_ = *size;
  mark_synced();
  return base::Ok();
}

Result<ChainLog> ChainLog::open_locked(const fs::path& path, std::unique_ptr<ChainFile> file) {
  if (fs::path parent = path.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return Err("cannot create {}: {}", parent.string(), ec.message());
  }
  auto lock = acquire_chain_lock(lock_path(path));
  if (!lock) return std::move(lock).take_error();
  if (!file) file = std::make_unique<FdChainFile>();
  if (auto o = file->open(path); !o) return Err("cannot open {}: {}", path.string(), os_error(o.error()));
  return ChainLog(path, std::move(*lock), std::move(file));
}

namespace {

// The line that ends just before `offset` (its line feed at offset - 1).
std::optional<std::string> line_before(ChainFile& file, uint64_t offset) {
  if (offset == 0) return std::nullopt;
  for (uint64_t window = 4096;; window *= 2) {
    const uint64_t from = offset > window ? offset - window : 0;
    auto bytes = read_span(file, from, offset - from);
    if (!bytes || bytes->back() != '\n') return std::nullopt;
    const std::string_view body(bytes->data(), bytes->size() - 1);
    if (const size_t nl = body.rfind('\n'); nl != std::string_view::npos) return std::string(body.substr(nl + 1));
    if (from == 0) return std::string(body);
  }
}

// The file's bytes after `at` when the line before at.offset is at.seq
// hashing to at.hash and the first line after it links on from it.
std::optional<std::string> tail_after(ChainFile& file, const ChainPosition& at) {
  auto size = file.size();
  if (!size || *size < at.offset) return std::nullopt;
  auto anchor = line_before(file, at.offset);
  if (!anchor || chain_line_hash(*anchor) != at.hash) return std::nullopt;
  auto anchor_ev = parse_event_line(*anchor);
  if (!anchor_ev || anchor_ev->seq != at.seq) return std::nullopt;
  auto tail = read_span(file, at.offset, *size - at.offset);
  if (!tail) return std::nullopt;
  if (const size_t nl = tail->find('\n'); nl != std::string::npos) {
    auto next = parse_event_line(std::string_view(*tail).substr(0, nl));
    if (!next || next->seq != at.seq + 1 || next->prev_hash != at.hash) return std::nullopt;
  }
  return tail;
}

}  // namespace

Result<ChainLog> open_event_log(const fs::path& path, std::unique_ptr<ChainFile> file) {
  return open_event_log_at(path, ChainPosition{}, std::move(file));
}

Result<ChainLog> open_event_log_at(const fs::path& path, const ChainPosition& at, std::unique_ptr<ChainFile> file) {
  auto log = ChainLog::open_locked(path, std::move(file));
  if (!log) return log;
  const bool placed = at.seq > 0 && at.offset > 0 && !at.hash.empty();
  // A position the file no longer fits is not trusted: every line is read.
  if (auto tail = placed ? tail_after(*log->file_, at) : std::nullopt) {
    uint64_t seq = at.seq;
    std::string hash = at.hash;
    VUMO_TRY(log->take_lines(*tail, at.offset, seq, hash));
    log->opened_at_ = at;
    log->unverified_prefix_ = at;
  } else {
    auto content = read_whole(*log->file_);
    if (!content) return Err("cannot read {}: {}", path.string(), os_error(content.error()));
    uint64_t seq = 0;
    std::string hash = zero_chain_hash();
    VUMO_TRY(log->take_lines(*content, 0, seq, hash));
  }
  log->walked_whole_ = !log->opened_at_;
  VUMO_TRY(log->start_appending());
  return log;
}

namespace {

// Walks the complete lines of `text` on from `walk`; the first break, or
// none. `rest` is set to where an unfinished last line begins.
std::optional<uint64_t> walk_links(std::string_view text, LinkWalk& walk, size_t& rest) {
  size_t pos = 0;
  for (;;) {
    const size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) break;
    const std::string_view line = text.substr(pos, nl - pos);
    auto ev = parse_event_line(line);
    const Event* parsed = ev ? &*ev : nullptr;
    const uint64_t at = walk.break_seq(parsed);
    if (!walk.step(line, parsed)) return at;
    pos = nl + 1;
  }
  rest = pos;
  return std::nullopt;
}

}  // namespace

Result<std::optional<uint64_t>> verify_chain_prefix(const fs::path& path, const ChainPosition& prefix,
                                                    const std::atomic<bool>* stop) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Err("cannot read {}: {}", path.string(), os_error(errno));
  FdChainFile file(std::move(fd));
  constexpr uint64_t kPiece = 8 * 1024 * 1024;
  LinkWalk walk;
  std::string carry;
  for (uint64_t at = 0; at < prefix.offset;) {
    if (stop && stop->load()) return Err("stopped");
    const uint64_t n = std::min(kPiece, prefix.offset - at);
    auto piece = read_span(file, at, n);
    if (!piece) return Err("cannot read {}: the file is shorter than offset {}", path.string(), prefix.offset);
    at += n;
    carry += *piece;
    size_t rest = 0;
    if (auto broken = walk_links(carry, walk, rest)) return std::optional<uint64_t>(*broken);
    carry.erase(0, rest);
  }
  // The bytes before the position end with a whole line, the one open checked.
  if (!carry.empty()) return std::optional<uint64_t>(walk.last_seq + 1);
  return std::optional<uint64_t>();
}

void ChainLog::settle_prefix(const ChainPosition& prefix, std::optional<uint64_t> broken) {
  if (!unverified_prefix_ || *unverified_prefix_ != prefix) return;
  unverified_prefix_.reset();
  if (broken && (!broken_at_ || *broken < *broken_at_)) broken_at_ = broken;
}

Result<void> ChainLog::append(EventInput& input, Event& ev, const std::string_view* payload_json, bool deferred) {
  if (poisoned_) {
    return Err("cannot append to {}: an earlier failed append could not be undone", path_.string());
  }
  // A durable append syncs the file itself: a begun flush settles first, so
  // the line chains onto what that flush leaves.
  if (!deferred) settle();
  ev.id = new_ulid();
  ev.correlation_id = input.correlation_id ? std::move(*input.correlation_id) : ev.id;
  ev.causation_id = std::move(input.causation_id);
  ev.seq = last_seq_ + 1;
  ev.v = 1;
  ev.ts = wall_ms();
  ev.event_class = input.event_class;
  ev.actor = std::move(input.actor);
  ev.kind = std::move(input.kind);
  if (deferred && payload_json && hand_off(ev, *payload_json)) {
    last_seq_ = ev.seq;
    dirty_ = true;
    return base::Ok();
  }
  // This line is written here: the ones handed off come before it.
  VUMO_TRY(catch_up());
  ev.prev_hash = last_hash_;

  auto line = payload_json ? write_event_line(ev, *payload_json) : write_event_line(ev);
  if (!line) return Err("cannot serialize event {}: {}", ev.kind, line.error());
  std::string& bytes = *line;
  bytes += '\n';
  const std::string_view text = std::string_view(bytes).substr(0, bytes.size() - 1);

  // While a begun flush syncs, deferred lines stay in the buffer (it may
  // grow past its size for that while): writing them out would wait for it.
  if (!deferred || (buffer_.size() + bytes.size() > kWriteBuffer && !flight_)) {
    if (auto w = write_out(bytes); !w) {
      return Err("cannot append to {}: {}", path_.string(), w.error());
    }
    if (!deferred) {
      if (auto s = sync(); !s) {
        // Not known to be on disk: take the line back so its seq is reused.
        cut_back(file_size_ - bytes.size());
        dirty_ = true;
        return Err("cannot fsync {}: {}", path_.string(), s.error());
      }
    } else {
      dirty_ = true;
    }
  } else {
    buffer_ += bytes;
    dirty_ = true;
  }
  last_seq_ = ev.seq;
  last_hash_ = chain_line_hash(text);
  if (!deferred) mark_synced();
  return base::Ok();
}

Result<Event> append_chain_event(ChainLog& log, EventInput input, bool deferred) {
  Event ev;
  ev.payload = std::move(input.payload);
  if (auto r = log.append(input, ev, nullptr, deferred); !r) return std::move(r).take_error();
  return ev;
}

Result<std::string> append_chain_event_text(ChainLog& log, EventInput input, std::string_view payload_json,
                                            bool deferred) {
  Event ev;
  if (auto r = log.append(input, ev, &payload_json, deferred); !r) return std::move(r).take_error();
  return std::move(ev.id);
}

Result<void> flush_chain(ChainLog& log) {
  if (log.poisoned_) {
    return Err("cannot flush {}: an earlier failed append could not be undone", log.path_.string());
  }
  // The lines of a begun flush are among those this flush promises.
  const bool had_flight = log.flight_.has_value();
  log.settle();
  if (had_flight && log.settled_error_) return Err(*log.settled_error_);
  VUMO_TRY(log.catch_up());
  if (!log.dirty_) return base::Ok();
  auto done = log.write_out("");
  if (done) done = log.sync();
  if (!done) {
    log.take_back_unsynced();
    return Err("cannot flush {}: {}", log.path_.string(), done.error());
  }
  log.mark_synced();
  return base::Ok();
}

Result<void> begin_flush(ChainLog& log, FlushLanded landed) {
  if (log.poisoned_) {
    return Err("cannot flush {}: an earlier failed append could not be undone", log.path_.string());
  }
  log.settle();
  VUMO_TRY(log.catch_up());
  if (!log.dirty_) {
    if (landed) landed(true);
    return base::Ok();
  }
  if (log.syncer_ && !log.syncer_->ours()) (void)log.syncer_.release();  // see ChainSyncer::ours
  if (!log.syncer_) log.syncer_ = std::make_unique<ChainSyncer>();
  // The buffer goes to the sync thread to be written; the next lines start a
  // buffer that keeps the memory of the last flight.
  log.flight_bytes_.swap(log.buffer_);
  log.flight_ = ChainLog::Flight{log.file_size_ + log.flight_bytes_.size(), log.last_seq_, log.last_hash_};
  log.dirty_ = false;
  log.syncer_->start(log.file_.get(), &log.flight_bytes_, std::move(landed));
  return base::Ok();
}

Result<void> finish_flush(ChainLog& log) {
  log.settle();
  if (auto e = std::exchange(log.settled_error_, std::nullopt)) return Err(std::move(*e));
  return base::Ok();
}

Result<std::string> read_chain_file(ChainLog& log) {
  VUMO_TRY(flush_chain(log));
  auto content = read_whole(*log.file_);
  if (!content) return Err("cannot read {}: {}", log.path_.string(), os_error(content.error()));
  return std::move(*content);
}

bool LineFilter::keeps(std::string_view line) const {
  if (needles.empty()) return true;
  // memmem, not find: a needle that begins with a quote would stop find at
  // every quote of the line.
  return std::any_of(needles.begin(), needles.end(), [&](const std::string& n) {
    return ::memmem(line.data(), line.size(), n.data(), n.size()) != nullptr;
  });
}

namespace {
// The lines after `at`, walked on from it; `linked` holds those `only` keeps.
Result<ChainTail> read_tail_from(ChainLog& log, ChainFile& file, const ChainPosition& at, const LineFilter& only);

// Every line of a chain a full open found linked throughout, numbered from 1
// (its seq): calls `line(seq, text, offset)` for each complete one from seq
// `from` on, until it returns false.
template <class Fn>
void for_each_linked_line(std::string_view all, uint64_t from, Fn&& line) {
  uint64_t seq = 0;
  for (size_t pos = 0; pos < all.size();) {
    const size_t nl = all.find('\n', pos);
    if (nl == std::string_view::npos) return;
    if (++seq >= from && !line(seq, all.substr(pos, nl - pos), pos)) return;
    pos = nl + 1;
  }
}

}  // namespace

Result<std::vector<Event>> read_chain_since(ChainLog& log, uint64_t from) {
  return read_chain_since(log, from, LineFilter{});
}

Result<std::vector<Event>> read_chain_since(ChainLog& log, uint64_t from, const LineFilter& only) {
  if (log.walked_whole_ && !log.broken_at_) {
    auto content = read_chain_file(log);
    if (!content) return std::move(content).take_error();
    std::vector<Event> out;
    for_each_linked_line(*content, from, [&](uint64_t, std::string_view line, size_t) {
      if (!only.keeps(line)) return true;
      auto ev = parse_event_line(line);
      if (!ev) return false;
      out.push_back(std::move(*ev));
      return true;
    });
    return out;
  }
  // A reader that wants only lines after the one the log opened at (the ES
  // fold resuming from its saved state) reads from that line's offset, not
  // the whole file; the lines before it are the background check's.
  if (log.opened_at_ && log.opened_at_->seq > 0 && from > log.opened_at_->seq) {
    auto tail = read_tail_from(log, *log.file_, *log.opened_at_, only);
    if (!tail) return std::move(tail).take_error();
    std::vector<Event> out;
    for (auto& ev : tail->linked) {
      if (log.broken_at() && ev.seq >= *log.broken_at()) break;
      if (ev.seq < from) continue;
      out.push_back(std::move(ev));
    }
    return out;
  }
  auto content = read_chain_file(log);
  if (!content) return std::move(content).take_error();
  // The lines before the opening position stop this read at a break as much
  // as the later ones do: while they are not verified, it walks their links.
  const std::optional<ChainPosition> prefix = log.unverified_prefix_;
  bool walking = prefix.has_value();
  LinkWalk walk;
  const std::string_view all = *content;
  std::vector<Event> out;
  for (std::string_view line : split_lines(all, walking)) {
    auto ev = parse_event_line(line);
    if (walking) {
      const Event* parsed = ev ? &*ev : nullptr;
      const uint64_t at = walk.break_seq(parsed);
      const uint64_t end = static_cast<uint64_t>(line.data() - all.data()) + line.size() + 1;
      if (!walk.step(line, parsed)) {
        log.settle_prefix(*prefix, at);
        walking = false;
      } else if (end >= prefix->offset) {
        log.settle_prefix(*prefix, std::nullopt);
        walking = false;
      }
    }
    if (!ev) break;
    if (log.broken_at() && ev->seq >= *log.broken_at()) break;
    if (ev->seq < from || !only.keeps(line)) continue;
    out.push_back(std::move(*ev));
  }
  return out;
}

namespace {

// The chain after the line the log opened at, read from its offset on.
Result<ChainTail> read_tail_from(ChainLog& log, ChainFile& file, const ChainPosition& at, const LineFilter& only) {
  VUMO_TRY(flush_chain(log));
  auto file_size = file.size();
  if (!file_size) return Err("cannot read {}: {}", log.path().string(), os_error(file_size.error()));
  const uint64_t size = *file_size;
  auto bytes = size > at.offset ? read_span(file, at.offset, size - at.offset) : std::optional<std::string>("");
  if (!bytes) return Err("cannot read {}: it ends before offset {}", log.path().string(), at.offset);
  ChainTail tail;
  tail.text = std::move(*bytes);
  tail.unlinked_at = tail.text.size();
  LinkWalk walk{at.seq, at.hash};
  const std::string_view all = tail.text;
  for (std::string_view line : split_lines(all, true)) {
    auto ev = parse_event_line(line);
    const Event* parsed = ev ? &*ev : nullptr;
    const uint64_t seq = walk.break_seq(parsed);
    if (!walk.step(line, parsed)) {
      tail.broken_at = seq;
      tail.unlinked_at = static_cast<size_t>(line.data() - all.data());
      break;
    }
    ++tail.linked_lines;
    if (only.keeps(line)) tail.linked.push_back(std::move(*ev));
  }
  return tail;
}

}  // namespace

Result<ChainTail> read_chain_after(ChainLog& log, uint64_t anchor) {
  return read_chain_after(log, anchor, LineFilter{});
}

Result<ChainTail> read_chain_after(ChainLog& log, uint64_t anchor, const LineFilter& only) {
  if (log.opened_at_ && log.opened_at_->seq == anchor && anchor > 0)
    return read_tail_from(log, *log.file_, *log.opened_at_, only);
  if (log.walked_whole_ && !log.broken_at_) {
    // Line k is seq k and every line links: the anchor is line `anchor`, and
    // only the lines kept are parsed.
    auto content = read_chain_file(log);
    if (!content) return std::move(content).take_error();
    ChainTail tail;
    std::optional<size_t> begin;
    const std::string_view all = *content;
    for_each_linked_line(all, anchor + 1, [&](uint64_t seq, std::string_view line, size_t offset) {
      if (!begin) begin = offset;
      if (only.keeps(line)) {
        auto ev = parse_event_line(line);
        if (!ev) {
          tail.broken_at = seq;
          tail.unlinked_at = offset - *begin;
          return false;
        }
        tail.linked.push_back(std::move(*ev));
      }
      ++tail.linked_lines;
      return true;
    });
    if (begin == size_t{0})
      tail.text = std::move(*content);
    else
      tail.text = std::string(all.substr(begin.value_or(all.size())));
    if (!tail.broken_at) tail.unlinked_at = tail.text.size();
    return tail;
  }
  auto content = read_chain_file(log);
  if (!content) return std::move(content).take_error();
  struct Line {
    size_t offset;
    std::string_view text;
    std::optional<Event> event;
  };
  std::vector<Line> lines;
  const std::string_view all = *content;
  for (std::string_view line : split_lines(all, true)) {
    std::optional<Event> event;
    if (auto parsed = parse_event_line(line)) event = std::move(*parsed);
    lines.push_back({static_cast<size_t>(line.data() - all.data()), line, std::move(event)});
  }
  auto carries = [&](auto pred) {
    return std::find_if(lines.begin(), lines.end(), [&](const Line& l) { return l.event && pred(l.event->seq); });
  };
  auto start = lines.begin();
  if (anchor > 0) {
    if (auto at = carries([&](uint64_t seq) { return seq == anchor; }); at != lines.end())
      start = std::next(at);
    else
      start = carries([&](uint64_t seq) { return seq > anchor; });
  }
  LinkWalk walk;
  for (auto it = lines.begin(); it != start; ++it) walk.step(it->text, it->event ? &*it->event : nullptr);

  ChainTail tail;
  const size_t begin = start == lines.end() ? all.size() : start->offset;
  tail.text = std::string(all.substr(begin));
  tail.unlinked_at = tail.text.size();
  for (auto it = start; it != lines.end(); ++it) {
    const Event* parsed = it->event ? &*it->event : nullptr;
    const uint64_t at = walk.break_seq(parsed);
    if (!walk.step(it->text, parsed)) {
      tail.broken_at = at;
      tail.unlinked_at = it->offset - begin;
      break;
    }
    ++tail.linked_lines;
    if (only.keeps(it->text)) tail.linked.push_back(std::move(*it->event));
  }
  return tail;
}

ChainMark chain_mark(ChainLog& log) {
  if (log.handed_off_ > 0) {
    // Where the lines being written end is known once they are: the log
    // places the mark when it takes them, rather than wait for them here.
    log.unplaced_mark_ = log.last_seq_ + 1;
    return {log.last_seq_ + 1, ChainMark::kUnplaced};
  }
  return {log.last_seq_ + 1, log.file_size_ + log.flight_bytes_.size() + log.buffer_.size()};
}

Result<std::vector<Event>> read_chain_from_mark(ChainLog& log, const ChainMark& given) {
  VUMO_TRY(log.catch_up());
  const ChainMark mark =
      given.offset == ChainMark::kUnplaced && log.placed_mark_ && log.placed_mark_->next_seq == given.next_seq
          ? *log.placed_mark_
          : given;
  // The lines after the file's bytes: a begun flush's (being written) and the
  // buffer's, both in memory.
  const std::string unwritten = log.flight_bytes_ + log.buffer_;
  if (mark.offset > log.file_size_ + unwritten.size()) return read_chain_since(log, mark.next_seq);
  std::string text;
  if (mark.offset < log.file_size_) {
    text.resize(log.file_size_ - mark.offset);
    auto got = log.file_->read_at(mark.offset, text);
    if (!got) return Err("cannot read {}: {}", log.path_.string(), os_error(got.error()));
    if (*got < text.size()) return read_chain_since(log, mark.next_seq);  // cut shorter behind our back
    text += unwritten;
  } else {
    text = unwritten.substr(mark.offset - log.file_size_);
  }
  std::vector<Event> out;
  for (std::string_view line : split_lines(text)) {
    auto ev = parse_event_line(line);
    // The first line must be the one the mark named; anything else means the
    // bytes at the mark were rewritten since.
    if (out.empty() && (!ev || ev->seq != mark.next_seq)) return read_chain_since(log, mark.next_seq);
    if (!ev) break;
    if (log.broken_at() && ev->seq >= *log.broken_at()) break;
    out.push_back(std::move(*ev));
  }
  return out;
}

Result<std::optional<std::string>> read_chain_hash_at(ChainLog& log, uint64_t seq) {
  // Checked when the log opened there.
  if (log.opened_at_ && log.opened_at_->seq == seq) return std::optional<std::string>(log.opened_at_->hash);
  auto content = read_chain_file(log);
  if (!content) return std::move(content).take_error();
  for (std::string_view line : split_lines(*content)) {
    auto ev = parse_event_line(line);
    if (ev && ev->seq == seq) return std::optional<std::string>(chain_line_hash(line));
  }
  return std::optional<std::string>();
}

}  // namespace vumo::core
