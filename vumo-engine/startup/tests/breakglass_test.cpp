#include "vumo/engine/startup/breakglass.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process_threads.hpp"

namespace vumo::engine::startup {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWiped = "auth reset: users/sessions/epochs wiped; signup reopened (first user bootstraps)";
constexpr std::string_view kNoStore =
    "auth reset PARTIAL: in-memory sessions cleared; durable wipe failed: "
    "no durable store (sessions cleared in-memory only)";

// Records what an auth reset did, in order, shared with the listener thread.
struct Calls {
  std::mutex mu;
  std::vector<std::string> log;
  void add(std::string s) {
    std::lock_guard lk(mu);
    log.push_back(std::move(s));
  }
  std::vector<std::string> get() {
    std::lock_guard lk(mu);
    return log;
  }
};

enum class Store { kNone, kWipes, kFails };

BreakglassHooks make_hooks(const std::shared_ptr<Calls>& calls, Store store) {
  BreakglassHooks h;
  h.clear_all_sessions = [calls] { calls->add("clear"); };
  if (store == Store::kWipes) {
    h.wipe_auth_tables = [calls]() -> base::Result<void> {
      calls->add("wipe");
      return base::Ok();
    };
  } else if (store == Store::kFails) {
    h.wipe_auth_tables = [calls]() -> base::Result<void> {
      calls->add("wipe");
      return base::Err("disk on fire");
    };
  }
  return h;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/bgtest.XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A client: connects, sends `request`, optionally closes its sending side,
// and returns everything the engine answers until it closes.
std::string exchange(const std::string& path, std::string_view request, bool half_close) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "<connect failed>";
  }
  timeval tv{10, 0};  // only guards the test against hanging
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (!request.empty()) (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  if (half_close) ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[512];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return reply;
}

class BreakglassTest : public ::testing::Test {
 protected:
  BreakglassListener start(Store store, BreakglassOptions opts = {}) {
    auto [tx, rx] = base::make_channel<std::string>();
    notices_ = std::move(rx);
    auto l = start_breakglass_listener(dir_.path(), make_hooks(calls_, store), std::move(tx), opts);
    EXPECT_TRUE(l.ok()) << (l.ok() ? "" : l.error());
    return std::move(l).value();
  }

