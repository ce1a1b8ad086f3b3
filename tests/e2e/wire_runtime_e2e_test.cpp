// The wire runtime on the real engine: a timer, webhooks with their outcomes
// and their chain events, a fetch node polling a local python3 http.server,
// the private-address rule, and the public WebSocket URL check.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A planner agent, two tables, a 200 ms timer, webhooks "hook" (secret,
// POST only, into the agent) and "full" (into a table nothing empties), and
// a fetch node polling {fetch_url} every 500 ms.
std::string board(const std::string& fetch_url) {
  std::string nodes;
  auto node = [&](const char* id, const char* name, int gx, const char* tmpl) {
    nodes += fmt::format(
        "[[agents]]\nid = \"{}\"\nname = \"{}\"\ngx = {}\ngy = 0\nwidth = 2\nheight = 2\n"
        "system_prompt = \"\"\nprojects = []\n{}\n",
        id, name, gx, tmpl[0] ? fmt::format("template_id = \"{}\"\n", tmpl) : "");
  };
  node("a1", "Planner", 0, "");
  node("t1", "Sink", 4, "builtin-table");
  node("tick", "tick", 8, "builtin-loop");
  node("hook", "hook", 12, "builtin-loop");
  node("full", "full", 16, "builtin-loop");
  node("f1", "poller", 20, "builtin-loop");
  return nodes + fmt::format(R"([[wires]]
from = "hook"
to = "a1"

[[wires]]
from = "full"
to = "t1"

[[loaders]]
node_id = "tick"
interval_ms = 200
payload = "tick tock"
orientation = "Right"
enabled = true

[[http_fetch_loaders]]
node_id = "f1"
method = "Get"
url = "{}"
headers = []
body = ""
interval_ms = 500
orientation = "Right"
enabled = true

[[webhook_loaders]]
node_id = "hook"
path = "hook"
secret = "s3cret"
methods = ["Post"]
orientation = "Right"
enabled = true

[[webhook_loaders]]
node_id = "full"
path = "full"
methods = []
orientation = "Right"
enabled = true
)",
                             fetch_url);
}

// python3's http.server on a loopback port of its own choosing, serving one
// page.
class PageServer {
 public:
  PageServer() {
    std::ofstream(root.path() / "index.html") << "hello fetch";
    // Unbuffered, so its "Serving HTTP on ... (http://127.0.0.1:<port>/)"
    // line is in the file as soon as it is bound.
    child = std::make_unique<Child>("/usr/bin/env",
                                    std::vector<std::string>{"python3", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                                             "--directory", root.path().string()},
                                    std::map<std::string, std::string>{{"PYTHONUNBUFFERED", "1"}}, logs.path());
    port = reported_port(*child, "(http://", 20s);
    ready = port != 0 && wait_for_http(url() + "index.html", "hello fetch", 20s);
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/", port); }
  // Requests the server logged (one line each on its standard error).
  size_t requests() const {
    const std::string err = child->stderr_text();
    size_t n = 0;
    for (size_t at = err.find("\"GET /"); at != std::string::npos; at = err.find("\"GET /", at + 1)) ++n;
    return n;
  }

  TempDir root, logs;
  int port = 0;
  std::unique_ptr<Child> child;
  bool ready = false;
};

class WireRuntimeE2e : public ::testing::Test {
 protected:
  void start(const std::map<std::string, std::string>& extra, const std::string& public_ws_url = "") {
    std::ofstream(data.path() / "snapshot.toml") << board(pages.url());
    auto env = isolated_engine_env(data);
    env["JAXO_COMMS"] = "0";
    for (const auto& [k, v] : extra) env[k] = v;
    std::string published = public_ws_url;
    if (public_ws_url == "self") {
      // The engine reads the URL it dials from config.toml as it starts, so
      // its own address must be known before then.
      const int port = released_port();
      ASSERT_NE(port, 0);
      env["VUMO_WEBHOOK_BIND"] = "127.0.0.1:" + std::to_string(port);
      published = "ws://127.0.0.1:" + std::to_string(port);
    }
    if (!published.empty()) {
      std::ofstream(data.path() / "config.toml") << fmt::format(
          "default_model = \"opus\"\ndefault_working_dir = \"/tmp\"\npublic_ws_url = \"{}\"\n", published);
    }
    engine = std::make_unique<Child>(program_path("vumo-engine"), std::vector<std::string>{}, env, logs.path());
    const int port = api_port(*engine);
    ASSERT_NE(port, 0) << engine->stderr_text();
    base = "http://127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(wait_for_http(base + "/healthz", "ok", 60s)) << engine->stderr_text();
  }
  // A loopback port free a moment ago, for the one engine whose own address
  // must be written down before it starts.
  static int released_port() {
    RefusingPort held;
    return held.port();
  }
  void TearDown() override {
    if (!engine) return;
    engine->kill_now(SIGTERM);
    engine->wait_exit(30s);
  }
  HttpResponse hook(const std::string& method, const std::string& path, std::optional<std::string> secret) {
    std::map<std::string, std::string> headers{{"Content-Type", "application/json"}};
    if (secret) headers["X-Vumo-Secret"] = *secret;
    return http_request(method, base + "/webhook/" + path, R"({"event":"deploy"})", headers);
  }
  std::vector<json> chain_events(const std::string& kind) {
    std::vector<json> out;
    std::ifstream in(data.path() / "events.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto e = json::parse(line, nullptr, false);
      if (!e.is_discarded() && e.value("kind", "") == kind) out.push_back(std::move(e));
    }
    return out;
  }

