#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/stub_http_server.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/common/model_catalogue.hpp"
#include "vumo/gui/common/workers.hpp"

#include "process_threads.hpp"
#include "scoped_env.hpp"
#include "wait_until.hpp"

namespace vumo::gui::common {
namespace {

using namespace std::chrono_literals;
using gui::testing::StubHttpServer;
using gui::testing::StubReply;

TEST(GuiHttp, LoopbackHostsAndUrlParts) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {{"127.0.0.1", true},           {"127.8.9.10", true}, {"::1", true},
                        {"localhost", true},           {"LocalHost", true},  {"::ffff:127.0.0.1", true},
                        {"128.0.0.1", false},          {"10.0.0.1", false},  {"example.com", false},
                        {"localhost.evil.com", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
  auto v6 = url_parts("http://[::1]:8080/x");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(url_parts("HTTPS://Box.Example/")->scheme, "https");
  EXPECT_FALSE(url_parts("file:///etc/passwd"));
  EXPECT_FALSE(url_parts("not a url"));
}

TEST(GuiHttp, CredentialsGoOverHttpOnlyToLoopback) {
  auto req = [](std::string url, std::string header) {
    return HttpRequest{"GET", std::move(url), {{std::move(header), "x"}}, std::nullopt};
  };
  EXPECT_FALSE(credential_refusal(req("http://127.0.0.1:7/a", "Authorization")));
  EXPECT_FALSE(credential_refusal(req("https://box.example/a", "Authorization")));
  EXPECT_FALSE(credential_refusal(req("http://box.example/a", "Accept")));
  EXPECT_EQ(credential_refusal(req("http://box.example/a", "authorization")),
            "refusing to send credentials over http to box.example");
  EXPECT_EQ(credential_refusal(req("http://10.1.2.3:80/a", "X-Api-Key")),
            "refusing to send credentials over http to 10.1.2.3");
  // Refused before anything is sent: no server is needed to see it.
  auto http = curl_http_client();
  auto r = http->request(req("http://box.invalid/a", "Cookie"), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "refusing to send credentials over http to box.invalid");
}

TEST(GuiHttp, AnswersAreCappedTimedAndCancellable) {
  StubHttpServer stub;
  stub.on("GET", "/small", StubReply{200, "hello"});
  stub.on("GET", "/big", StubReply{200, std::string(2 << 20, 'x')});
  stub.on("GET", "/slow", StubReply{200, "late", 3s});
  stub.on("GET", "/err", StubReply{500, "boom"});
  stub.start();
  ASSERT_TRUE(stub.running());
  auto http = curl_http_client();
  auto small = http->request(HttpRequest{"GET", stub.url() + "/small", {{"Authorization", "Bearer k"}}, {}}, {});
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->status, 200);
  EXPECT_EQ(small->body, "hello");
  EXPECT_EQ(stub.seen().back().headers.at("Authorization"), "Bearer k");

  auto err = http->request(HttpRequest{"GET", stub.url() + "/err", {}, {}}, {});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->status, 500);

  auto big = http->request(HttpRequest{"GET", stub.url() + "/big", {}, {}}, {});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "answer larger than 1048576 bytes");
  auto big_ok =
      http->request(HttpRequest{"GET", stub.url() + "/big", {}, {}}, HttpLimits{30s, kHttpListingAnswerCap, {}});
  ASSERT_TRUE(big_ok);
  EXPECT_EQ(big_ok->body.size(), size_t{2} << 20);

  // A time-out names the bound that ran out, the same text every time.
  auto t0 = std::chrono::steady_clock::now();
  auto slow = http->request(HttpRequest{"GET", stub.url() + "/slow", {}, {}}, HttpLimits{300ms, 1 << 20, {}});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "timed out after 300 ms");
  slow = http->request(HttpRequest{"GET", stub.url() + "/slow", {}, {}}, HttpLimits{1s, 1 << 20, {}});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "timed out after 1 s");

  // Cancelled while the server holds the request.
  std::stop_source stop;
  const size_t asked = stub.count("GET", "/slow");
  std::thread canceller([&] {
    EXPECT_TRUE(vumo::testing::wait_until([&] { return stub.count("GET", "/slow") > asked; }));
    stop.request_stop();
  });
  t0 = std::chrono::steady_clock::now();
  auto cancelled =
      http->request(HttpRequest{"GET", stub.url() + "/slow", {}, {}}, HttpLimits{30s, 1 << 20, stop.get_token()});
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "request cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST(GuiCatalogue, RouterAnswersTable) {
  StubHttpServer stub;
  stub.start();
  ASSERT_TRUE(stub.running());
  auto http = curl_http_client();
  struct Case {
    const char* name;
    StubReply reply;
    std::vector<ModelEntry> want;
  };
  const std::vector<Case> cases = {
      {"mixed",
       {200,
        R"({"models":[{"id":"m1","default":true},{"id":2},{"id":"m3","label":"Three"},{"id":"m4","default":"true"}]})"},
       {{"m1", "m1 \u00b7 default"}, {"m3", "Three"}, {"m4", "m4"}}},
      {"only invalid", {200, R"({"models":[{"id":1},{"label":"x"}]})"}, {}},
      {"no models", {200, R"({"data":[]})"}, {}},
      {"not json", {200, "<html>"}, {}},
      {"server error", {500, R"({"models":[{"id":"m1"}]})"}, {}},
      {"over a MiB", {200, R"({"models":[{"id":"m1"}],"pad":")" + std::string(2 << 20, 'p') + "\"}"}, {}},
      {"stalled", {200, R"({"models":[{"id":"m1"}]})", 2s}, {}},
  };
  for (const auto& c : cases) {
    stub.on("GET", "/models", c.reply);
    ModelCatalogue catalogue;
    const auto t0 = std::chrono::steady_clock::now();
    fetch_model_catalogue(*http, catalogue, stub.url() + "//", {}, 500ms);
    EXPECT_EQ(catalogue.snapshot(), c.want) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms) << c.name;
  }
  // An answer without usable entries keeps what was there.
  ModelCatalogue kept;
  kept.replace({{"old", "Old"}});
  stub.on("GET", "/models", StubReply{200, R"({"models":[]})"});
  fetch_model_catalogue(*http, kept, stub.url(), {}, 500ms);
  EXPECT_EQ(kept.snapshot(), (std::vector<ModelEntry>{{"old", "Old"}}));
  // No credentials travel to the router.
  for (const auto& seen : stub.seen()) {
    EXPECT_EQ(seen.path, "/models");
    EXPECT_FALSE(seen.headers.contains("Authorization"));
  }
}

