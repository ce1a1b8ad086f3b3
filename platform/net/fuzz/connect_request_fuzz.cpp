// libFuzzer target: what a link client sends before it is admitted.
//
//   a<frame>       read_request, then open_connect_token of its token
//   b<fields>      a token minted from the input's grant and times, one byte
//                  of it changed (or none), opened at another time for a
//                  protocol id that may differ
//   c<bytes>       the bytes sent raw to a running link server on loopback:
//                  the WebSocket upgrade and the frames after it
//
// Promises checked: a request is exactly its size and type; a token opens
// only unchanged, for its protocol id and before its expiry, to what was
// minted; a server finishes every connection that never sends a valid
// request, and admits nothing from it.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "vumo/base/unique_fd.hpp"
#include "vumo/netlink/connect_token.hpp"
#include "vumo/netlink/link_frames.hpp"
#include "vumo/netlink/link_server.hpp"

namespace {

using namespace vumo;
using namespace vumo::netlink;
using fuzz::check;

constexpr uint64_t kProtocol = 0x766d6f2d6c696e6bULL;
constexpr uint64_t kNowMs = 1'700'000'000'000ULL;
const std::string kFingerprint(kFingerprintChars, 'f');

ConnectKey key() {
  ConnectKey k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i * 7 + 1);
  return k;
}

void frame(std::string_view bytes) {
  const std::span<const uint8_t> f(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  auto request = read_request(f);
  if (!request) return;
  check(bytes.size() == kRequestFrameBytes && bytes[0] == static_cast<char>(FrameType::Request),
        "a request is exactly its size and type");
  check(request->fingerprint.size() == kFingerprintChars && request->token.size() == kConnectTokenBytes,
        "a request's parts have their sizes");
  // A token from outside never opens: its seal would have to be forged.
  check(!open_connect_token(request->token, key(), kProtocol, kNowMs).ok(), "a forged token opens");
}

// Little-endian from the input, as far as it goes.
uint64_t take_u64(std::string_view& s, size_t bytes = 8) {
  uint64_t v = 0;
  for (size_t i = 0; i < bytes && !s.empty(); ++i) {
    v |= uint64_t{static_cast<uint8_t>(s.front())} << (8 * i);
    s.remove_prefix(1);
  }
  return v;
}

void minted(std::string_view s) {
  ConnectGrant grant;
  grant.protocol_id = take_u64(s);
  grant.client_id = take_u64(s);
  grant.timeout_seconds = static_cast<uint32_t>(take_u64(s, 4));
  const uint64_t now = take_u64(s);
  const uint64_t lifetime = take_u64(s);
  const uint64_t open_at = take_u64(s);
  const bool other_protocol = take_u64(s, 1) & 1;
  const size_t changed_at = take_u64(s, 2);
  const auto change = static_cast<uint8_t>(take_u64(s, 1));
  std::copy_n(s.begin(), std::min(s.size(), kUserDataBytes), grant.user_data.begin());

  auto token = mint_connect_token(key(), grant, now, lifetime);
  if (!token) {
    check(lifetime == 0, "minting fails only for a zero lifetime", token.error());
    return;
  }
  const bool altered = change != 0 && changed_at < token->size();
  if (altered) (*token)[changed_at] ^= change;
  const uint64_t protocol = other_protocol ? grant.protocol_id + 1 : grant.protocol_id;
  auto opened = open_connect_token(*token, key(), protocol, open_at);
  const uint64_t expire = now > UINT64_MAX - lifetime ? UINT64_MAX : now + lifetime;
  if (altered) {
    check(!opened.ok(), "a changed byte keeps the token from opening");
    const auto why = opened.error();
    check(why == (changed_at < 8 ? ConnectTokenRefusal::kUnknownVersion : ConnectTokenRefusal::kNotAuthentic),
          "a changed token is refused as unknown or forged");
  } else if (other_protocol) {
    check(!opened.ok() && opened.error() == ConnectTokenRefusal::kWrongProtocol, "another protocol is refused");
  } else if (open_at >= expire) {
    check(!opened.ok() && opened.error() == ConnectTokenRefusal::kExpired, "an expired token is refused");
  } else {
    check(opened.ok(), "an unchanged token opens before its expiry");
    check(opened->client_id == grant.client_id && opened->timeout_seconds == grant.timeout_seconds &&
              opened->user_data == grant.user_data && opened->create_ms == now && opened->expire_ms == expire,
          "a token opens to what was minted");
  }
}

// libFuzzer's own timer signal may interrupt a blocking connect; the
// connection then goes on by itself and is waited for.
bool connect_through_signals(int fd, const sockaddr_in& at) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0) return true;
  if (errno != EINTR) return false;
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, 5000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return false;
    errno = error;
    return error == 0;
  }
}

// One link server for the whole run; a connection of the fuzzer's bytes at a
// time.
class Server {
 public:
  Server() {
    LinkServerOptions o;
    o.protocol_id = kProtocol;
    o.key = key();
    o.fingerprint = kFingerprint;
    o.thread_name = "fuzz-link";
    o.handshake_timeout = std::chrono::milliseconds(500);
    o.now_ms = [] { return kNowMs; };
    auto started = LinkServer::start("127.0.0.1:0", std::move(o));
    check(started.ok(), "the link server starts", started.ok() ? "" : started.error());
    server_ = std::move(*started);
    const std::string addr = server_->local_address();
    port_ = static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
  }

  void send(std::string_view bytes) {
    base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    check(fd.get() >= 0, "a socket opens", std::strerror(errno));
    // This side closes first, so each connection holds its port in TIME_WAIT
    // for a minute; one source address would run out of ports within a run,
    // so the connections come from 127.1.0.0/22 in turn.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f010000u | (next_source_++ % 1022 + 1));
    check(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0, "a loopback source binds",
          std::strerror(errno));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port_);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(connect_through_signals(fd.get(), at), "loopback connects", std::strerror(errno));
    // The server may close before reading all of it; what it read counts.
    (void)::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd.get(), SHUT_WR);
    timeval wait{};
    wait.tv_sec = 5;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) break;
      check(n > 0 || errno == EINTR, "the server ends a connection whose peer has said all it will");
    }
    check(server_->take_events().empty(), "nothing is admitted without a valid token");
  }

 private:
  std::unique_ptr<LinkServer> server_;
  uint16_t port_ = 0;
  uint32_t next_source_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  switch (in.choice(3)) {
    case 0:
      frame(in.rest());
      break;
    case 1:
      minted(in.rest());
      break;
    case 2: {
      static Server server;
      server.send(in.rest());
      break;
    }
  }
  return 0;
}
