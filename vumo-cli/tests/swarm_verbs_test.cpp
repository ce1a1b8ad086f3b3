// swarms, view swarms, freeze, destroy and publish against a stand-in
// control plane.

#include <regex>

#include <nlohmann/json.hpp>

#include "cli_fixture.hpp"
#include "stub_http.hpp"
#include "vumo/cli/swarm_verbs.hpp"

namespace vumo::cli::testing {
namespace {

constexpr const char* kUnauthorized = "UNAUTHORIZED: sign in with `vumo-cli sso login`.\n";
constexpr const char* kForbidden = "FORBIDDEN: that swarm belongs to another org.\n";

class ControlTest : public CliTest {
 protected:
  ControlTest() {
    env.set("VUMO_CONTROL_URL", control.url());
    write("cli-control.toml", "access_jwt = \"jwt-123\"\nrefresh_token = \"\"\norg = \"\"\nemail = \"\"\n");
  }
  StubHttp control;
};

TEST_F(ControlTest, SwarmsTableSendsTheBearer) {
  control.on("GET", "/swarms", 200,
             R"([{"name":"alpha","org_id":"org-1","status":"live"},{"org_id":7},{"name":"b\u001b[2J"}])");
  const std::string want =
      "=== SWARMS ===\n"
      "  NAME                         STATUS     URL                              ORG\n"
      "  alpha                        -          -                                org-1\n"
      "  ?                            -          -                                ?\n"
      "  b\\u{1b}[2J                   -          -                                ?\n";
  for (const std::vector<std::string>& words : {std::vector<std::string>{"swarms"}, {"view", "swarms"}}) {
    auto r = run(words);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, want);
  }
  auto seen = control.seen("GET", "/swarms");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer jwt-123");

  control.on("GET", "/swarms", 200, "[]");
  EXPECT_EQ(
      run({"swarms"}).out,
      "=== SWARMS ===\n  NAME                         STATUS     URL                              ORG\n  (none)\n");
}

TEST_F(ControlTest, SwarmsFailures) {
  struct Case {
    int status;
    std::string body, err;
    int code;
  } cases[] = {
      {401, "", kUnauthorized, 3},
      {500, R"({"error":"boom"})", "Control plane returned 500: {\"error\":\"boom\"}\n", 1},
      {503, "not json", "Control plane returned 503: null\n", 1},
  };
  for (const auto& c : cases) {
    control.on("GET", "/swarms", c.status, c.body);
    auto r = run({"swarms"});
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
  }
  auto view = run({"view", "swarm"});
  EXPECT_EQ(view.code, 2);
  EXPECT_EQ(view.err, "Usage: vumo-cli view swarms\n");
}

TEST_F(ControlTest, NotSignedInSendsNothing) {
  for (const char* content : {"", "access_jwt = \"\"\n", "not toml [[["}) {
    write("cli-control.toml", content);
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"swarms"}, {"freeze", "s1"}, {"destroy", "s1", "--yes"}}) {
      auto r = run(words);
      EXPECT_EQ(r.code, 3);
      EXPECT_EQ(r.err, "Not signed in to the control plane. Run `vumo-cli sso login`.\n");
    }
  }
  std::filesystem::remove(dir.path() / "cli-control.toml");
  EXPECT_EQ(run({"swarms"}, "jaxo").err, "Not signed in to the control plane. Run `jaxo sso login`.\n");
  EXPECT_TRUE(control.seen().empty());
}

TEST_F(ControlTest, FreezeAndDestroyByStatus) {
  struct Case {
    std::vector<std::string> words;
    std::string method, path;
    int status;
    std::string out, err;
    int code;
  } cases[] = {
      {{"freeze", "a/b"},
       "POST",
       "/swarms/a%2Fb/freeze",
       202,
       "freeze requested for swarm a/b (the box will be stopped).\n",
       "",
       0},
      {{"freeze", "s1", "extra"}, "POST", "/swarms/s1/freeze", 401, "", kUnauthorized, 3},
      {{"freeze", "s1"}, "POST", "/swarms/s1/freeze", 403, "", kForbidden, 3},
      {{"freeze", "s1"}, "POST", "/swarms/s1/freeze", 404, "", "No such swarm: s1\n", 4},
      {{"freeze", "s1"}, "POST", "/swarms/s1/freeze", 409, "", "freeze failed (409): {\"why\":\"busy\"}\n", 1},
      {{"destroy", "--yes", "s 2"},
       "DELETE",
       "/swarms/s%202",
       202,
       "destroy requested for swarm s 2 (the box will be terminated).\n",
       "",
       0},
      {{"destroy", "s2", "-y"}, "DELETE", "/swarms/s2", 403, "", kForbidden, 3},
      {{"destroy", "-y", "s2"}, "DELETE", "/swarms/s2", 404, "", "No such swarm: s2\n", 4},
      {{"destroy", "s2", "--yes"}, "DELETE", "/swarms/s2", 500, "", "destroy failed (500): {\"why\":\"busy\"}\n", 1},
  };
  for (const auto& c : cases) {
    control.on(c.method, c.path, c.status, R"({"why":"busy"})");
    auto r = run(c.words);
    EXPECT_EQ(r.code, c.code) << c.path << " " << c.status;
    EXPECT_EQ(r.out, c.out) << c.path;
    EXPECT_EQ(r.err, c.err) << c.path;
    EXPECT_FALSE(control.seen(c.method, c.path).empty()) << c.path;
  }
}

