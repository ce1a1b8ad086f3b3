// Publishing the board end to end in one headless client: the stub control
// plane accepts the provision, reports a build and then a live box whose
// address is a real engine; the client connects to that engine, the band
// shows the live state and swarms.toml marks the local board superseded.
// The board's masked webhook secret never reaches the control plane.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine_env.hpp"
#include "process.hpp"
#include "scoped_env.hpp"
#include "support/stub_control_plane.hpp"
#include "vumo/gui/account/auth.hpp"
#include "vumo/gui/account/billing.hpp"
#include "vumo/gui/account/access_token.hpp"
#include "vumo/gui/account/token_client.hpp"
#include "vumo/gui/app/client_plugin.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/files/swarm_registry.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
using gui::testing::StubControlPlane;
using gui::testing::StubReply;
using gui::testing::StubSeen;
namespace account = gui::account;
namespace pc = protocol;

constexpr const char* kToken = "cp-jwt-publish-e2e";

TEST(gui_publish_e2e, APublishedBoardGoesLiveAndTheClientMovesToTheBox) {
  TempDir data;
  auto engine_env = isolated_engine_env(data);
  Child engine(program_path("vumo-engine"), {}, engine_env, data.path());
  const int api = api_port(engine, 30s);
  ASSERT_NE(api, 0) << engine.stderr_text();
  ASSERT_TRUE(engine.wait_for_output("first Update tick complete", 30s)) << engine.stderr_text();
  const std::string box_url = fmt::format("http://127.0.0.1:{}", api);

  TempDir dir;
  vumo::testing::ScopedEnv env;
  for (const auto& [k, v] : isolated_client_env(dir)) env.set(k, v);
  env.set("VUMO_SWARMS_FILE", (dir.path() / "swarms.toml").string());
  env.set("VUMO_API_KEY", std::string(kE2eApiKey));
  env.set("JAXO_COMMS", "0");
  env.unset("VUMO_SKIP_LOGIN");

  StubControlPlane cp;
  cp.on("POST", "/provision", StubReply{200, R"({"job_id":"job/1"})"});
  auto polls = std::make_shared<int>(0);
  cp.on_call("GET", "/provision/job%2F1", [polls, box_url](const StubSeen&) {
    if (++*polls < 3) return StubReply{200, R"({"status":"building","status_message":"Building your box"})"};
    return StubReply{200, nlohmann::json{{"status", "live"}, {"box_url", box_url}}.dump()};
  });

  auto app = std::make_unique<ecs::App>();
  app->insert_resource(gui::app::ProcessArgs{{"vumo-gui", "--headless-switch"}});
  app->add_plugin(gui::app::GuiClientPlugin{});
  app->insert_resource(account::WatchPacing{std::chrono::milliseconds(20), std::chrono::milliseconds(20)});
  app->world().get_resource<account::Auth>()->session =
      account::AuthSession{kToken, "", "op@example.com", "o1", std::chrono::steady_clock::now() + 1h};
  app->world().get_resource<account::AccessToken>()->set(kToken);
  auto frames_until = [&](const std::function<bool()>& done, std::chrono::milliseconds bound) {
    return wait_until(
        [&] {
          app->update();
          return done();
        },
        bound, 5ms);
  };
  app->update();
  auto& world = app->world();
  world.get_resource<gui::common::SwarmConnection>()->name = "demo";
  world.spawn(pc::NodeId{"n1"}, pc::NodeName{"Hook"}, pc::GridPos{3, 4}, pc::GridSize{2, 2},
              pc::TriggerConfig{pc::trigger::Webhook{"/hook", std::string("***"), {pc::HttpMethod::Post}}});
  world.get_resource<gui::common::PublishRequest>()->pending = true;

  const std::string live_text = "Your swarm is live! Connecting to 127\u2026";
  ASSERT_TRUE(frames_until(
      [&] {
        const auto* status = world.get_resource<account::PublishStatus>();
        return status->band && status->band->text == live_text;
      },
      20s))
      << "polls: " << *polls;
  const auto* status = world.get_resource<account::PublishStatus>();
  EXPECT_EQ(status->band->state, account::BandState::InProgress);
  EXPECT_EQ(status->set_again, std::vector<std::string>{"webhook secret of Hook"});
  const auto submitted = cp.seen_at("POST", "/provision");
  ASSERT_EQ(submitted.size(), 1u);
  EXPECT_EQ(submitted[0].headers.at("authorization"), std::string("Bearer ") + kToken);
  const auto body = nlohmann::json::parse(submitted[0].body);
  EXPECT_EQ(body["template_ref"], "desktop-publish");
  const std::string file = body["swarm_file"];
  EXPECT_NE(file.find("/hook"), std::string::npos) << file;
  EXPECT_EQ(file.find("***"), std::string::npos) << file;

  // The client dials the box and the engine takes it on.
  ASSERT_TRUE(frames_until(
      [&] {
        return engine.stderr_text().find("attached replication sender") != std::string::npos ||
               engine.stdout_text().find("attached replication sender") != std::string::npos;
      },
      20s))
      << engine.stderr_text();
  EXPECT_EQ(world.get_resource<gui::common::SwarmConnection>()->name, "127");

  // swarms.toml, read back from the disk.
  auto reg = gui::files::parse_swarm_registry(read_file(dir.path() / "swarms.toml"));
  ASSERT_TRUE(reg) << read_file(dir.path() / "swarms.toml");
  const gui::files::SwarmEntry* demo = nullptr;
  const gui::files::SwarmEntry* box = nullptr;
  for (const auto& e : reg->swarm) {
    if (e.name == "demo") demo = &e;
    if (e.name == "127") box = &e;
  }
  ASSERT_TRUE(demo != nullptr && box != nullptr) << read_file(dir.path() / "swarms.toml");
  EXPECT_EQ(demo->superseded_by, "127");
  EXPECT_EQ(box->kind, gui::files::SwarmKind::Remote);
  EXPECT_EQ(box->url, box_url);
  EXPECT_EQ(box->published_from, "demo");

  app.reset();
  gui::common::workers().stop_and_join(2s);
}

}  // namespace
}  // namespace vumo::e2e
