#include "vumo/gui/account/browser_sign_in.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "vumo/base/encoding.hpp"
#include "vumo/base/random.hpp"
#include "vumo/base/unique_fd.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/gui/common/open_url.hpp"

namespace vumo::gui::account {
namespace {

constexpr std::string_view kSignedInPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Signed in to JAXO</title></head><body "
    "style=\"font-family:-apple-system,system-ui,sans-serif;background:#06070A;color:#eee;display:flex;align-items:"
    "center;justify-content:center;height:100vh;margin:0\"><div style=\"text-align:center\"><h2 "
    "style=\"color:#CC0000\">Signed in to JAXO</h2><p>You can close this tab and return to the "
    "app.</p></div></body></html>";
constexpr std::string_view kRefusedPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>JAXO</title></head><body>This sign-in link is not the "
    "one the app is waiting for. Start the sign-in again from the app.</body></html>";

std::string error_text(int err) { return std::strerror(err); }

void answer(int fd, std::string_view status, std::string_view page) {
  const std::string text = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      status, page.size(), page);
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the browser's loss; the attempt goes on
    sent += static_cast<size_t>(n);
  }
}

// The first line of what the connection sends within 5 s, at most 2048 bytes.
std::string read_first_line(int fd) {
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::array<char, 2048> buf{};
  size_t got = 0;
  // Read until a line feed, the buffer is full, the peer stops or 5 s pass.
  while (got < buf.size()) {
    const ssize_t n = ::recv(fd, buf.data() + got, buf.size() - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    if (std::find(buf.begin(), buf.begin() + static_cast<long>(got), '\n') != buf.begin() + static_cast<long>(got))
      break;
  }
  std::string text = base::utf8_lossy(std::string_view(buf.data(), got));
  const size_t lf = text.find('\n');
  if (lf != std::string::npos) {
    text.resize(lf);
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  return text;
}

struct Pair {
  std::string_view key, value;
};
std::vector<Pair> query_pairs(std::string_view query) {
  std::vector<Pair> out;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const size_t eq = piece.find('=');
    if (eq != std::string_view::npos) out.push_back({piece.substr(0, eq), piece.substr(eq + 1)});
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

std::optional<std::string> last_value(std::string_view query, std::string_view key) {
  std::optional<std::string> out;
  for (const auto& p : query_pairs(query)) {
    if (p.key == key) out = std::string(p.value);
  }
  return out;
}

// Compared in constant time: the state guards the exchange.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::string pkce_challenge(std::string_view verifier) {
  const auto digest = base::sha256(verifier);
  return base::base64url_encode(digest);
}

std::optional<RequestLine> parse_request_line(std::string_view line) {
  auto words = base::utf8_split(line, base::is_unicode_white_space);
  if (words.size() < 2) return std::nullopt;
  RequestLine out;
  out.method = std::string(words[0]);
  const std::string_view target = words[1];
  const size_t q = target.find('?');
  out.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) out.query = std::string(target.substr(q + 1));
  return out;
}

std::optional<std::string> query_code_from_request_line(std::string_view line) {
  auto req = parse_request_line(line);
  if (!req) return std::nullopt;
  for (const auto& p : query_pairs(req->query)) {
    if (p.key == "code" && !p.value.empty()) return std::string(p.value);
  }
  return std::nullopt;
}

std::optional<std::string> sign_in_error_from_request_line(std::string_view line) {
  auto req = parse_request_line(line);
  if (!req) return std::nullopt;
  auto error = last_value(req->query, "error");
  if (!error) return std::nullopt;
  auto description = last_value(req->query, "error_description");
  if (!description) return error;
  std::replace(description->begin(), description->end(), '+', ' ');
  return fmt::format("{}: {}", *error, *description);
}

base::Result<AuthSession> browser_sign_in(const BrowserSignInEnv& env) {
  base::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return base::Err("could not bind a loopback port: {}", error_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), 8) != 0) {
    return base::Err("could not bind a loopback port: {}", error_text(errno));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return base::Err("could not read the loopback port: {}", error_text(errno));
  }
  const int port = ntohs(addr.sin_port);

  auto base = auth_base_url();
  if (!base) return base::Err("{}", base.error());
  const std::string state = base::to_hex(base::random_bytes(16));
  const std::string verifier = base::base64url_encode(base::random_bytes(32));
  const std::string url = fmt::format(
      "{}/auth/oidc/google/start?cli_redirect=http://127.0.0.1:{}/cb&state={}&code_challenge={}"
      "&code_challenge_method=S256",
      *base, port, state, pkce_challenge(verifier));
  auto opened = env.open_url ? env.open_url(url) : common::open_url(url);
  if (!opened) {
    constexpr std::string_view kPrefix = "could not open the browser: ";
    std::string why = opened.error();
    if (why.rfind(kPrefix, 0) == 0) why.erase(0, kPrefix.size());
    if (!env.show_address) return base::Err("could not open the browser: {}", why);
    env.show_address(url, why);  // the listener waits for a browser opened by hand
  }
  const int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return base::Err("loopback setup failed: {}", error_text(errno));
  }

  const auto deadline = env.now() + kBrowserSignInWait;
  for (;;) {
    base::UniqueFd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
        return base::Err("loopback accept failed: {}", error_text(errno));
      }
      if (env.stop.stop_requested()) return base::Err("sign-in was cancelled or returned no code");
      if (env.now() >= deadline) return base::Err("timed out waiting for the browser sign-in");
      if (env.pause)
        env.pause(std::chrono::milliseconds(100));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    const int cflags = ::fcntl(conn.get(), F_GETFL);
    if (cflags >= 0) ::fcntl(conn.get(), F_SETFL, cflags & ~O_NONBLOCK);
    const std::string line = read_first_line(conn.get());
    auto req = parse_request_line(line);
    if (!req || req->method != "GET" || req->path != "/cb") {
      answer(conn.get(), "404 Not Found", "");
      continue;  // not the browser's return: keep waiting
    }
    auto got_state = last_value(req->query, "state");
    if (!got_state || !same_secret(*got_state, state)) {
      answer(conn.get(), "400 Bad Request", kRefusedPage);
      return base::Err("sign-in state mismatch");
    }
    answer(conn.get(), "200 OK", kSignedInPage);
    // The connection stays open until the exchange has answered.
    if (auto code = query_code_from_request_line(line)) return exchange_sign_in_code(*code, verifier);
    if (auto error = sign_in_error_from_request_line(line)) return base::Err("{}", *error);
    return base::Err("sign-in was cancelled or returned no code");
  }
}

}  // namespace vumo::gui::account
