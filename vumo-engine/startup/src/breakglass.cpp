#include "vumo/engine/startup/breakglass.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

#include "vumo/base/unique_fd.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/sink/terminal.hpp"

namespace vumo::engine::startup {

namespace {

using base::UniqueFd;
using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 8192;
constexpr std::string_view kWipedMessage =
    "auth reset: users/sessions/epochs wiped; signup reopened (first user bootstraps)";
constexpr std::string_view kPartialPrefix = "auth reset PARTIAL: in-memory sessions cleared; durable wipe failed: ";
constexpr std::string_view kNoStoreReason = "no durable store (sessions cleared in-memory only)";

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Restores the process umask when it goes out of scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace

struct BreakglassListener::State {
  UniqueFd listen_fd;
  UniqueFd stop_fd;  // eventfd; readable once stop() was called
  BreakglassHooks hooks;
  base::Sender<std::string> notices;
  BreakglassOptions options;
  uid_t allowed_uid = 0;
};

namespace {

enum class Wait { kReady, kTimedOut, kStopped, kFailed };

// Waits until `fd` is readable, the stop event fires or the deadline passes.
Wait wait_readable(int fd, int stop_fd, std::optional<Clock::time_point> deadline) {
  for (;;) {
    int timeout_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return Wait::kTimedOut;
      timeout_ms = static_cast<int>(left);
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int n = ::poll(fds, 2, timeout_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Wait::kFailed;
    }
    if (n == 0) continue;  // the deadline check above decides
    if (fds[1].revents != 0) return Wait::kStopped;
    return Wait::kReady;
  }
}

// The request: bytes up to and including the first "\n", or up to the end of
// the stream. None when the peer fails, says nothing within the first-byte
// wait, stalls past the whole deadline, sends more than the cap or the engine
// is stopping. The short first wait is what lets a queue of idle clients
// drain quickly: only one connection is served at a time.
std::optional<std::string> read_request_line(int fd, const BreakglassListener::State& st) {
  const auto accepted = Clock::now();
  const auto deadline = accepted + st.options.read_timeout;
  const auto first_byte_deadline = std::min(deadline, accepted + st.options.first_byte_timeout);
  bool heard = false;
  std::string line;
  char buf[kReadChunk];
  for (;;) {
    if (wait_readable(fd, st.stop_fd.get(), heard ? deadline : first_byte_deadline) != Wait::kReady) {
      return std::nullopt;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    if (n == 0) return line;
    heard = true;
    std::string_view chunk(buf, static_cast<size_t>(n));
    if (auto nl = chunk.find('\n'); nl != std::string_view::npos) {
      line.append(chunk.substr(0, nl + 1));
      if (line.size() - 1 > st.options.max_line_bytes) return std::nullopt;
      return line;
    }
    line.append(chunk);
    if (line.size() > st.options.max_line_bytes) return std::nullopt;
  }
}

std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
  return cred.uid;
}

void serve_connection(UniqueFd conn, const BreakglassListener::State& st) {
  // The file mode already keeps other users out; the credential check also
  // holds when the mode was widened or the file replaced behind our back.
  const auto uid = peer_uid(conn.get());
  if (uid != st.allowed_uid) {
    sink::terminal_line(sink::Severity::Warn, fmt::format("[engine] break-glass: refused connection from uid {}",
                                                          uid ? std::to_string(*uid) : std::string("unknown")));
    return;
  }
  timeval send_timeout{};
  send_timeout.tv_sec = 5;
  ::setsockopt(conn.get(), SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);

  auto line = read_request_line(conn.get(), st);
  if (!line || !base::utf8_valid(*line)) return;
  std::string reply = answer_breakglass_request(*line, st.hooks, st.notices);
  reply.push_back('\n');
  (void)base::write_all(conn.get(), reply, base::FdKind::Socket);  // a vanished peer is its own loss
}

void serve_forever(std::shared_ptr<BreakglassListener::State> st) {
  for (;;) {
    Wait w = wait_readable(st->listen_fd.get(), st->stop_fd.get(), std::nullopt);
    if (w == Wait::kStopped) return;
    int fd = w == Wait::kReady ? ::accept4(st->listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC) : -1;
    if (fd < 0) {
      // Out of descriptors and the like: back off instead of spinning on a
      // listener that stays readable.
      if (w != Wait::kReady || (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      continue;
    }
    try {
      serve_connection(UniqueFd(fd), *st);
    } catch (const std::exception& e) {
      // A failing hook must not end recovery for the rest of the process.
      sink::terminal_line(sink::Severity::Error, fmt::format("[engine] break-glass: request failed: {}", e.what()));
    }
  }
}

sockaddr_un socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
  return addr;
}

// Whether a listener answers at `path`. A refused connection (or no file)
// means whatever is there was left by an engine that is gone; a full backlog
// still means someone listens.
bool socket_answers(const std::string& path) {
  if (path.size() >= sizeof(sockaddr_un::sun_path)) return false;  // binding it fails anyway
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  const sockaddr_un addr = socket_address(path);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return true;
  return errno == EAGAIN || errno == EINPROGRESS;
}

base::Result<UniqueFd> bind_owner_only_socket(const std::string& path) {
  auto bind_error = [&](int err) { return base::Err("bind {}: {}", path, errno_text(err)); };
  if (path.size() >= sizeof(sockaddr_un::sun_path)) return bind_error(ENAMETOOLONG);
  const sockaddr_un addr = socket_address(path);

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return bind_error(errno);
  // The file must never exist with a wider mode, not even between bind and
  // chmod. Linux creates the file with the socket inode's mode, so narrow that
  // first; the umask covers systems that ignore it. 077 (not 177) because the
  // umask is process-wide and a directory another thread creates meanwhile
  // must stay usable by its owner.
  ::fchmod(fd.get(), 0600);
  {
    ScopedUmask owner_only(077);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return bind_error(errno);
  }
  if (::listen(fd.get(), SOMAXCONN) != 0) return bind_error(errno);
  return fd;
}

}  // namespace

AuthResetOutcome auth_reset(const BreakglassHooks& hooks, const base::Sender<std::string>& notices) {
  if (hooks.clear_all_sessions) hooks.clear_all_sessions();
  AuthResetOutcome out;
  if (hooks.wipe_auth_tables) {
    if (auto wiped = hooks.wipe_auth_tables(); wiped) {
      out = {true, std::string(kWipedMessage)};
    } else {
      out = {false, fmt::format("{}{}", kPartialPrefix, wiped.error())};
    }
  } else {
    out = {false, fmt::format("{}{}", kPartialPrefix, kNoStoreReason)};
  }
  sink::terminal_line(sink::Severity::Warn, fmt::format("[VUMO] BREAK-GLASS FIRED — {}", out.message));
  notices.send(out.message);
  return out;
}

std::string answer_breakglass_request(std::string_view line, const BreakglassHooks& hooks,
                                      const base::Sender<std::string>& notices) {
  std::string_view cmd = base::utf8_trim(line);
  if (cmd == "auth-reset") {
    AuthResetOutcome r = auth_reset(hooks, notices);
    return fmt::format("{}: {}", r.ok ? "ok" : "err", r.message);
  }
  if (cmd == "ping") return "pong";
  return fmt::format("err: unknown command '{}'", cmd);
}

BreakglassListener::BreakglassListener(std::string path, std::shared_ptr<State> state, std::thread thread)
    : path_(std::move(path)), state_(std::move(state)), thread_(std::move(thread)) {
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0) {
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  }
}

BreakglassListener::BreakglassListener(BreakglassListener&& o) noexcept
    : path_(std::exchange(o.path_, {})),
      state_(std::move(o.state_)),
      thread_(std::move(o.thread_)),
      bound_(std::move(o.bound_)),
      dev_(std::exchange(o.dev_, 0)),
      ino_(std::exchange(o.ino_, 0)) {}

BreakglassListener& BreakglassListener::operator=(BreakglassListener&& o) noexcept {
  if (this != &o) {
    stop();
    remove_socket_file();
    path_ = std::exchange(o.path_, {});
    state_ = std::move(o.state_);
    thread_ = std::move(o.thread_);
    bound_ = std::move(o.bound_);
    dev_ = std::exchange(o.dev_, 0);
    ino_ = std::exchange(o.ino_, 0);
  }
  return *this;
}

BreakglassListener::~BreakglassListener() {
  stop();
  remove_socket_file();
}

void BreakglassListener::stop() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(state_->stop_fd.get(), &one, sizeof one);
    thread_.join();
  }
  if (state_) bound_ = std::move(state_->listen_fd);
  state_.reset();
}

