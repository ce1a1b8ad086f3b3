#include "vumo/net/net_helpers.hpp"

#include <arpa/inet.h>

#include <cstdlib>
#include <iostream>

#include "vumo/base/encoding.hpp"
#include "vumo/base/setting_env.hpp"
#include "vumo/net/wire.hpp"

namespace vumo::net {

namespace {

constexpr std::string_view kSyntaxError = "invalid socket address syntax";

std::optional<uint16_t> parse_port(std::string_view s) {
  if (s.empty() || s.size() > 5) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

bool valid_utf8(std::string_view s) {
  return check_utf8(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size())).valid;
}

}  // namespace

SocketAddr SocketAddr::v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
  SocketAddr s;
  s.ip[0] = a;
  s.ip[1] = b;
  s.ip[2] = c;
  s.ip[3] = d;
  s.port = port;
  return s;
}

std::string SocketAddr::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (is_v6) {
    inet_ntop(AF_INET6, ip.data(), buf, sizeof buf);
    return "[" + std::string(buf) + "]:" + std::to_string(port);
  }
  inet_ntop(AF_INET, ip.data(), buf, sizeof buf);
  return std::string(buf) + ":" + std::to_string(port);
}

base::Result<SocketAddr> parse_socket_addr(std::string_view text) {
  SocketAddr out;
  std::string host;
  std::string_view port_text;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return base::Err(std::string(kSyntaxError));
    host = std::string(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
    out.is_v6 = true;
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return base::Err(std::string(kSyntaxError));
    host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
  }
  auto port = parse_port(port_text);
  if (!port) return base::Err(std::string(kSyntaxError));
  // inet_pton takes numeric forms only: a host name is refused, never resolved.
  if (inet_pton(out.is_v6 ? AF_INET6 : AF_INET, host.c_str(), out.ip.data()) != 1)
    return base::Err(std::string(kSyntaxError));
  out.port = *port;
  return out;
}

SocketAddr engine_bind_addr_from(std::optional<std::string_view> env, std::optional<std::string_view> configured,
                                 std::ostream& err) {
  struct Source {
    std::string_view label;
    std::optional<std::string_view> value;
  };
  const Source sources[] = {{"env VUMO_ENGINE_BIND", env}, {"config.toml engine_bind", configured}};
  for (const auto& s : sources) {
    if (!s.value) continue;
    auto parsed = parse_socket_addr(*s.value);
    if (parsed) return *parsed;
    err << "[vumo-net] " << s.label << " '" << *s.value << "' is not a valid SocketAddr (" << parsed.error()
        << "); trying next source\n";
  }
  return SocketAddr::v4(127, 0, 0, 1, 5000);
}

SocketAddr engine_bind_addr(std::optional<std::string_view> configured) {
  const auto env = base::env_raw("VUMO_ENGINE_BIND");
  std::optional<std::string_view> usable;
  if (env && valid_utf8(*env)) usable = *env;
  return engine_bind_addr_from(usable, configured, std::cerr);
}

std::string format_ws_url(const SocketAddr& addr) { return "ws://" + addr.to_string(); }

std::optional<Key32> parse_hex_key(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Key32 key{};
  for (size_t i = 0; i < 32; ++i) {
    int hi = nibble(text[2 * i]);
    int lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return key;
}

std::string format_hex_key(const Key32& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (uint8_t b : key) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::string key_fingerprint(std::span<const uint8_t> key) {
  auto digest = base::sha256(key);
  return base::to_hex(std::span<const uint8_t>(digest.data(), 4));
}

std::optional<std::string> session_id_from_user_data(std::span<const uint8_t> user_data) {
  size_t end = 0;
  while (end < user_data.size() && user_data[end] != 0) ++end;
  auto head = user_data.first(end);
  if (!check_utf8(head).valid) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(head.data()), head.size());
  if (text.size() < 6 || !text.starts_with("sess_")) return std::nullopt;
  return text;
}

}  // namespace vumo::net