  TempDir dir_;
  std::shared_ptr<Calls> calls_ = std::make_shared<Calls>();
  base::Receiver<std::string> notices_;
};

struct RequestCase {
  const char* name;
  std::string request;
  bool half_close;
  std::string reply;
  std::vector<std::string> calls;
};

TEST_F(BreakglassTest, AnswersEachRequestLine) {
  const std::string ok_reset = "ok: " + std::string(kWiped) + "\n";
  const std::vector<RequestCase> cases = {
      {"ping with newline", "ping\n", false, "pong\n", {}},
      {"ping at end of stream", "ping", true, "pong\n", {}},
      {"spaced reset, half-closed", "  auth-reset  ", true, ok_reset, {"clear", "wipe"}},
      {"reset with CRLF", "auth-reset\r\n", false, ok_reset, {"clear", "wipe"}},
      {"upper case", "PING\n", false, "err: unknown command 'PING'\n", {}},
      {"mixed case reset, trimmed", " \tAuth-Reset \n", false, "err: unknown command 'Auth-Reset'\n", {}},
      {"empty line", "\n", false, "err: unknown command ''\n", {}},
      {"empty stream", "", true, "err: unknown command ''\n", {}},
      {"only the first line counts", "ping\nauth-reset\n", false, "pong\n", {}},
      {"unicode spaces trimmed", "\u00a0ping\u3000\n", false, "pong\n", {}},
  };
  auto listener = start(Store::kWipes);
  for (const auto& c : cases) {
    calls_->log.clear();
    EXPECT_EQ(exchange(listener.path(), c.request, c.half_close), c.reply) << c.name;
    EXPECT_EQ(calls_->get(), c.calls) << c.name;
  }
}

TEST_F(BreakglassTest, ResetReportsStoreOutcomeAndNotifiesWorld) {
  struct Case {
    Store store;
    std::string reply;
    std::vector<std::string> calls;
  };
  const std::string partial = "auth reset PARTIAL: in-memory sessions cleared; durable wipe failed: ";
  const std::vector<Case> cases = {
      {Store::kWipes, "ok: " + std::string(kWiped), {"clear", "wipe"}},
      {Store::kFails, "err: " + partial + "disk on fire", {"clear", "wipe"}},
      {Store::kNone, "err: " + std::string(kNoStore), {"clear"}},
  };
  for (const auto& c : cases) {
    calls_ = std::make_shared<Calls>();
    auto listener = start(c.store);
    EXPECT_EQ(exchange(listener.path(), "auth-reset\n", false), c.reply + "\n");
    // In-memory sessions go first, whatever the store does.
    EXPECT_EQ(calls_->get(), c.calls);
    auto notice = notices_.try_recv();
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(*notice, c.reply.substr(c.reply.find(": ") + 2));
  }
}

TEST_F(BreakglassTest, ResetWritesFiredLineAndSurvivesDroppedWorld) {
  auto [tx, rx] = base::make_channel<std::string>();
  { auto drop = std::move(rx); }
  ::testing::internal::CaptureStderr();
  AuthResetOutcome r = auth_reset(make_hooks(calls_, Store::kNone), tx);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, kNoStore);
  // The engine's terminal line: its time and level, then the line as it stands.
  const std::string line = "[VUMO] BREAK-GLASS FIRED — " + std::string(kNoStore) + "\n";
  EXPECT_TRUE(std::regex_search(err, std::regex(R"(^\d\d:\d\d:\d\d\.\d{3}Z WARN \[)"))) << err;
  EXPECT_TRUE(err.ends_with(" WARN " + line) && err.size() == 19 + line.size()) << err;
  EXPECT_EQ(calls_->get(), std::vector<std::string>{"clear"});
}

TEST_F(BreakglassTest, SocketIsOwnerOnlyWhateverTheUmask) {
  mode_t old = ::umask(0);
  auto listener = start(Store::kNone);
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(listener.path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(listener.path(), (dir_.path() / "breakglass.sock").string());
}

TEST_F(BreakglassTest, ReplacesStaleSocketFile) {
  const auto path = dir_.path() / "breakglass.sock";
  {
    // A socket file left by a crashed run: bound, never unlinked.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  auto first = start(Store::kNone);
  EXPECT_EQ(exchange(first.path(), "ping\n", false), "pong\n");
}

// A second engine on the same directory must not take the running one's
// socket: the path answers, so the second start fails and the first one keeps
// serving.
TEST_F(BreakglassTest, LeavesASocketThatAnswersAlone) {
  auto first = start(Store::kNone);
  auto [tx, rx] = base::make_channel<std::string>();
  auto second = start_breakglass_listener(dir_.path(), {}, std::move(tx));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "bind " + first.path() + ": Address already in use");
  EXPECT_EQ(exchange(first.path(), "ping\n", false), "pong\n");
}

// Stopping lets the hooks go (and any store they hold); destruction removes
// the socket file, but never one that someone else bound at the path.
TEST_F(BreakglassTest, StopReleasesAndDestructionRemovesOnlyItsOwnSocket) {
  const auto path = dir_.path() / "breakglass.sock";
  {
    auto only = start(Store::kWipes);
    EXPECT_EQ(calls_.use_count(), 3);  // the test, the clear hook, the wipe hook
    only.stop();
    EXPECT_EQ(calls_.use_count(), 1);
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));

  auto replaced = start(Store::kNone);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  int other = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  { auto gone = std::move(replaced); }
  EXPECT_TRUE(fs::exists(path));
  ::close(other);
}

