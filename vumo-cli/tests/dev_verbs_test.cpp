// webhook test, restart and screenshot (with stand-in tools on PATH). dev
// starts programs of a workspace; its tests run the built program in a
// workspace of stand-ins (tests/e2e).

#include <sys/stat.h>

#include "cli_fixture.hpp"
#include "stub_http.hpp"
#include "stub_socket.hpp"
#include "vumo/cli/dev_verbs.hpp"

namespace vumo::cli::testing {
namespace {

using nlohmann::json;

TEST_F(CliTest, WebhookTestSendsOneRequestAndPrintsTheReply) {
  StubHttp engine;
  engine.on("PATCH", "/webhook/deploy", 200, R"({"ok":true})");
  engine.on("POST", "/webhook/deploy", 404, R"({"error":"no webhook node"})");
  engine.on("HEAD", "/webhook/deploy", 204, "");
  engine.on("POST", "/webhook/odd", 299, "line one\nline\x1b two");
  struct Case {
    std::vector<std::string> words;
    std::string out;
  } cases[] = {
      {{"webhook", "test", "/deploy", "--method", "patch", "--header", "X-A: 1", "--header", "X-B:2", "--url",
        engine.url() + "/"},
       "200 OK\n{\"ok\":true}\n"},
      {{"webhook", "test", "deploy", "--body", R"({"a":1})", "--secret", "s3", "--url", engine.url()},
       "404 Not Found\n{\"error\":\"no webhook node\"}\n"},
      {{"webhook", "test", "deploy", "--method", "head", "--url", engine.url()}, "204 No Content\n"},
      {{"webhook", "test", "odd", "--url", engine.url()}, "299 \nline one\nline\\u{1b} two\n"},
  };
  for (const auto& c : cases) {
    auto r = run(c.words);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  auto patch = engine.seen("PATCH", "/webhook/deploy").back();
  EXPECT_EQ(patch.headers["x-a"], "1");
  EXPECT_EQ(patch.headers["x-b"], "2");
  EXPECT_EQ(patch.headers.count("authorization"), 0u);
  EXPECT_EQ(patch.headers.count("x-vumo-secret"), 0u);
  auto post = engine.seen("POST", "/webhook/deploy").back();
  EXPECT_EQ(post.body, R"({"a":1})");
  EXPECT_EQ(post.headers["x-vumo-secret"], "s3");
  EXPECT_EQ(post.headers.count("authorization"), 0u);
}

// Without --url the request goes where this data directory's engine listens,
// which its config.toml need not say.
TEST_F(CliTest, WebhookTestGoesToTheLocalEngineByDefault) {
  StubHttp engine, stale;
  engine.on("POST", "/webhook/deploy", 202, "");
  local_engine(stale.port(), "k");
  listening_engine(engine.port());
  auto r = run({"webhook", "test", "deploy"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "202 Accepted\n");
  EXPECT_EQ(engine.seen("POST", "/webhook/deploy").size(), 1u);
  EXPECT_TRUE(stale.seen().empty());
}

TEST_F(CliTest, WebhookTestRefusals) {
  const std::string usage =
      "Usage: vumo-cli webhook test <path> [--method POST] [--body \"...\"] [--header \"K: V\"]... [--secret \"...\"] "
      "[--url http://host:port]\n";
  struct Case {
    std::vector<std::string> words;
    std::string err;
    int code = 2;
  } cases[] = {
      {{"webhook"}, usage},
      {{"webhook", "test"}, usage},
      {{"webhook", "fire", "x"}, "Unknown webhook subcommand: fire\n"},
      {{"webhook", "test", "deploy", "--body"}, "Unknown flag: --body\n" + usage},
      {{"webhook", "test", "deploy", "--verbose", "1"}, "Unknown flag: --verbose\n" + usage},
      {{"webhook", "test", "deploy", "extra"}, "Unknown flag: extra\n" + usage},
      {{"webhook", "test", "deploy", "--header", "NoColon"}, "Bad --header (expected 'K: V'): NoColon\n"},
      {{"webhook", "test", "deploy", "--method", "trace"}, "Unsupported method: TRACE\n"},
      {{"webhook", "test", "deploy", "--secret", "s3", "--url", "http://192.0.2.1:7777"},
       "Error: refusing to send credentials over plain http to http://192.0.2.1:7777 — use https for an engine off "
       "this machine.\n",
       1},
      {{"webhook", "test", "deploy", "--url", "http://127.0.0.1:" + std::to_string(dead_port())}, "", 1},
  };
  for (const auto& c : cases) {
    auto r = run(c.words);
    EXPECT_EQ(r.code, c.code) << c.words.back();
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    } else {
      EXPECT_TRUE(r.err.starts_with("Request failed: ")) << r.err;
    }
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(299), "");
}

TEST_F(CliTest, RestartWithoutBuildAsksTheDesktopClient) {
  auto missing = run({"restart", "--skip-build"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(missing.err.starts_with("Cannot connect to VUMO engine at " + (socket_path()).string())) << missing.err;
  StubSocket desktop(socket_path(), {"OK\n"});
  auto sent = run({"restart", "x", "--skip-build"}, "jaxo");
  EXPECT_EQ(sent.code, 0);
  EXPECT_EQ(sent.err, "[jaxo] Restart signal sent — VUMO will restart momentarily.\n");
  EXPECT_EQ(desktop.requests().at(0), "{\"type\":\"restart\"}\n");
}

class ScreenshotTest : public CliTest {
 protected:
  // A stand-in tool: a shell script in a folder that is all of PATH.
  void tool(const std::string& name, const std::string& script) {
    const auto path = tools.path() / name;
    ASSERT_TRUE(vumo::testing::write_text_file(path, "#!/bin/sh\n" + script));
    ::chmod(path.c_str(), 0755);
  }
  ScreenshotTest() { env.set("PATH", tools.path().string() + ":/bin:/usr/bin"); }
  vumo::testing::TempDir tools;
};

TEST_F(ScreenshotTest, FindsTheWindowAndCapturesIt) {
  env.set("PATH", tools.path().string());
  tool("xdotool", "echo \"$@\" > \"${0%/*}/xdotool.args\"\necho 41943047\necho 41943050\n");
  tool("import", "echo \"$@\" > \"${0%/*}/import.args\"\n");
  const std::string png = (dir.path() / "shot.png").string();
  auto r = run({"screenshot", png});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, png + "\n");
  EXPECT_EQ(r.err, "[vumo-cli] Screenshot saved to " + png + "\n");
  EXPECT_EQ(vumo::testing::read_text_file(tools.path() / "xdotool.args"), "search --onlyvisible --name ^VUMO\n");
  EXPECT_EQ(vumo::testing::read_text_file(tools.path() / "import.args"), "-window 41943047 " + png + "\n");

  auto defaulted = run({"screenshot"});
  EXPECT_EQ(defaulted.code, 0);
  EXPECT_TRUE(defaulted.out.starts_with((dir.path() / "screenshot_").string())) << defaulted.out;
  EXPECT_TRUE(defaulted.out.ends_with(".png\n")) << defaulted.out;
}

TEST_F(ScreenshotTest, EachFailureSaysWhatIsMissing) {
  struct Case {
    std::string xdotool, import;  // empty: not installed
    std::string err;
  } cases[] = {
      {"", "", "[vumo-cli] xdotool is not installed (Debian package xdotool) — needed to find the VUMO window.\n"},
      {"exit 1\n", "", "[vumo-cli] VUMO window not found. Is VUMO running?\n"},
      {"echo not-a-window\n", "", "[vumo-cli] Could not parse window ID: not-a-window\n"},
      {"echo 99999999999\n", "", "[vumo-cli] Could not parse window ID: 99999999999\n"},
      {"echo 7\n", "",
       "[vumo-cli] import is not installed (Debian package imagemagick) — needed to capture the window.\n"},
      {"echo 7\n", "exit 3\n", "[vumo-cli] import failed with exit code Some(3)\n"},
      {"echo 7\n", "kill -9 $$\n", "[vumo-cli] import failed with exit code None\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(tools.path() / "xdotool");
    std::filesystem::remove(tools.path() / "import");
    if (!c.xdotool.empty()) tool("xdotool", c.xdotool);
    if (!c.import.empty()) tool("import", c.import);
    env.set("PATH", tools.path().string());
    auto r = run({"screenshot", (dir.path() / "x.png").string()});
    EXPECT_EQ(r.code, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace vumo::cli::testing
