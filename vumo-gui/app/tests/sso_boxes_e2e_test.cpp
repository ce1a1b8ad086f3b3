// The control-plane token's rule end to end, in one headless client: the
// stub control plane lists stub engine A as one of the operator's boxes, so
// the signed-in client trades its token at A's /auth/sso when it connects
// there; stub engine B is listed nowhere and never sees the token.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "clean_env.hpp"
#include "support/stub_control_plane.hpp"
#include "vumo/gui/account/auth.hpp"
#include "vumo/gui/account/hosted_boxes.hpp"
#include "vumo/gui/account/token_client.hpp"
#include "vumo/gui/app/client_plugin.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/files/swarm_registry_handle.hpp"

namespace vumo::gui::app {
namespace {

using namespace std::chrono_literals;
using gui::testing::StubControlPlane;
using gui::testing::StubHttpServer;
using gui::testing::StubReply;

constexpr const char* kToken = "cp-jwt-e2e-7f3a";

// An engine that trades a control-plane token for a session and refuses
// every connect-info, so the switch ends there.
void serve_engine(StubHttpServer& engine, const std::string& session) {
  engine.on("POST", "/auth/sso", StubReply{200, nlohmann::json{{"token", session}}.dump()});
  engine.on("GET", "/api/v1/connect-info", StubReply{401, "unauthorized"});
  engine.start();
}

bool carries_token(const gui::testing::StubSeen& seen) {
  if (seen.body.find(kToken) != std::string::npos) return true;
  for (const auto& [name, value] : seen.headers) {
    if (value.find(kToken) != std::string::npos) return true;
  }
  return false;
}

struct Client : connection::CleanEnv {
  Client() {
    env.unset("VUMO_SKIP_LOGIN");
    env.set("HOME", (dir.path() / "home").string());
    env.set("JAXO_COMMS", "0");
  }
  ~Client() {
    app.reset();
    common::workers().stop_and_join(2s);
  }
  void start() {
    app = std::make_unique<ecs::App>();
    // The run that connects only when told to: the test writes the requests.
    app->insert_resource(ProcessArgs{{"vumo-gui", "--headless-switch"}});
    app->insert_resource(files::SwarmRegistryHandle{registry});
    app->add_plugin(GuiClientPlugin{});
    app->world().get_resource<account::Auth>()->session =
        account::AuthSession{kToken, "", "op@example.com", "o1", std::chrono::steady_clock::now() + 1h};
    app->world().get_resource<account::AccessToken>()->set(kToken);
  }
  std::vector<std::string> hosted_boxes() const { return app->world().get_resource<account::HostedBoxes>()->get(); }
  bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds bound = 10s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
      app->update();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  void connect(const std::string& name, const std::string& url) {
    app->world().get_resource<common::ConnectRequest>()->replace(common::RemoteTarget{name, url, false});
  }
  std::shared_ptr<files::SwarmRegistryFile> registry =
      std::make_shared<files::SwarmRegistryFile>(dir.path() / "swarms.toml");
  std::unique_ptr<ecs::App> app;
};

TEST(gui_sso_boxes_e2e, OnlyAListedBoxIsHandedTheControlPlaneToken) {
  StubHttpServer a, b;
  serve_engine(a, "sess_from_a");
  serve_engine(b, "sess_from_b");
  Client client;
  StubControlPlane cp;
  cp.on("GET", "/me/orgs", StubReply{200, R"({"orgs":[{"org_id":"o1","name":"Acme"}]})"});
  cp.on("GET", "/swarms",
        StubReply{
            200,
            nlohmann::json::array({{{"id", "a"}, {"org_id", "o1"}, {"name", "engine-a"}, {"url", a.url()}}}).dump()});
  // B is a swarm of the operator's own registry, with a key of its own.
  files::SwarmEntry entry_b;
  entry_b.name = "engine-b";
  entry_b.kind = files::SwarmKind::Remote;
  entry_b.url = b.url();
  entry_b.api_key = "key-b";
  ASSERT_TRUE(files::save_swarm_registry(*client.registry, files::SwarmRegistry{{entry_b}}));

  client.start();
  // Signed in, the client loads its organisations and swarms on its own.
  ASSERT_TRUE(client.frames_until([&] { return !client.hosted_boxes().empty(); }));
  EXPECT_EQ(client.hosted_boxes(), std::vector<std::string>{a.url()});
  EXPECT_EQ(cp.seen_at("GET", "/swarms").at(0).headers.at("authorization"), std::string("Bearer ") + kToken);

  client.connect("engine-a", a.url());
  ASSERT_TRUE(client.frames_until([&] { return a.count("GET", "/api/v1/connect-info") > 0; }));
  std::vector<gui::testing::StubSeen> sso;
  for (const auto& s : a.seen()) {
    if (s.method == "POST" && s.path == "/auth/sso") sso.push_back(s);
  }
  ASSERT_EQ(sso.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(sso[0].body), (nlohmann::json{{"jwt", kToken}}));
  bool bearer_session = false;
  for (const auto& s : a.seen()) {
    if (s.path == "/api/v1/connect-info") bearer_session = s.headers.at("authorization") == "Bearer sess_from_a";
  }
  EXPECT_TRUE(bearer_session);

  client.connect("engine-b", b.url());
  ASSERT_TRUE(client.frames_until([&] { return b.count("GET", "/api/v1/connect-info") > 0; }));
  EXPECT_EQ(b.count("POST", "/auth/sso"), 0u);
  for (const auto& s : b.seen()) EXPECT_FALSE(carries_token(s)) << s.method << " " << s.path;
  for (const auto& s : b.seen()) {
    if (s.path == "/api/v1/connect-info") {
      EXPECT_EQ(s.headers.at("authorization"), "Bearer key-b");
    }
  }
}

}  // namespace
}  // namespace vumo::gui::app