TEST(BreakglassStart, ReportsBindErrors) {
  TempDir dir;
  const fs::path too_long = dir.path() / std::string(120, 'd');
  const fs::path missing = dir.path() / "missing";
  struct Case {
    fs::path data_dir;
    std::string cause;
  };
  for (const auto& c : {Case{too_long, "File name too long"}, Case{missing, "No such file or directory"}}) {
    auto [tx, rx] = base::make_channel<std::string>();
    auto r = start_breakglass_listener(c.data_dir, {}, std::move(tx));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "bind " + (c.data_dir / "breakglass.sock").string() + ": " + c.cause);
  }
}

TEST_F(BreakglassTest, DropsBadRequestsWithoutReplyAndKeepsServing) {
  BreakglassOptions opts;
  opts.max_line_bytes = 64;
  auto listener = start(Store::kWipes, opts);
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"invalid utf-8", "auth-reset\xff\n"},
      {"over-long line with newline", std::string(65, 'a') + "\n"},
      {"over-long line without newline", std::string(200, 'a')},
      {"over-long reset", std::string(60, ' ') + "auth-reset\n"},
  };
  for (const auto& [name, request] : bad) {
    EXPECT_EQ(exchange(listener.path(), request, true), "") << name;
  }
  EXPECT_TRUE(calls_->get().empty());
  EXPECT_EQ(exchange(listener.path(), std::string(59, ' ') + "ping\n", false), "pong\n");
}

TEST_F(BreakglassTest, IdleClientIsDroppedSoTheNextOneIsServed) {
  BreakglassOptions opts;
  opts.read_timeout = std::chrono::milliseconds(100);
  auto listener = start(Store::kNone, opts);

  int idle = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, listener.path().c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  (void)::send(idle, "pi", 2, MSG_NOSIGNAL);  // a start, then silence

  EXPECT_EQ(exchange(listener.path(), "ping\n", false), "pong\n");
  char c;
  EXPECT_EQ(::recv(idle, &c, 1, 0), 0);  // closed by the engine, no reply
  ::close(idle);
}

TEST_F(BreakglassTest, RefusesPeersOfAnotherUser) {
  BreakglassOptions opts;
  opts.allowed_uid = ::geteuid() + 1;
  ::testing::internal::CaptureStderr();
  {
    auto listener = start(Store::kWipes, opts);
    EXPECT_EQ(exchange(listener.path(), "auth-reset\n", false), "");
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(calls_->get().empty());
  EXPECT_FALSE(notices_.try_recv().has_value());
  EXPECT_NE(err.find("refused connection from uid " + std::to_string(::geteuid())), std::string::npos) << err;
}

TEST_F(BreakglassTest, ServesOnNamedThreadUntilStopped) {
  const size_t before = testing::threads_named("vumo-breakglass");
  {
    auto listener = start(Store::kNone);
    EXPECT_EQ(testing::threads_named("vumo-breakglass"), before + 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(exchange(listener.path(), "ping\n", false), "pong\n");
  }
  EXPECT_TRUE(testing::wait_threads_named("vumo-breakglass", before));
}

// Clients that connect and say nothing are dropped after the short
// first-byte wait, so a queue of them delays a real request by little; a
// client that has begun its request keeps the whole-request deadline.
TEST_F(BreakglassTest, SilentClientsGiveWayQuicklyStartedOnesGetTheWholeDeadline) {
  BreakglassOptions opts;
  opts.first_byte_timeout = std::chrono::milliseconds(50);
  auto listener = start(Store::kNone, opts);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, listener.path().c_str(), sizeof addr.sun_path - 1);
  std::vector<int> idle;
  for (int i = 0; i < 5; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    idle.push_back(fd);
  }
  EXPECT_EQ(exchange(listener.path(), "ping\n", false), "pong\n");
  for (int fd : idle) {
    char c;
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0);  // closed without a reply
    ::close(fd);
  }

  int slow = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  (void)::send(slow, "pi", 2, MSG_NOSIGNAL);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // past the first-byte wait only
  (void)::send(slow, "ng\n", 3, MSG_NOSIGNAL);
  std::string reply;
  char buf[16];
  for (ssize_t n; (n = ::recv(slow, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
  ::close(slow);
  EXPECT_EQ(reply, "pong\n");
}

}  // namespace
}  // namespace vumo::engine::startup
