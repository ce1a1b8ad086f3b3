#include "vumo/net/net_helpers.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "scoped_env.hpp"
#include "vumo/base/encoding.hpp"

namespace vumo::net {
namespace {

TEST(SocketAddrParse, NumericAddressesOnly) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: refused
  };
  const Case cases[] = {
      {"0.0.0.0:7000", "0.0.0.0:7000"},
      {"127.0.0.1:6000", "127.0.0.1:6000"},
      {"[::]:5000", "[::]:5000"},
      {"[0:0:0:0:0:0:0:1]:80", "[::1]:80"},
      {"abc:7000", nullptr},  // host names are never resolved
      {"localhost:80", nullptr},
      {"1.2.3.4", nullptr},
      {"1.2.3.4:", nullptr},
      {"1.2.3.4:65536", nullptr},
      {"1.2.3.4:-1", nullptr},
      {"::1:80", nullptr},
      {"[::1]80", nullptr},
      {"1.2.3:80", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse_socket_addr(c.text);
    if (c.canonical) {
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(r->to_string(), c.canonical);
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), "invalid socket address syntax");
    }
  }
}

TEST(EngineBindAddr, SourcesInOrderWithOneLinePerRejectedSource) {
  struct Case {
    std::optional<std::string_view> env, configured;
    const char* want;
    std::string err;
  };
  const Case cases[] = {
      {"0.0.0.0:7000", "127.0.0.1:6000", "0.0.0.0:7000", ""},
      {std::nullopt, "127.0.0.1:6000", "127.0.0.1:6000", ""},
      {std::nullopt, std::nullopt, "127.0.0.1:5000", ""},
      {"abc:7000", "127.0.0.1:6000", "127.0.0.1:6000",
       "[vumo-net] env VUMO_ENGINE_BIND 'abc:7000' is not a valid SocketAddr (invalid socket address syntax); "
       "trying next source\n"},
      {"abc:7000", "nope", "127.0.0.1:5000",
       "[vumo-net] env VUMO_ENGINE_BIND 'abc:7000' is not a valid SocketAddr (invalid socket address syntax); "
       "trying next source\n"
       "[vumo-net] config.toml engine_bind 'nope' is not a valid SocketAddr (invalid socket address syntax); "
       "trying next source\n"},
      {"[::]:5000", std::nullopt, "[::]:5000", ""},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    EXPECT_EQ(engine_bind_addr_from(c.env, c.configured, err).to_string(), c.want);
    EXPECT_EQ(err.str(), c.err);
  }
}

TEST(EngineBindAddr, ReadsTheEnvironmentAndWritesOneStderrLine) {
  vumo::testing::ScopedEnv env;
  env.set("VUMO_ENGINE_BIND", "abc:7000");
  ::testing::internal::CaptureStderr();
  auto addr = engine_bind_addr(std::nullopt);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(addr.to_string(), "127.0.0.1:5000");
  EXPECT_TRUE(err.starts_with("[vumo-net] env VUMO_ENGINE_BIND 'abc:7000'"));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);

  env.set("VUMO_ENGINE_BIND", "\xff\xfe:1");  // not Unicode: counts as unset, silently
  ::testing::internal::CaptureStderr();
  addr = engine_bind_addr("127.0.0.1:6000");
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(addr.to_string(), "127.0.0.1:6000");
  EXPECT_EQ(err, "");
}

TEST(FormatWsUrl, V4AndV6) {
  EXPECT_EQ(format_ws_url(SocketAddr::v4(127, 0, 0, 1, 5000)), "ws://127.0.0.1:5000");
  EXPECT_EQ(format_ws_url(*parse_socket_addr("[::1]:5000")), "ws://[::1]:5000");
}

TEST(HexKey, ParseAndFormat) {
  const std::string lower = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  std::string upper = lower;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto a = parse_hex_key(lower);
  auto b = parse_hex_key(upper);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ((*a)[1], 0x11);
  EXPECT_EQ(format_hex_key(*a), lower);
  EXPECT_EQ(format_hex_key(Key32{}), std::string(64, '0'));

  std::string with_g = lower;
  with_g[10] = 'g';
  std::string multibyte = lower.substr(0, 62) + "\xc3\xa9";  // 64 bytes, not all ASCII
  for (const std::string& bad : {lower.substr(0, 63), lower + "0", with_g, multibyte, std::string()})
    EXPECT_FALSE(parse_hex_key(bad).has_value()) << bad;
  Key32 key = *parse_hex_key(lower);
  EXPECT_EQ(key_fingerprint(key), base::sha256_hex(base::to_string(key)).substr(0, 8));
  EXPECT_EQ(lower.find(key_fingerprint(key)), std::string::npos);
}

TEST(SessionId, FromUserData) {
  auto bytes = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  std::string padded("sess_abc\0\0\0", 11);
  EXPECT_EQ(session_id_from_user_data(bytes(padded)), std::optional<std::string>("sess_abc"));
  EXPECT_EQ(session_id_from_user_data(bytes("sess_abc")), std::optional<std::string>("sess_abc"));
  EXPECT_FALSE(session_id_from_user_data(bytes("sess_")).has_value());
  EXPECT_FALSE(session_id_from_user_data(bytes("Sess_abc")).has_value());
  EXPECT_FALSE(session_id_from_user_data(bytes("sess_\xff")).has_value());
  EXPECT_FALSE(session_id_from_user_data({}).has_value());
  std::string after_nul("\0sess_abc", 9);
  EXPECT_FALSE(session_id_from_user_data(bytes(after_nul)).has_value());
}

}  // namespace
}  // namespace vumo::net
