// libFuzzer target: the break-glass socket, sent arbitrary bytes by a local
// peer. One listener in a temporary data directory serves the whole run.
//
// Promises checked: the request is the bytes up to the first line end; one
// that is longer than the cap or not UTF-8 gets no reply; any other gets one
// line: "pong" for "ping", an outcome for "auth-reset" (which clears the
// sessions every time), and "err: unknown command '...'" for the rest.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/engine/startup/breakglass.hpp"

namespace {

using namespace vumo;
using namespace vumo::engine::startup;
using fuzz::check;

constexpr size_t kMaxLine = BreakglassOptions{}.max_line_bytes;

struct Listener {
  std::filesystem::path dir;
  std::optional<BreakglassListener> listener;
  std::shared_ptr<std::atomic<int>> resets = std::make_shared<std::atomic<int>>(0);
  base::Receiver<std::string> notices;

  Listener() {
    char pattern[] = "/tmp/vumo-breakglass-fuzz-XXXXXX";
    check(::mkdtemp(pattern) != nullptr, "a temporary folder is made");
    dir = pattern;
    BreakglassHooks hooks;
    hooks.clear_all_sessions = [resets = resets] { ++*resets; };
    hooks.wipe_auth_tables = []() -> base::Result<void> { return base::Ok(); };
    auto [tx, rx] = base::make_channel<std::string>();
    notices = std::move(rx);
    auto started = start_breakglass_listener(dir, std::move(hooks), std::move(tx));
    check(started.ok(), "the listener starts", started.ok() ? "" : started.error());
    listener.emplace(std::move(*started));
  }
  ~Listener() {
    listener.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // The reply to the bytes, sent whole and then the end of the stream.
  std::string ask(std::string_view bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(fd >= 0, "a socket opens");
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::strncpy(at.sun_path, listener->path().c_str(), sizeof at.sun_path - 1);
    check(::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0, "the socket answers");
    timeval wait{};
    wait.tv_sec = 10;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // The listener may stop reading at the line end or the cap; the rest is
    // not its business.
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) break;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ::close(fd);
        fuzz::fail("the listener finishes every request", std::strerror(errno));
      }
      reply.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return reply;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Listener server;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const int resets_before = *server.resets;
  const std::string reply = server.ask(bytes);
  (void)server.notices.drain();

  const size_t nl = bytes.find('\n');
  const std::string_view line = bytes.substr(0, nl == std::string_view::npos ? nl : nl + 1);
  const size_t body = nl == std::string_view::npos ? line.size() : line.size() - 1;
  if (body > kMaxLine || !base::utf8_valid(line)) {
    check(reply.empty(), "a line over the cap or not UTF-8 gets no reply", reply);
    return 0;
  }
  check(!reply.empty() && reply.back() == '\n' && reply.find('\n') == reply.size() - 1, "a request gets one reply line",
        reply);
  const std::string_view cmd = base::utf8_trim(line);
  const std::string_view text = std::string_view(reply).substr(0, reply.size() - 1);
  if (cmd == "ping") {
    check(text == "pong", "ping answers pong", reply);
  } else if (cmd == "auth-reset") {
    check(text.starts_with("ok: ") && *server.resets == resets_before + 1, "an auth reset clears and says so", reply);
  } else {
    check(text == "err: unknown command '" + std::string(cmd) + "'", "anything else is an unknown command", reply);
  }
  return 0;
}
