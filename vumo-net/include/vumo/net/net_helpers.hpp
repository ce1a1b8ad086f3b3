#pragma once
// Small helpers around the engine's network endpoint: where it listens, how
// its WebSocket address is written, the 32-byte key's hex form and the
// session id inside a connect token's user data.
#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vumo/base/result.hpp"

namespace vumo::net {

// An IP socket address. Only numeric addresses: there is no resolver, so a
// host name is refused rather than looked up.
struct SocketAddr {
  bool is_v6 = false;
  std::array<uint8_t, 16> ip{};  // IPv4 uses the first 4 bytes
  uint16_t port = 0;

  static SocketAddr v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port);
  // "1.2.3.4:80" or "[::1]:80".
  std::string to_string() const;
  bool operator==(const SocketAddr&) const = default;
};

// Parses "a.b.c.d:port" or "[ipv6]:port"; the error text is
// "invalid socket address syntax".
base::Result<SocketAddr> parse_socket_addr(std::string_view text);

// The engine's listening address: VUMO_ENGINE_BIND, else `configured` (the
// `engine_bind` of config.toml), else 127.0.0.1:5000. A source that does not
// parse costs one line on standard error and the next source is tried.
SocketAddr engine_bind_addr(std::optional<std::string_view> configured);
// The same with the environment value and the error stream given; `env`
// is none when the variable is unset or not valid Unicode.
SocketAddr engine_bind_addr_from(std::optional<std::string_view> env, std::optional<std::string_view> configured,
                                 std::ostream& err);

// The protocol id of the engine's client links: a fixed number that the
// engine's connect tokens and its link acceptor share.
inline constexpr uint64_t kProtocolId = 0x76756d6f2e763031;  // "vumo.v01"

// "ws://" followed by the address's text form.
std::string format_ws_url(const SocketAddr& addr);

using Key32 = std::array<uint8_t, 32>;

// Exactly 64 ASCII hex digits, either case; anything else is none.
std::optional<Key32> parse_hex_key(std::string_view text);
// 64 lowercase hex digits.
std::string format_hex_key(const Key32& key);
// A key's fingerprint for log lines: the first 8 hex digits of its SHA-256,
// so no character of the key itself ever reaches a log.
std::string key_fingerprint(std::span<const uint8_t> key);

// The "sess_..." id at the start of a connect token's user data (up to the
// first NUL), or none.
std::optional<std::string> session_id_from_user_data(std::span<const uint8_t> user_data);

}  // namespace vumo::net