  PageServer pages;
  TempDir data, logs;
  std::string base;
  std::unique_ptr<Child> engine;
};

TEST_F(WireRuntimeE2e, TimerWebhooksFetchAndTheirEvents) {
  ASSERT_TRUE(pages.ready) << pages.child->stderr_text();
  start({}, "self");

  auto accepted = hook("POST", "hook", "s3cret");
  EXPECT_EQ(accepted.status, 200);
  EXPECT_EQ(accepted.body, "accepted");
  auto wrong = hook("POST", "hook", "guess");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.body, "unauthorized");
  EXPECT_EQ(hook("GET", "hook", "s3cret").status, 405);
  EXPECT_EQ(hook("POST", "none", std::nullopt).status, 404);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(hook("POST", "full", std::nullopt).status, 200) << i;
  auto full = hook("POST", "full", std::nullopt);
  EXPECT_EQ(full.status, 503);
  EXPECT_EQ(full.body, "downstream buffer full");

  EXPECT_TRUE(engine->wait_for_output("LOADER  tick fired \"tick tock\"", 10s)) << engine->stderr_text();
  EXPECT_TRUE(engine->wait_for_output("LOADER  GET 127.0.0.1 (200) ← 11B", 10s)) << engine->stderr_text();
  EXPECT_TRUE(engine->wait_for_output("WEBHOOK hook POST 18B (200)", 10s));
  EXPECT_TRUE(engine->wait_for_output("ws_url.verified", 20s)) << engine->stderr_text();

  // One accepted POST: its received and fired events share one corr; the
  // refused caller left nothing in the chain.
  std::vector<json> received, fired;
  for (int i = 0; i < 200; ++i) {
    received = chain_events("ingress.webhook.received");
    fired = chain_events("trigger.fired");
    if (received.size() >= 19) break;
    std::this_thread::sleep_for(25ms);
  }
  std::vector<json> hook_posts;
  for (const auto& e : received)
    if (e["payload"]["path"] == "hook" && e["payload"]["method"] == "POST") hook_posts.push_back(e);
  ASSERT_EQ(hook_posts.size(), 1u);
  const std::string corr = hook_posts[0]["payload"]["corr"];
  size_t fired_for_corr = 0;
  for (const auto& e : fired)
    if (e["payload"].value("corr", "") == corr) ++fired_for_corr;
  EXPECT_EQ(fired_for_corr, 1u);
}

TEST_F(WireRuntimeE2e, BlockedPrivateAddressesNeverReachTheServerAndForeignBootIdsAreNamed) {
  ASSERT_TRUE(pages.ready) << pages.child->stderr_text();
  const size_t before = pages.requests();
  start({{"VUMO_FETCH_PRIVATE", "block"}}, pages.url());
  EXPECT_TRUE(engine->wait_for_output("WARN    fetch failed for 127.0.0.1: address 127.0.0.1 refused", 10s))
      << engine->stderr_text();
  EXPECT_TRUE(engine->wait_for_output("ws_url.foreign", 20s)) << engine->stderr_text();
  // The self-dial (not a fetch) asked for /healthz/id; the fetch node never asked.
  const std::string served = pages.child->stderr_text();
  EXPECT_EQ(pages.requests(), before + 1) << served;
  EXPECT_NE(served.find("GET /healthz/id"), std::string::npos) << served;
}

}  // namespace
}  // namespace vumo::e2e