void BreakglassListener::remove_socket_file() {
  // While the socket is still bound its file cannot be taken over: another
  // engine finds it answering, and its inode cannot be reused. So a file with
  // our inode is ours, and one with another was bound by someone else.
  if (bound_ && !path_.empty()) {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(path_.c_str());
  }
  bound_.reset();
}

base::Result<BreakglassListener> start_breakglass_listener(const std::filesystem::path& data_dir, BreakglassHooks hooks,
                                                           base::Sender<std::string> notices,
                                                           BreakglassOptions options) {
  const std::string path = (data_dir / kBreakglassSocketName).string();
  // Never take the socket of an engine that still runs on this directory (it
  // would lose its recovery socket); a file nobody answers on is stale.
  if (socket_answers(path)) return base::Err("bind {}: {}", path, errno_text(EADDRINUSE));
  ::unlink(path.c_str());  // failure shows at bind

  auto fd = bind_owner_only_socket(path);
  if (!fd) return std::move(fd).take_error();
  if (::chmod(path.c_str(), 0600) != 0) return base::Err("chmod 0600 {}: {}", path, errno_text(errno));

  auto st = std::make_shared<BreakglassListener::State>();
  st->listen_fd = std::move(*fd);
  st->stop_fd.reset(::eventfd(0, EFD_CLOEXEC));
  if (!st->stop_fd) return base::Err("spawn breakglass thread: {}", errno_text(errno));
  st->hooks = std::move(hooks);
  st->notices = std::move(notices);
  st->allowed_uid = options.allowed_uid.value_or(::geteuid());
  st->options = options;

  std::thread thread;
  try {
    thread = std::thread([st] { serve_forever(st); });
    // Named from here so the name is in place once the listener is returned.
    ::pthread_setname_np(thread.native_handle(), "vumo-breakglass");
  } catch (const std::system_error& e) {
    return base::Err("spawn breakglass thread: {}", e.what());
  }
  return BreakglassListener(path, std::move(st), std::move(thread));
}

}  // namespace vumo::engine::startup