TEST(GuiHttpStatus, AStatusWithoutAStandardPhraseSaysSo) {
  const std::pair<long, std::string> cases[] = {
      {200, "200 OK"},
      {401, "401 Unauthorized"},
      {503, "503 Service Unavailable"},
      {511, "511 Network Authentication Required"},
      {599, "599 <unknown status code>"},  // named by some servers, by no standard
      {444, "444 <unknown status code>"},
      {499, "499 <unknown status code>"},
      {432, "432 <unknown status code>"},
      {0, "0 <unknown status code>"},
      {-200, "-200 <unknown status code>"},
      {4294967496, "4294967496 <unknown status code>"},  // 200 once cut to 32 bits
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(status_with_reason(status), text) << status;
}

TEST(GuiCatalogue, RouterBaseFromTheEnvironment) {
  vumo::testing::ScopedEnv env;
  env.set("JAXO_ROUTER_URL", "  ");
  EXPECT_EQ(router_base_url(), "");  // this build names no router
  env.set("JAXO_ROUTER_URL", " http://127.0.0.1:9/ ");
  EXPECT_EQ(router_base_url(), " http://127.0.0.1:9/ ");
  ModelCatalogue catalogue;
  auto http = curl_http_client();
  fetch_model_catalogue(*http, catalogue, "", {}, 500ms);
  EXPECT_TRUE(catalogue.snapshot().empty());
}

// The start-up fetch as the app starts it: the router a stalled stub named
// by JAXO_ROUTER_URL. The first frame runs at once; the fetch gives up by its
// own 10 s bound, before the stub's late answer (nothing is left for the
// exit's join) and the catalogue stays empty.
TEST(GuiCatalogue, AStalledRouterNeitherDelaysTheFirstFrameNorFillsTheCatalogue) {
  StubHttpServer stub;
  stub.on("GET", "/models", StubReply{200, R"({"models":[{"id":"late"}]})", 13s});
  stub.start();
  ASSERT_TRUE(stub.running());
  vumo::testing::ScopedEnv env;
  env.set("JAXO_ROUTER_URL", stub.url() + "/");
  const auto t0 = std::chrono::steady_clock::now();
  ecs::App app;
  add_model_catalogue(app);
  std::chrono::steady_clock::duration first_frame{};
  app.add_system(ecs::Update, "note_frame", [&](ecs::World&) { first_frame = std::chrono::steady_clock::now() - t0; });
  app.update();
  EXPECT_LT(first_frame, 500ms);
  ASSERT_TRUE(vumo::testing::wait_until([&] { return stub.count("GET", "/models") > 0; }));
  EXPECT_EQ(stub.count("GET", "/models"), 1u);
  // The worker (named before it asked) ends: had it waited for the late
  // answer instead, the catalogue would hold it below.
  EXPECT_TRUE(vumo::testing::wait_threads_named("gui-catalog", 0, kCatalogueTimeout + 20s));
  EXPECT_EQ(join_workers_at_exit(base::Log::discard(), 0ms), 0u);
  app.update();
  EXPECT_TRUE(app.world().get_resource<ModelCatalogue>()->snapshot().empty());
}

// A router that answers: the worker's entries reach the app's catalogue in
// a later frame; each app has a catalogue of its own.
TEST(GuiCatalogue, TheFetchedListReachesTheAppsCatalogue) {
  StubHttpServer stub;
  stub.on("GET", "/models", StubReply{200, R"({"models":[{"id":"m1","label":"One"}]})"});
  stub.start();
  ASSERT_TRUE(stub.running());
  vumo::testing::ScopedEnv env;
  env.set("JAXO_ROUTER_URL", stub.url());
  ecs::App app, other;
  add_model_catalogue(app);
  other.init_resource<ModelCatalogue>();
  const std::vector<ModelEntry> want = {{"m1", "One"}};
  app.update();
  for (int i = 0; i < 200 && app.world().get_resource<ModelCatalogue>()->snapshot() != want; ++i) {
    std::this_thread::sleep_for(10ms);
    app.update();
  }
  EXPECT_EQ(app.world().get_resource<ModelCatalogue>()->snapshot(), want);
  other.update();
  EXPECT_TRUE(other.world().get_resource<ModelCatalogue>()->snapshot().empty());
  EXPECT_EQ(join_workers_at_exit(base::Log::discard(), 2000ms), 0u);
}

}  // namespace
}  // namespace vumo::gui::common
