#include "vumo/runtime/api/ws_url_probe.hpp"

#include <gtest/gtest.h>

#include "tiny_http_server.hpp"

namespace vumo::runtime::api {
namespace {

using vumo::testing::TinyServer;

TEST(WsUrlHost, HostWithoutPortBracketsKept) {
  struct Case {
    std::string url;
    std::optional<std::string> host;
  };
  const Case cases[] = {{"wss://box.example:8443/ws?x=1", "box.example"},
                        {"ws://box.example", "box.example"},
                        {"ws://box.example:", "box.example"},
                        {"ws://[::1]:9000/ws", "[::1]"},
                        {"ws://[::1]", "[::1]"},
                        {"box.example:8443", std::nullopt},
                        {"ws://", std::nullopt},
                        {"ws://:80/x", std::nullopt},
                        {"ws://a.example://b", "a.example"}};
  for (const auto& c : cases) EXPECT_EQ(ws_url_host(c.url), c.host) << c.url;
}

TEST(WsUrlProbeBase, SchemeMappedPortKeptPathDropped) {
  struct Case {
    std::string url;
    std::optional<std::string> base;
  };
  const Case cases[] = {{"wss://box.example:8443/ws/path", "https://box.example:8443"},
                        {"ws://box.example/ws", "http://box.example"},
                        {"https://box.example?q", "https://box.example"},
                        {"http://[::1]:1", "http://[::1]:1"},
                        {"WS://box.example", std::nullopt},
                        {"ftp://box.example", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(ws_url_probe_base(c.url), c.base) << c.url;
}

TEST(WsUrlCheck, VerdictsWithoutDialling) {
  EXPECT_TRUE(std::holds_alternative<ws_url::Local>(check_public_ws_url("   ", false, "b")));
  EXPECT_TRUE(std::holds_alternative<ws_url::EmptyHosted>(check_public_ws_url("", true, "b")));
  const auto no_host = check_public_ws_url(" box.example:8443 ", false, "b");
  ASSERT_TRUE(std::holds_alternative<ws_url::Unresolvable>(no_host));
  EXPECT_EQ(std::get<ws_url::Unresolvable>(no_host).url, "box.example:8443");
  EXPECT_EQ(std::get<ws_url::Unresolvable>(no_host).detail, "no host component in URL");
  const auto scheme = check_public_ws_url("WS://127.0.0.1:1", false, "b");
  ASSERT_TRUE(std::holds_alternative<ws_url::Unreachable>(scheme));
  EXPECT_EQ(std::get<ws_url::Unreachable>(scheme).detail, "unsupported URL scheme");
  EXPECT_EQ(std::get<ws_url::Unreachable>(scheme).addresses, std::vector<std::string>{"127.0.0.1:443"});
}

TEST(WsUrlCheck, SelfDialComparesTheTrimmedAnswerWhateverItsStatus) {
  TinyServer own(200, "  boot_me\n");
  const auto url = fmt::format("ws://127.0.0.1:{}/ws", own.port());
  const auto mine = check_public_ws_url(url, false, "boot_me");
  ASSERT_TRUE(std::holds_alternative<ws_url::Verified>(mine)) << ws_url_warning(mine);
  EXPECT_EQ(std::get<ws_url::Verified>(mine).host, "127.0.0.1");
  EXPECT_NE(own.last_request().find("GET /healthz/id "), std::string::npos);

  TinyServer other(404, "<html>\x1b[31mnot here</html>" + std::string(5000, 'x'));
  const auto other_url = fmt::format("ws://127.0.0.1:{}", other.port());
  const auto foreign = check_public_ws_url(other_url, false, "boot_me");
  ASSERT_TRUE(std::holds_alternative<ws_url::Foreign>(foreign)) << ws_url_warning(foreign);
  const std::string quoted = std::get<ws_url::Foreign>(foreign).boot_id;
  EXPECT_EQ(quoted.rfind("<html>\\u{1b}[31mnot here</html>xxx", 0), 0u) << quoted;
  EXPECT_LE(quoted.size(), 128u + 8u);
  EXPECT_EQ(ws_url_warning(foreign).rfind("ws_url.foreign — configured public_ws_url 'ws://127.0.0.1:", 0), 0u);
}

TEST(WsUrlCheck, NobodyListeningIsUnreachable) {
  std::string url;
  {
    TinyServer gone(200, "x");
    url = fmt::format("http://127.0.0.1:{}", gone.port());
  }
  const auto v = check_public_ws_url(url, false, "boot_me");
  ASSERT_TRUE(std::holds_alternative<ws_url::Unreachable>(v));
  EXPECT_FALSE(std::get<ws_url::Unreachable>(v).detail.empty());
}

TEST(WsUrlWarning, TextsOfTheVerdicts) {
  EXPECT_EQ(ws_url_warning(ws_url::Verified{"box"}),
            "ws_url.verified — public_ws_url self-dial returned this box's boot id (host 'box' reaches us)");
  EXPECT_EQ(ws_url_warning(ws_url::Local{}),
            "ws_url.local — no public_ws_url configured; connect-info serves ws://<engine_bind> (local dev)");
  EXPECT_EQ(ws_url_warning(ws_url::Unreachable{"u", {"1.2.3.4:443", "[::1]:443"}, "refused"}),
            "ws_url.unreachable — configured public_ws_url 'u' resolves to [1.2.3.4:443, [::1]:443] but the "
            "self-dial could not connect (refused): clients dialing this address hang against a dead or filtered "
            "host and THIS ENGINE NEVER SEES A SOCKET. Stale DNS / retired IP is the known cause — config.toml "
            "survives redeploys, fix it there.");
  EXPECT_EQ(ws_url_warning(ws_url::Unresolvable{"u", "no host component in URL"}),
            "ws_url.unresolvable — configured public_ws_url 'u' does not resolve (no host component in URL): every "
            "remote client handed this URL will fail to find this box. config.toml survives redeploys — fix it "
            "there.");
  EXPECT_EQ(ws_url_warning(ws_url::EmptyHosted{}).rfind("ws_url.empty_hosted — this box carries hosted markers", 0),
            0u);
}

TEST(QuoteProbeAnswer, CutAt128BytesOnACharacterAndEscaped) {
  EXPECT_EQ(quote_probe_answer("a\nb"), "a\\nb");
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "é";
  EXPECT_EQ(quote_probe_answer(accents).size(), 128u);
}

}  // namespace
}  // namespace vumo::runtime::api