TEST_F(ControlTest, DestroyAsksUnlessConfirmedAndOnlyYesGoesAhead) {
  control.on("DELETE", "/swarms/s1", 202, "{}");
  const std::string prompt = "Destroy swarm s1? This TERMINATES the box and cannot be undone. Type 'yes' to confirm: ";
  struct Case {
    std::string answer;
    bool sent;
  } cases[] = {{"yes\n", true}, {"  yes \n", true}, {"YES\n", false},
               {"y\n", false},  {"", false},        {"no\nyes\n", false}};
  size_t deletes = 0;
  for (const auto& c : cases) {
    input = c.answer;
    auto r = run({"destroy", "s1"});
    EXPECT_EQ(r.err, prompt) << c.answer;
    if (c.sent) ++deletes;
    EXPECT_EQ(r.code, c.sent ? 0 : 1) << c.answer;
    EXPECT_EQ(r.out, c.sent ? "destroy requested for swarm s1 (the box will be terminated).\n" : "Aborted.\n");
    EXPECT_EQ(control.seen("DELETE", "/swarms/s1").size(), deletes) << c.answer;
  }
}

TEST_F(ControlTest, ArgumentErrorsSendNothing) {
  const std::string missing = (dir.path() / "missing").string();  // no such folder
  const std::string destroy_usage = "Usage: vumo-cli destroy <swarm-id> [--yes]\n";
  const std::string publish_usage = "Usage: vumo-cli publish [--template] <swarm-file-path> [--idempotency-key <k>]\n";
  struct Case {
    std::vector<std::string> words;
    std::string err;
    int code = 2;
  } cases[] = {
      {{"freeze"}, "Usage: vumo-cli freeze <swarm-id>\n"},
      {{"freeze", "-x"}, "Usage: vumo-cli freeze <swarm-id>\n"},
      {{"destroy"}, "destroy: a swarm id is required (vumo-cli destroy <swarm-id>)\n" + destroy_usage},
      {{"destroy", "a", "b"}, "destroy: unexpected argument: b\n" + destroy_usage},
      {{"destroy", "a", "--force"}, "destroy: unexpected argument: --force\n" + destroy_usage},
      {{"publish"},
       "publish: a swarm-file path is required (vumo-cli publish <path> or --template <path>)\n" + publish_usage},
      {{"publish", "  "},
       "publish: a swarm-file path is required (vumo-cli publish <path> or --template <path>)\n" + publish_usage},
      {{"publish", "--template"}, "publish: --template needs a swarm-file path\n" + publish_usage},
      {{"publish", "--template", "a.toml", "b.toml"}, "publish: unexpected argument: b.toml\n" + publish_usage},
      {{"publish", "a.toml", "--idempotency-key"},
       "publish: --idempotency-key needs a value (any string naming this launch)\n" + publish_usage},
      {{"publish", "a.toml", "--idempotency-key", " "}, "publish: --idempotency-key cannot be empty\n" + publish_usage},
      {{"publish", "a.toml", "-x"}, "publish: unexpected argument: -x\n" + publish_usage},
      {{"publish", missing + "/x.swarm.toml"},
       "publish: cannot read swarm file '" + missing + "/x.swarm.toml': No such file or directory\n",
       1},
  };
  for (const auto& c : cases) {
    auto r = run(c.words);
    EXPECT_EQ(r.code, c.code) << c.words.back();
    EXPECT_EQ(r.err, c.err) << c.words.back();
  }
  write("bad.swarm.toml", "name = \n");
  const std::string bad = (dir.path() / "bad.swarm.toml").string();
  auto r = run({"publish", bad});
  EXPECT_EQ(r.err, "publish: '" + bad + "' is not a valid swarm file (TOML parse failed).\n");
  EXPECT_TRUE(control.seen().empty());
}

