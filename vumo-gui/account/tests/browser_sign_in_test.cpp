// The loopback browser sign-in: the opened start URL, the callback with its
// state and code, PKCE, stray requests and the two-minute wait.
#include "vumo/gui/account/browser_sign_in.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <regex>
#include <sstream>

#include "support/stub_control_plane.hpp"
#include "wait_until.hpp"

namespace vumo::gui::account {
namespace {

using namespace std::chrono_literals;
using gui::testing::StubControlPlane;
using gui::testing::StubReply;
using gui::testing::token_answer;

TEST(GuiBrowserSignIn, RequestLinesGiveTheCodeOrTheError) {
  const struct {
    std::string line;
    std::optional<std::string> code, error;
  } cases[] = {
      {"GET /cb?code=abc&state=x HTTP/1.1", "abc", std::nullopt},
      {"GET /cb?code=&code=xyz HTTP/1.1", "xyz", std::nullopt},
      {"GET /cb?code=a%2Bb HTTP/1.1", "a%2Bb", std::nullopt},
      {"GET /cb?error=access_denied&error_description=User+cancelled HTTP/1.1", std::nullopt,
       "access_denied: User cancelled"},
      {"GET /cb?error=x HTTP/1.1", std::nullopt, "x"},
      {"GET /cb?error=a&error=&junk HTTP/1.1", std::nullopt, ""},
      {"GET /cb HTTP/1.1", std::nullopt, std::nullopt},
      {"GET", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(query_code_from_request_line(c.line), c.code) << c.line;
    EXPECT_EQ(sign_in_error_from_request_line(c.line), c.error) << c.line;
  }
}

// xdg-open first on PATH, writing the URL it is given to a file.
class RecordingOpener {
 public:
  RecordingOpener() {
    const auto script = dir_.path() / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > \"" << (dir_.path() / "opened.tmp").string()
                          << "\"\nmv \"" << (dir_.path() / "opened.tmp").string() << "\" \""
                          << (dir_.path() / "opened").string() << "\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    env_.set("PATH", dir_.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
  }
  // The URL, once the opener has run (up to 10 s).
  std::string url() const {
    std::string line;
    (void)vumo::testing::wait_until(
        [&] {
          std::ifstream in(dir_.path() / "opened");
          return in && std::getline(in, line);
        },
        10s);
    return line;
  }

 private:
  vumo::testing::TempDir dir_;
  vumo::testing::ScopedEnv env_;
};

std::string query_value(const std::string& url, const std::string& key) {
  std::smatch m;
  if (std::regex_search(url, m, std::regex("[?&]" + key + "=([^&]*)"))) return m[1];
  return {};
}

// One raw request to the loopback listener; the whole answer.
std::string send_raw(int port, const std::string& text) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "connect failed";
  }
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    const size_t head = out.find("\r\n\r\n");
    if (head == std::string::npos) continue;
    std::smatch m;
    if (std::regex_search(out, m, std::regex("Content-Length: (\\d+)")) && out.size() >= head + 4 + std::stoul(m[1])) {
      break;
    }
  }
  ::close(fd);
  return out;
}

struct Started {
  std::future<base::Result<AuthSession>> result;
  std::string url;
  int port = 0;
  std::string state;
};
Started start(const RecordingOpener& opener) {
  Started s;
  s.result = std::async(std::launch::async, [] { return browser_sign_in(); });
  s.url = opener.url();
  std::smatch m;
  if (std::regex_search(s.url, m, std::regex("cli_redirect=http://127\\.0\\.0\\.1:(\\d+)/cb")))
    s.port = std::stoi(m[1]);
  s.state = query_value(s.url, "state");
  return s;
}

