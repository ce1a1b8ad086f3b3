// engine.sock and breakglass.sock clients against stand-in servers.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "cli_fixture.hpp"
#include "vumo/base/unique_fd.hpp"
#include "vumo/cli/local_socket.hpp"

namespace vumo::cli::testing {
namespace {

base::UniqueFd listen_at(const std::filesystem::path& path) {
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  ::listen(fd.get(), 4);
  return fd;
}

// Serves one connection: reads the request to its end, answers `reply`.
class OneShotServer {
 public:
  OneShotServer(const std::filesystem::path& path, std::string reply) : fd_(listen_at(path)) {
    thread_ = std::thread([this, reply] {
      base::UniqueFd conn(::accept(fd_.get(), nullptr, nullptr));
      char buf[1024];
      // One line is the whole request (the recovery socket's client does not half-close).
      for (ssize_t n; request_.find('\n') == std::string::npos && (n = ::read(conn.get(), buf, sizeof buf)) > 0;) {
        request_.append(buf, static_cast<size_t>(n));
      }
      (void)base::write_all(conn.get(), reply, base::FdKind::Socket);
    });
  }
  ~OneShotServer() { thread_.join(); }
  std::string request() {
    thread_.join();
    thread_ = std::thread([] {});
    return request_;
  }

 private:
  base::UniqueFd fd_;
  std::string request_;
  std::thread thread_;
};

class LocalSocketTest : public CliTest {
 protected:
  std::filesystem::path sock() { return socket_path(); }
  Ran command(const nlohmann::json& request) {
    auto io = Console::captured();
    Cli cli{io};
    auto r = socket_command(cli, request);
    return {r ? 0 : r.error().code, io.out_text(), io.err_text()};
  }
};

TEST_F(LocalSocketTest, CommandRepliesAsReceived) {
  struct Case {
    std::string reply;
    int code;
    std::string err;
  } cases[] = {
      {"OK\n", 0, ""},
      {"OK removed", 0, ""},
      {"ERR no such node\n", 1, "VUMO engine: ERR no such node\n\n"},
      {"", 1, "VUMO engine: \n"},
      {"ERR first\nsecond line\n", 1, "VUMO engine: ERR first\n\n"},
      {std::string(300, 'x'), 1, "VUMO engine: " + std::string(256, 'x') + "\n"},
      {"\xff\xfe", 1, "VUMO engine: \xef\xbf\xbd\xef\xbf\xbd\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(sock());
    OneShotServer server(sock(), c.reply);
    auto r = command({{"type", "remove_node"}, {"id", "n1"}});
    EXPECT_EQ(r.code, c.code) << c.reply;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(server.request(), "{\"id\":\"n1\",\"type\":\"remove_node\"}\n");
  }
}

TEST_F(LocalSocketTest, RequestReadsToTheEndAndHonoursVumoSocket) {
  const auto other = dir.path() / "other.sock";
  env.set("VUMO_SOCKET", other.string());
  OneShotServer server(other, "OK\nline 1\nline 2\n");
  auto io = Console::captured();
  Cli cli{io};
  auto r = socket_request(cli, {{"type", "list"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "OK\nline 1\nline 2\n");

  env.set("VUMO_SOCKET", (dir.path() / "missing.sock").string());
  auto missing = command({{"type", "list"}});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "Cannot connect to VUMO engine at " + (dir.path() / "missing.sock").string() +
                             ": No such file or directory\n");
}

TEST_F(LocalSocketTest, TheRuntimeFolderIsUsedOnlyWhenPrivate) {
  OneShotServer server(socket_path(), "OK\n");
  EXPECT_EQ(command({{"type", "list"}}).code, 0);  // XDG_RUNTIME_DIR/jaxo/engine.sock

  const auto folder = socket_path().parent_path();
  std::filesystem::permissions(folder, std::filesystem::perms::group_read | std::filesystem::perms::group_exec,
                               std::filesystem::perm_options::add);
  auto open = command({{"type", "list"}});
  EXPECT_EQ(open.code, 1);
  EXPECT_EQ(open.err, "Error: refusing " + folder.string() + ": not private\n");

  // A link in the folder's place is not the folder, whatever it points at.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  const auto other = dir.path() / "other";
  std::filesystem::rename(folder, other);
  std::filesystem::create_directory_symlink(other, folder);
  EXPECT_EQ(command({{"type", "list"}}).err, "Error: refusing " + folder.string() + ": not private\n");
  std::filesystem::remove(folder);

  // No folder yet: the connect says so.
  auto missing = command({{"type", "list"}});
  EXPECT_EQ(missing.err,
            "Cannot connect to VUMO engine at " + (folder / "engine.sock").string() + ": No such file or directory\n");
}

TEST_F(LocalSocketTest, SocketOfAnotherUserIsRefusedBeforeSending) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve a socket as another user";
  const auto path = sock();
  const auto foreign = dir.path() / "foreign.sock";
  ::chmod(dir.path().c_str(), 0777);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
    auto fd = listen_at(foreign);
    char one = fd ? '1' : '0';
    (void)::write(ready[1], &one, 1);
    base::UniqueFd conn(::accept(fd.get(), nullptr, nullptr));
    char buf[64];
    _exit(::read(conn.get(), buf, sizeof buf) > 0 ? 1 : 0);  // 1: something was sent
  }
  char one = 0;
  ASSERT_EQ(::read(ready[0], &one, 1), 1);
  ASSERT_EQ(one, '1');
  // Moved into our private folder, it is still served by the other user.
  std::filesystem::rename(foreign, path);
  auto r = command({{"type", "list"}});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Cannot connect to VUMO engine at " + sock().string() + ": served by uid 65534, not by you\n");
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(LocalSocketTest, AuthResetNeedsResetAndYes) {
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string err;
  } cases[] = {
      {{"auth"},
       2,
       "usage: vumo-cli auth reset --yes\n  Break-glass: wipe ALL users, sessions, and epochs on the LOCAL engine.\n"},
      {{"auth", "--yes"},
       2,
       "usage: vumo-cli auth reset --yes\n  Break-glass: wipe ALL users, sessions, and epochs on the LOCAL engine.\n"},
      {{"auth", "reset"},
       2,
       "auth reset is DESTRUCTIVE: every user credential and session on the\nlocal engine will be wiped, and signup "
       "will reopen (first user bootstraps).\n\nRe-run with --yes to confirm:  vumo-cli auth reset --yes\n"},
  };
  OneShotServer never(dir.path() / "breakglass.sock", "ok: should not be asked\n");
  for (const auto& c : cases) {
    auto r = run(c.words);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
  }
  env.set("JAXO_AGENT_NAME", "Scout");
  auto agent = run({"auth", "reset", "--yes"});
  EXPECT_EQ(agent.code, 3);
  EXPECT_EQ(agent.err,
            "auth reset: refused inside an agent session (JAXO_AGENT_NAME is set) — run it from an operator shell.\n");
  env.unset("JAXO_AGENT_NAME");
  // Nothing above connected: the server still waits for its one request.
  auto ok = run({"auth", "reset", "now", "--yes"});
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.out, "ok: should not be asked\n");
  EXPECT_EQ(never.request(), "auth-reset\n");
}

TEST_F(LocalSocketTest, AuthResetReplies) {
  struct Case {
    std::string reply;
    int code;
    std::string out, err;
  } cases[] = {
      {"ok: auth state wiped\n", 0, "ok: auth state wiped\n", ""},
      {"denied: not owner\n", 1, "denied: not owner\n", ""},
      {"  \n", 1, "", "auth reset: no reply from the engine\n"},
      {"", 1, "", "auth reset: no reply from the engine\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir.path() / "breakglass.sock");
    OneShotServer server(dir.path() / "breakglass.sock", c.reply);
    auto r = run({"auth", "reset", "--yes"});
    EXPECT_EQ(r.code, c.code) << c.reply;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  std::filesystem::remove(dir.path() / "breakglass.sock");
  auto none = run({"auth", "reset", "--yes"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err,
            "auth reset: cannot reach the engine socket at " + (dir.path() / "breakglass.sock").string() +
                ": No such file or directory\nIs the engine running? (The socket exists only while it is.)\n");
}

}  // namespace
}  // namespace vumo::cli::testing
