// sso login played through from the browser's side: the client opens the
// sign-in address (a stand-in xdg-open writes it down), and the test calls
// the loopback listener back as the browser would.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "cli_fixture.hpp"
#include "stub_http.hpp"
#include "vumo/cli/login_verbs.hpp"

namespace vumo::cli::testing {
namespace {

using namespace std::chrono_literals;

// One request to 127.0.0.1:port; the whole answer up to the close.
std::string browse(int port, const std::string& target) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "";
  (void)base::write_all(fd.get(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", base::FdKind::Socket);
  timeval deadline{20, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
  return answer;
}

std::string query_value(const std::string& url, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(url, m, std::regex("[?&]" + key + "=([^&]*)"))) return "";
  return m[1];
}

class SsoLoginTest : public CliTest {
 protected:
  SsoLoginTest() {
    env.set("VUMO_CONTROL_URL", control.url() + "/");
    // The browser is a script that writes down the address it was given.
    const auto bin = dir.path() / "bin";
    std::filesystem::create_directory(bin);
    vumo::testing::write_text_file(
        bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"" + (dir.path() / "opened.part").string() + "\" && mv \"" +
                              (dir.path() / "opened.part").string() + "\" \"" + opened().string() + "\"\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    env.set("PATH", bin.string() + ":/usr/bin:/bin");
  }
  std::filesystem::path opened() const { return dir.path() / "opened.txt"; }
  std::filesystem::path session() const { return dir.path() / "cli-control.toml"; }

  // Starts sso login, waits for the browser to be opened; the address.
  std::string start() {
    running = std::async(std::launch::async, [this] { return run({"sso", "login"}); });
    for (int i = 0; i < 1000 && !std::filesystem::exists(opened()); ++i) std::this_thread::sleep_for(10ms);
    return vumo::testing::read_text_file(opened()).value_or("");
  }
  static int callback_port(const std::string& url) {
    std::smatch m;
    if (!std::regex_search(url, m, std::regex("cli_redirect=http%3A%2F%2F127\\.0\\.0\\.1%3A([0-9]+)%2Fcb&"))) return 0;
    return std::stoi(m[1]);
  }

  StubHttp control;
  std::future<Ran> running;
};

TEST_F(SsoLoginTest, SignsInWithStateAndPkceAndStoresTheSessionOwnerOnly) {
  control.on("POST", "/auth/cli/exchange", 200,
             R"({"access_jwt":"eyJhbGciOi.secret-part","refresh_token":"r-1","email":"a@b.c","org":{"id":"o1"}})");
  const std::string url = start();
  ASSERT_TRUE(url.starts_with(control.url() + "/auth/oidc/google/start?cli_redirect=")) << url;
  const int port = callback_port(url);
  ASSERT_NE(port, 0) << url;
  const std::string state = query_value(url, "state");
  const std::string challenge = query_value(url, "code_challenge");
  EXPECT_EQ(query_value(url, "code_challenge_method"), "S256");
  EXPECT_GE(state.size(), 16u);

  // Other paths get 404 and the wait goes on.
  EXPECT_TRUE(browse(port, "/favicon.ico").starts_with("HTTP/1.1 404 "));
  const std::string page = browse(port, "/cb?state=" + state + "&code=one-time-1");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page;
  EXPECT_NE(page.find("Signed in — you can close this tab"), std::string::npos);

  Ran r = running.get();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Opening your browser to sign in to " + control.url() + " …\nIf it doesn't open, visit:\n  " + url +
                       "\nSigned in to " + control.url() + " as a@b.c  (token eyJhbG…)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ((r.out + r.err).find("secret-part"), std::string::npos);

  auto exchanges = control.seen("POST", "/auth/cli/exchange");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].headers.count("authorization"), 0u);
  const auto sent = nlohmann::json::parse(exchanges[0].body);
  EXPECT_EQ(sent["code"], "one-time-1");
  EXPECT_EQ(pkce_challenge(sent["code_verifier"].get<std::string>()), challenge);

  struct stat st {};
  ASSERT_EQ(::stat(session().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(vumo::testing::read_text_file(session()),
            "access_jwt = \"eyJhbGciOi.secret-part\"\nrefresh_token = \"r-1\"\norg = \"{\\\"id\\\":\\\"o1\\\"}\"\n"
            "email = \"a@b.c\"\n");

  auto out = run({"sso", "logout"});
  auto again = run({"sso", "logout"});
  EXPECT_EQ(out.out, "Signed out of the control plane.\n");
  EXPECT_EQ(again.out, "Already signed out of the control plane.\n");
  EXPECT_EQ(again.code, 0);
}

TEST_F(SsoLoginTest, CallbacksThatMustNotSignInEndWithAFailurePageAndNoFile) {
  control.on("POST", "/auth/cli/exchange", 400, R"({"error":"bad code"})");
  struct Case {
    std::string query;  // "{state}" is replaced by the right state
    std::string err;
  } cases[] = {
      {"?state=forged&code=c1",
       "sso login: the sign-in callback carried another state; refusing it (start again with `vumo-cli sso "
       "login`).\n"},
      {"?code=c1",
       "sso login: the sign-in callback carried another state; refusing it (start again with `vumo-cli "
       "sso login`).\n"},
      {"?state={state}&code=", "sso login: no authorization code received (timed out or cancelled).\n"},
      {"?state={state}&code=c1", "sso login: exchange failed (400).\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(opened());
    const std::string url = start();
    const int port = callback_port(url);
    ASSERT_NE(port, 0) << url;
    const std::string query = std::regex_replace(c.query, std::regex("\\{state\\}"), query_value(url, "state"));
    const std::string page = browse(port, "/cb" + query);
    EXPECT_NE(page.find("Sign-in failed"), std::string::npos) << c.query << page;
    EXPECT_EQ(page.find("Signed in"), std::string::npos) << c.query;
    Ran r = running.get();
    EXPECT_EQ(r.code, 1) << c.query;
    EXPECT_EQ(r.err, c.err) << c.query;
    EXPECT_FALSE(std::filesystem::exists(session())) << c.query;
  }
  // Only the callback with our state and a code was exchanged.
  EXPECT_EQ(control.seen("POST", "/auth/cli/exchange").size(), 1u);
}

TEST_F(SsoLoginTest, NoControlPlaneOrAnOffMachinePlainOneIsRefusedBeforeListening) {
  struct Case {
    std::optional<std::string> base;
    std::string err;
  } cases[] = {
      {std::nullopt, "No control plane configured: set VUMO_CONTROL_URL.\n"},
      {"", "No control plane configured: set VUMO_CONTROL_URL.\n"},
      {"http://192.0.2.1",
       "Error: refusing to send credentials over plain http to http://192.0.2.1 — use https for a control plane off "
       "this machine.\n"},
  };
  for (const auto& c : cases) {
    if (c.base) {
      env.set("VUMO_CONTROL_URL", *c.base);
    } else {
      env.unset("VUMO_CONTROL_URL");
    }
    for (const std::vector<std::string>& words : {std::vector<std::string>{"sso", "login"}, {"swarms"}}) {
      auto r = run(words);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(opened()));
  auto usage = run({"sso", "whoami"});
  EXPECT_EQ(usage.code, 2);
  EXPECT_EQ(usage.err, "usage: vumo-cli sso login | sso logout (got 'whoami')\n");
}

TEST(CallbackLine, CodeStateAndPath) {
  struct Case {
    std::string line;
    bool is_callback;
    std::optional<std::string> code, state;
  } cases[] = {
      {"GET /cb?code=abc&state=s1 HTTP/1.1", true, "abc", "s1"},
      {"GET /cb?code=&code=second&state= HTTP/1.1", true, "second", ""},
      {"GET /cb?code=first&code=second HTTP/1.1", true, "first", std::nullopt},
      {"GET /cb?codex=1&xcode=2 HTTP/1.1", true, std::nullopt, std::nullopt},
      {"GET /cb?code=a%2Fb HTTP/1.1", true, "a%2Fb", std::nullopt},
      {"GET /cb HTTP/1.1", true, std::nullopt, std::nullopt},
      {"GET /cbx?code=1 HTTP/1.1", false, "1", std::nullopt},
      {"GET /favicon.ico HTTP/1.1", false, std::nullopt, std::nullopt},
      {"GET", false, std::nullopt, std::nullopt},
      {"", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_callback_line(c.line);
    EXPECT_EQ(got.is_callback, c.is_callback) << c.line;
    EXPECT_EQ(got.code, c.code) << c.line;
    EXPECT_EQ(got.state, c.state) << c.line;
  }
}

TEST(Pkce, ChallengeIsTheUnpaddedBase64UrlOfTheVerifiersSha256) {
  // SHA-256("abc") is ba7816bf…f20015ad.
  EXPECT_EQ(pkce_challenge("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
  const Pkce a = make_pkce(), b = make_pkce();
  EXPECT_EQ(a.verifier.size(), 43u);
  EXPECT_NE(a.verifier, b.verifier);
  EXPECT_EQ(a.challenge, pkce_challenge(a.verifier));
}

TEST(CallbackListenerTest, EndsAtTheDeadlineAndDropsSilentConnections) {
  auto listener = CallbackListener::open();
  ASSERT_TRUE(listener);
  base::UniqueFd silent(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(listener->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(silent.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_FALSE(listener->wait(std::chrono::steady_clock::now() + 300ms));
}

}  // namespace
}  // namespace vumo::cli::testing
