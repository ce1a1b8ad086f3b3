#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "vumo/base/private_dir.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/hosting/socket_relay.hpp"

namespace vumo::gui::hosting {
namespace {

namespace fs = std::filesystem;
using base::UniqueFd;
using Kind = BindOutcome::Kind;

// Blocking calls wake this often to notice that the client quits.
constexpr std::chrono::milliseconds kStopSlice{200};

BindOutcome failed(std::string error) { return BindOutcome{Kind::Failed, {}, std::move(error)}; }

std::optional<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

bool someone_answers(const sockaddr_un& addr) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return fd && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

// The folder: its missing ancestors made with default modes, the folder
// itself private.
base::Result<fs::path> claim_folder(const fs::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  return base::ensure_private_dir(folder);
}

std::optional<uid_t> peer_cred_uid(int fd) {
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) return std::nullopt;
  return peer.uid;
}

// Waits for `events` on `fd` until `deadline` or `stop`; true when ready.
bool wait_ready(int fd, short events, std::chrono::milliseconds deadline, const std::stop_token& stop) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!stop.stop_requested()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min(left, kStopSlice).count()));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
  return false;
}

bool reply(int fd, std::string_view text) { return static_cast<bool>(base::write_all(fd, text, base::FdKind::Socket)); }

// Counts the connections at work; a handler gives its place back when it ends.
struct ConnectionCount {
  std::mutex mu;
  std::condition_variable cv;
  size_t active = 0;
};

}  // namespace

BindOutcome bind_socket_listener(const fs::path& path) {
  const auto addr = socket_address(path);
  if (!addr) return failed(fmt::format("could not bind: {}", std::strerror(ENAMETOOLONG)));
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (auto ok = claim_folder(folder); !ok) return failed(ok.error());
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    // Only our own socket that no one answers on is stale; anything else
    // at the path is somebody's and stays.
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) {
      return failed(fmt::format("{} is not a socket of yours; left in place", path.string()));
    }
    if (someone_answers(*addr)) return BindOutcome{Kind::Occupied, {}, {}};
    ::unlink(path.c_str());
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return failed(fmt::format("could not bind: {}", std::strerror(errno)));
  // Bound under umask 077, the file is owner-only from its first moment.
  // The umask is the process's: for this instant other threads' new files
  // come out more private, never less.
  const mode_t before = ::umask(077);
  const int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  const int bind_errno = errno;
  ::umask(before);
  if (bound != 0) return failed(fmt::format("could not bind: {}", std::strerror(bind_errno)));
  if (::listen(fd.get(), SOMAXCONN) != 0) {
    const int e = errno;
    ::unlink(path.c_str());
    return failed(fmt::format("could not bind: {}", std::strerror(e)));
  }
  if (::chmod(path.c_str(), 0600) != 0) {
    const int e = errno;
    ::unlink(path.c_str());
    return failed(
        fmt::format("could not restrict to owner-only ({}) \u2014 refusing to open world-readable", std::strerror(e)));
  }
  return BindOutcome{Kind::Listening, std::move(fd), {}};
}

void serve_relay_connection(UniqueFd fd, const RelayShared& relay, const RelayLimits& limits, std::stop_token stop) {
  timeval send_deadline{static_cast<time_t>(limits.read_deadline.count() / 1000),
                        static_cast<suseconds_t>(limits.read_deadline.count() % 1000 * 1000)};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &send_deadline, sizeof send_deadline);
  std::string line;
  char buf[8192];
  for (;;) {
    if (!wait_ready(fd.get(), POLLIN, limits.read_deadline, stop)) return;
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::string_view chunk(buf, static_cast<size_t>(n));
    while (!chunk.empty()) {
      const size_t nl = chunk.find('\n');
      const size_t take = nl == std::string_view::npos ? chunk.size() : nl;
      if (line.size() + take > limits.max_line) {
        reply(fd.get(), "ERR request too large\n");
        return;
      }
      line.append(chunk.substr(0, take));
      if (nl == std::string_view::npos) break;
      chunk.remove_prefix(nl + 1);
      auto answer = answer_relay_line(line, relay);
      line.clear();
      if (answer && !reply(fd.get(), *answer)) return;
    }
  }
}

void run_socket_relay_listener(fs::path path, RelayShared relay, RelayLimits limits, std::stop_token stop) {
  auto say = [&](std::string_view text) {
    if (relay.err) relay.err(text);
  };
  BindOutcome bound = bind_socket_listener(path);
  if (bound.kind == Kind::Occupied) {
    say(
        fmt::format("[gui] socket relay DISABLED: {} is owned by a live process (a running monolith?) \u2014 "
                    "vumo-cli will keep talking to it",
                    path.string()));
    return;
  }
  if (bound.kind == Kind::Failed) {
    say(fmt::format("[gui] socket relay DISABLED: {} \u2014 {}", path.string(), bound.error));
    return;
  }
  struct stat mine {};
  ::stat(path.c_str(), &mine);
  say(fmt::format("[gui] socket relay listening on {} (0600)", path.string()));
  relay.serving->set(path.string());
  if (!limits.peer_uid) limits.peer_uid = peer_cred_uid;
  auto count = std::make_shared<ConnectionCount>();
  while (!stop.stop_requested()) {
    {
      // A full house waits here; newcomers wait in the backlog.
      std::unique_lock lock(count->mu);
      if (!count->cv.wait_for(lock, kStopSlice, [&] { return count->active < limits.max_connections; })) continue;
    }
    if (!wait_ready(bound.fd.get(), POLLIN, kStopSlice, stop)) continue;
    UniqueFd conn(::accept4(bound.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      say(fmt::format("[gui] socket relay accept error: {}", std::strerror(errno)));
      // Out of descriptors the socket stays readable: pause instead of spinning.
      std::this_thread::sleep_for(kStopSlice);
      continue;
    }
    if (limits.peer_uid(conn.get()) != std::optional<uid_t>(::getuid())) {
      reply(conn.get(), "ERR forbidden\n");
      continue;
    }
    {
      std::lock_guard lock(count->mu);
      ++count->active;
    }
    common::spawn_worker("gui-relay-conn", [fd = std::make_shared<UniqueFd>(std::move(conn)), relay, limits,
                                            count](std::stop_token handler_stop) mutable {
      serve_relay_connection(std::move(*fd), relay, limits, handler_stop);
      {
        std::lock_guard lock(count->mu);
        --count->active;
      }
      count->cv.notify_all();
    });
  }
  bound.fd.reset();
  // Removed only while it is still ours: a later client may have taken the path.
  struct stat now {};
  if (::lstat(path.c_str(), &now) == 0 && now.st_ino == mine.st_ino && now.st_dev == mine.st_dev) {
    ::unlink(path.c_str());
  }
}

}  // namespace vumo::gui::hosting