TEST_F(ControlTest, PublishSendsTheFileThenFollowsTheJobUntilLive) {
  const std::string text = "[swarm]\nname = \"demo\"\n";
  write("x.swarm.toml", text);
  control.on("POST", "/provision", 201, R"({"job_id":"j/1","deduplicated":false})");
  control.on_each("GET", "/provision/j%2F1",
                  {{200, R"({"status":"queued"})"},
                   {200, R"({"status":"queued"})"},
                   {200, R"({"status":"booting"})"},
                   {200, R"({"status":"live","box_url":"https://demo.example"})"}});
  auto r = run({"publish", "--template", "other.toml", "--template", (dir.path() / "x.swarm.toml").string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "launch started (job j/1) — provisioning your box…\n  status: queued\n  status: booting\n"
            "  status: live\nLIVE — your swarm is up at https://demo.example\n");
  EXPECT_EQ(r.pauses, 3);
  auto sent = control.seen("POST", "/provision");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].headers["content-type"], "application/json");
  EXPECT_EQ(sent[0].headers["authorization"], "Bearer jwt-123");
  const auto body = nlohmann::json::parse(sent[0].body);
  EXPECT_EQ(body["swarm_file"], text);
  EXPECT_EQ(body["template_ref"], "x.swarm.toml");
  EXPECT_TRUE(std::regex_match(body["idempotency_key"].get<std::string>(), std::regex("cli-[0-9]+-[0-9]+"))) << body;
}

TEST_F(ControlTest, PublishRepliesAndPollEnds) {
  write("x.swarm.toml", "a = 1\n");
  const std::string path = (dir.path() / "x.swarm.toml").string();
  struct Case {
    int status;
    std::string reply;
    std::vector<std::pair<int, std::string>> polls;
    std::string out, err;
    int code;
  } cases[] = {
      {402, R"({"code":"no_card","message":"add a card first"})", {}, "", "NO CARD: add a card first\n", 1},
      {402, R"({"code":"over_limit"})", {}, "", "NOT FUNDED: Payment required to launch.\n", 1},
      {400, "{}", {}, "", "publish rejected: bad request\n", 1},
      {401, "{}", {}, "", kUnauthorized, 3},
      {429,
       "{}",
       {},
       "",
       "TOO MANY IN FLIGHT: You have too many swarms starting up at once. Wait for one to finish, then try again.\n",
       1},
      {500, R"({"e":1})", {}, "", "publish failed (500): {\"e\":1}\n", 1},
      {201,
       R"({"job_id":"j2","deduplicated":true})",
       {{200, "{}"}, {200, R"({"status":"live","box_url":""})"}},
       "this launch was already started (same --idempotency-key) — following the original instead of starting a "
       "second box.\nlaunch started (job j2) — provisioning your box…\n  status: ?\n  status: live\nLIVE — your "
       "swarm is up\n",
       "",
       0},
      {201,
       R"({"job_id":"j2"})",
       {{200, R"({"status":"failed","error":"no capacity"})"}},
       "launch started (job j2) — provisioning your box…\n  status: failed\n",
       "FAILED: no capacity\n",
       1},
      {201,
       R"({"job_id":"j2"})",
       {{404, R"({"error":"gone"})"}},
       "launch started (job j2) — provisioning your box…\n",
       "poll failed (404): {\"error\":\"gone\"}\n",
       4},
  };
  for (const auto& c : cases) {
    control.on("POST", "/provision", c.status, c.reply);
    if (!c.polls.empty()) control.on_each("GET", "/provision/j2", c.polls);
    auto r = run({"publish", path, "--idempotency-key", " launch-1 "});
    EXPECT_EQ(r.code, c.code) << c.reply;
    EXPECT_EQ(r.out, c.out) << c.reply;
    EXPECT_EQ(r.err, c.err) << c.reply;
  }
  EXPECT_EQ(nlohmann::json::parse(control.seen("POST", "/provision").back().body)["idempotency_key"], "launch-1");
}

TEST_F(ControlTest, PublishGivesUpAfterThePollWindow) {
  write("x.swarm.toml", "a = 1\n");
  control.on("POST", "/provision", 201, R"({"job_id":"j3"})");
  control.on("GET", "/provision/j3", 200, R"({"status":"booting"})");
  auto r = run({"publish", (dir.path() / "x.swarm.toml").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.pauses, 150);
  EXPECT_EQ(control.seen("GET", "/provision/j3").size(), 150u);
  EXPECT_EQ(r.err, "still provisioning after the poll window — check `vumo-cli swarms` shortly.\n");
}

TEST(TemplateRef, LastComponentOrSwarm) {
  struct Case {
    std::string path, want;
  } cases[] = {
      {"a/b/x.swarm.toml", "x.swarm.toml"}, {"x", "x"}, {"a/..", "swarm"}, {"a/b/", "swarm"}, {"a/\xff.toml", "swarm"}};
  for (const auto& c : cases) EXPECT_EQ(template_ref(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace vumo::cli::testing
