// The systems around a connection in a client's world: the login gate's
// one release, the worker that keeps the frame free, the link's teardown,
// the status lines.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "clean_env.hpp"
#include "support/stub_http_server.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/connection/connect_systems.hpp"
#include "vumo/gui/connection/status_systems.hpp"
#include "vumo/net/link_client_app.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/transport/plugin.hpp"
#include "wait_until.hpp"

namespace vumo::gui::connection {
namespace {

using namespace std::chrono_literals;
using testing::StubHttpServer;
namespace pc = protocol;

struct Client : CleanEnv {
  Client() {
    EXPECT_TRUE(net::add_link_client(app).ok());
    ConnectEnv c;
    c.sources.http = common::curl_http_client();
    c.sources.access_token = [this]() -> std::optional<std::string> {
      if (!signed_in) return std::nullopt;
      return std::string("cp-token");
    };
    c.sources.hosted_boxes = [] { return std::vector<std::string>{}; };
    c.sources.store = registry_store(std::make_shared<files::SwarmRegistryFile>(dir.path() / "swarms.toml"));
    app.insert_resource(std::move(c));
    app.init_resource<ConnectWorker>();
    app.add_system(ecs::PreUpdate, "receive_connect_outcome", receive_connect_outcome);
    app.add_system(ecs::Update, "connect_when_authed", connect_when_authed);
  }
  ~Client() { common::workers().stop_and_join(2s); }
  // Frames until `done` or the bound.
  bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds bound = 5s) {
    return vumo::testing::wait_until(
        [&] {
          app.update();
          return done();
        },
        bound, 5ms);
  }
  ecs::App app;
  bool signed_in = false;
};

TEST(GuiConnection, TheLoginGateReleasesTheFirstConnectionOnceAfterSignIn) {
  StubHttpServer stub;
  stub.on("GET", "/api/v1/connect-info", {401, "unauthorized"});
  stub.start();
  Client c;
  c.env.set("VUMO_CONNECT_URL", stub.url());
  c.env.set("VUMO_API_KEY", "k");
  c.app.insert_resource(common::LoginGate{true});
  for (int i = 0; i < 20; ++i) c.app.update();
  EXPECT_EQ(stub.seen().size(), 0u);
  EXPECT_EQ(c.app.world().get_resource<common::SwarmConnection>(), nullptr);

  c.signed_in = true;
  ASSERT_TRUE(c.frames_until([&] { return c.app.world().get_resource<ConnectWorker>()->in_flight.has_value(); }));
  ASSERT_TRUE(c.frames_until([&] { return !c.app.world().get_resource<ConnectWorker>()->in_flight; }));
  for (int i = 0; i < 20; ++i) c.app.update();
  EXPECT_EQ(stub.count("GET", "/api/v1/connect-info"), 1u);
  EXPECT_FALSE(c.app.world().get_resource<common::LoginGate>()->waiting);
}

TEST(GuiConnection, TheFrameRunsWhileTheWorkerWaits) {
  StubHttpServer stub;
  stub.on("GET", "/api/v1/connect-info", {200, "{}", 1500ms});
  stub.start();
  Client c;
  c.env.set("VUMO_CONNECT_URL", stub.url());
  c.env.set("VUMO_API_KEY", "k");
  start_initial_connect(c.app.world());
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) c.app.update();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
  const auto* conn = c.app.world().get_resource<common::SwarmConnection>();
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(conn->name, "remote");
  EXPECT_FALSE(conn->client.has_value());
  ASSERT_TRUE(c.frames_until([&] { return !c.app.world().get_resource<ConnectWorker>()->in_flight; }));
  // The body has no ws_url: a failed VUMO_CONNECT_URL asks the run to end with 1.
  auto& exits = c.app.world().add_event<ecs::AppExit>();
  ASSERT_FALSE(exits.empty());
}

TEST(GuiConnection, EngineApiAndSpawnTargetGoWithTheLink) {
  ecs::World w;
  const ecs::Entity link = w.spawn(transport::Linked{});
  w.insert_resource(common::SwarmConnection{"box", std::nullopt, link});
  w.insert_resource(EngineApi{EngineApiTarget{"https://box.example", "k", KeySource::EnvKey}});
  w.insert_resource(ConnectedSpawnTarget{"https://box.example", std::nullopt});
  watch_link_teardown(w);
  EXPECT_NE(w.get_resource<EngineApi>(), nullptr);
  w.insert(link, transport::Disconnected{});
  watch_link_teardown(w);
  EXPECT_EQ(w.get_resource<EngineApi>(), nullptr);
  EXPECT_EQ(w.get_resource<ConnectedSpawnTarget>(), nullptr);

  w.insert_resource(EngineApi{});
  w.despawn(link);
  watch_link_teardown(w);
  EXPECT_EQ(w.get_resource<EngineApi>(), nullptr);
}

TEST(GuiConnection, OneOwnCursorPerClientAndStatusChangesPrinted) {
  ecs::World w;
  presence_on_connect(w, 1234, "anon:x");
  presence_on_connect(w, 1234, "anon:x");
  int cursors = 0;
  for (auto [e, meta] : w.view<const pc::CursorMeta>()) {
    ++cursors;
    EXPECT_EQ(meta.client_id, 1234u);
    EXPECT_EQ(meta.label, "");
    EXPECT_EQ(meta.color, (pc::Rgb{0x4A, 0x9E, 0xFF}));
  }
  EXPECT_EQ(cursors, 1);

  ecs::App app;
  app.add_system(ecs::Update, "print_status_changes", print_status_changes);
  const ecs::Entity a = app.world().spawn(pc::NodeId{"a"}, pc::AgentStatus::Idle);
  ::testing::internal::CaptureStdout();
  app.update();
  app.update();
  *app.world().get_mut<pc::AgentStatus>(a) = pc::AgentStatus::Active;
  app.update();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[NET] STATUS a -> Idle\n[NET] STATUS a -> Active\n");
}

}  // namespace
}  // namespace vumo::gui::connection