TEST(GuiBrowserSignIn, TheRightCallbackIsExchangedWithThePkceVerifier) {
  StubControlPlane cp("/");
  cp.on("POST", "/auth/cli/exchange", StubReply{200, token_answer("a-g", "r-g", 600, "g@example.com")});
  RecordingOpener opener;
  auto s = start(opener);
  ASSERT_EQ(s.url.rfind(cp.url() + "/auth/oidc/google/start?cli_redirect=http://127.0.0.1:", 0), 0u) << s.url;
  ASSERT_GT(s.port, 0) << s.url;
  EXPECT_TRUE(std::regex_match(s.state, std::regex("[0-9a-f]{32}"))) << s.state;
  const std::string challenge = query_value(s.url, "code_challenge");
  EXPECT_EQ(challenge.size(), 43u) << s.url;
  EXPECT_EQ(query_value(s.url, "code_challenge_method"), "S256");

  // A stray request first: 404, and the wait goes on.
  const std::string stray = send_raw(s.port, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(stray.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << stray;
  const std::string post = send_raw(s.port, "POST /cb?code=evil&state=" + s.state + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(post.rfind("HTTP/1.1 404", 0), 0u) << post;
  EXPECT_EQ(s.result.wait_for(200ms), std::future_status::timeout);

  const std::string page =
      send_raw(s.port, "GET /cb?code=abc&state=" + s.state + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 407\r\n", 0), 0u)
      << page;
  EXPECT_NE(page.find("Signed in to JAXO</h2>"), std::string::npos);
  auto session = s.result.get();
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->access_jwt, "a-g");
  auto exchanges = cp.seen_at("POST", "/auth/cli/exchange");
  ASSERT_EQ(exchanges.size(), 1u);
  auto body = nlohmann::json::parse(exchanges[0].body);
  EXPECT_EQ(body["code"], "abc");
  EXPECT_EQ(pkce_challenge(body["code_verifier"].get<std::string>()), challenge);
}

TEST(GuiBrowserSignIn, ACallbackWithAnotherStateIsRefusedWithoutAnExchange) {
  StubControlPlane cp;
  cp.on("POST", "/auth/cli/exchange", StubReply{200, token_answer("a")});
  const std::string wrong[] = {"GET /cb?code=abc&state=0123 HTTP/1.1\r\n\r\n", "GET /cb?code=abc HTTP/1.1\r\n\r\n"};
  for (const auto& request : wrong) {
    RecordingOpener opener;
    auto s = start(opener);
    ASSERT_GT(s.port, 0);
    const std::string page = send_raw(s.port, request);
    EXPECT_EQ(page.rfind("HTTP/1.1 400", 0), 0u) << page;
    auto r = s.result.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "sign-in state mismatch");
  }
  EXPECT_EQ(cp.count("POST", "/auth/cli/exchange"), 0u);

  // The right state with an error or nothing: the control plane's word.
  const struct {
    std::string query, want;
  } ends[] = {{"error=access_denied&error_description=User+cancelled", "access_denied: User cancelled"},
              {"", "sign-in was cancelled or returned no code"}};
  for (const auto& e : ends) {
    RecordingOpener opener;
    auto s = start(opener);
    const std::string page = send_raw(s.port, "GET /cb?" + e.query + "&state=" + s.state + " HTTP/1.1\r\n\r\n");
    EXPECT_NE(page.find("Signed in to JAXO"), std::string::npos);
    auto r = s.result.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), e.want);
  }
  EXPECT_EQ(cp.count("POST", "/auth/cli/exchange"), 0u);
}

// No browser to open: the address is handed out to be opened by hand, and
// the sign-in waits for it as for a browser it had opened.
TEST(GuiBrowserSignIn, WithoutABrowserTheAddressIsShownAndOpeningItByHandSignsIn) {
  StubControlPlane cp("/");
  cp.on("POST", "/auth/cli/exchange", StubReply{200, token_answer("a-h", "r-h", 600, "h@example.com")});
  std::promise<std::pair<std::string, std::string>> shown;
  BrowserSignInEnv env;
  env.open_url = [](const std::string&) -> base::Result<void> {
    return base::Err("could not open the browser: No such file or directory");
  };
  env.show_address = [&](const std::string& url, const std::string& why) { shown.set_value({url, why}); };
  auto result = std::async(std::launch::async, [&] { return browser_sign_in(env); });
  auto address = shown.get_future();
  ASSERT_EQ(address.wait_for(10s), std::future_status::ready);
  const auto [url, why] = address.get();
  EXPECT_EQ(why, "No such file or directory");
  ASSERT_EQ(url.rfind(cp.url() + "/auth/oidc/google/start?cli_redirect=http://127.0.0.1:", 0), 0u) << url;
  std::smatch port;
  ASSERT_TRUE(std::regex_search(url, port, std::regex("cli_redirect=http://127\\.0\\.0\\.1:(\\d+)/cb")));
  EXPECT_EQ(result.wait_for(200ms), std::future_status::timeout) << "still waiting for the browser";
  const std::string page =
      send_raw(std::stoi(port[1]), "GET /cb?code=hand&state=" + query_value(url, "state") + " HTTP/1.1\r\n\r\n");
  EXPECT_NE(page.find("Signed in to JAXO"), std::string::npos);
  auto session = result.get();
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->access_jwt, "a-h");
}

TEST(GuiBrowserSignIn, NoCallbackTimesOutAfterTwoMinutes) {
  StubControlPlane cp;
  auto t = std::chrono::steady_clock::time_point{} + 1000h;
  const auto start_at = t;
  int pauses = 0;
  std::string opened;
  BrowserSignInEnv env;
  env.now = [&] { return t; };
  env.pause = [&](std::chrono::milliseconds d) {
    EXPECT_EQ(d, 100ms);
    ++pauses;
    t += d;
  };
  env.open_url = [&](const std::string& url) -> base::Result<void> {
    opened = url;
    return base::Ok();
  };
  auto r = browser_sign_in(env);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "timed out waiting for the browser sign-in");
  EXPECT_EQ(t - start_at, 120s);
  EXPECT_EQ(pauses, 1200);
  EXPECT_NE(opened.find("/auth/oidc/google/start?cli_redirect="), std::string::npos);

  env.open_url = [](const std::string&) -> base::Result<void> { return base::Err("no xdg-open"); };
  EXPECT_EQ(browser_sign_in(env).error(), "could not open the browser: no xdg-open");
}

}  // namespace
}  // namespace vumo::gui::account
