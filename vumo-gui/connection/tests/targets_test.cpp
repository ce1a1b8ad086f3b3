// The first target of a run, key and EngineApi resolution, the operator API
// rule, and the probes of the replicated board.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "clean_env.hpp"
#include "vumo/gui/connection/probes.hpp"
#include "vumo/gui/connection/status_systems.hpp"
#include "vumo/gui/connection/targets.hpp"

namespace vumo::gui::connection {
namespace {

namespace pc = protocol;

struct Fixture : CleanEnv {
  Fixture() {
    store.load = [this] { return records; };
    store.upsert = [this](const SwarmRecord& r) -> base::Result<void> {
      upserted.push_back(r);
      return base::Ok();
    };
  }
  SwarmRecord local(std::string name, uint64_t epoch, std::optional<std::string> bind = {}) {
    SwarmRecord r;
    r.name = std::move(name);
    r.engine_bind = std::move(bind);
    r.last_connected_epoch = epoch;
    return r;
  }
  SwarmRecord remote(std::string name, uint64_t epoch, std::optional<std::string> url) {
    SwarmRecord r;
    r.name = std::move(name);
    r.kind = files::SwarmKind::Remote;
    r.url = std::move(url);
    r.last_connected_epoch = epoch;
    return r;
  }
  std::vector<SwarmRecord> records;
  std::vector<SwarmRecord> upserted;
  SwarmStore store;
  base::Log log;
};

TEST(GuiTargets, TheFirstTargetOfARun) {
  struct Case {
    const char* what;
    std::vector<SwarmRecord> records;
    std::string name;
    bool remote;
    std::optional<std::string> engine_bind;
  };
  Fixture f;
  const Case cases[] = {
      {"nothing connected", {f.local("local", 0)}, "local", false, std::nullopt},
      {"the later of equal epochs",
       {f.local("a", 5, "127.0.0.1:6001"), f.local("b", 5, "127.0.0.1:6002")},
       "b",
       false,
       "127.0.0.1:6002"},
      {"a remote without url is no candidate",
       {f.local("a", 5, "127.0.0.1:6001"), f.remote("r", 9, std::nullopt)},
       "a",
       false,
       "127.0.0.1:6001"},
      {"the newest remote", {f.local("a", 5), f.remote("r", 9, "https://box.example")}, "r", true, std::nullopt},
      {"an earlier entry of the same name is the one resolved",
       {f.local("b", 1, "127.0.0.1:7001"), f.local("b", 5, "127.0.0.1:7002")},
       "b",
       false,
       "127.0.0.1:7001"},
      {"a host-name bind falls back to the default local",
       {f.local("h", 5, "localhost:5000")},
       "local",
       false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    f.records = c.records;
    auto t = initial_connect_target(f.store, f.log);
    EXPECT_EQ(common::target_name(t), c.name) << c.what;
    EXPECT_EQ(std::holds_alternative<common::RemoteTarget>(t), c.remote) << c.what;
    EXPECT_FALSE(common::target_attach_only(t)) << c.what;
    if (c.engine_bind) {
      EXPECT_EQ(std::get<common::LocalTarget>(t).engine_bind, *c.engine_bind) << c.what;
    }
  }
  EXPECT_TRUE(f.upserted.empty());

  // The environment: an empty VUMO_CONNECT_URL is not there.
  f.env.set("VUMO_CONNECT_URL", "");
  f.env.set("VUMO_ENGINE_BIND", "127.0.0.1:6500");
  auto t = initial_connect_target(f.store, f.log);
  ASSERT_TRUE(std::holds_alternative<common::LocalTarget>(t));
  EXPECT_EQ(std::get<common::LocalTarget>(t).engine_bind, "127.0.0.1:6500");
  EXPECT_TRUE(common::target_attach_only(t));
  f.env.set("VUMO_CONNECT_URL", "http://127.0.0.1:9/");
  f.env.set("VUMO_API_KEY", "k");
  t = initial_connect_target(f.store, f.log);
  EXPECT_EQ(t, common::ConnectTarget(common::RemoteTarget{"remote", "http://127.0.0.1:9/", true}));
  ASSERT_EQ(f.upserted.size(), 1u);
  EXPECT_EQ(f.upserted[0].name, "remote");
  EXPECT_EQ(f.upserted[0].url, "http://127.0.0.1:9/");
  EXPECT_EQ(f.upserted[0].api_key, "k");
}

TEST(GuiTargets, AnEntrysKeyStaysInEngineApiAndOutOfTheEnvironment) {
  Fixture f;
  SwarmRecord r = f.remote("box", 3, "https://box.example/");
  r.api_key = "entry-key";
  f.records = {r};
  SessionSources sources;
  sources.store = f.store;
  auto target = connect_request_for_entry(r);
  ASSERT_TRUE(target.ok());
  EXPECT_EQ(std::getenv("VUMO_API_KEY"), nullptr);
  auto api = engine_api_for_target(sources, *target, std::nullopt);
  ASSERT_TRUE(api.has_value());
  EXPECT_EQ(*api, (EngineApiTarget{"https://box.example", "entry-key", KeySource::EntryKey}));
  EXPECT_EQ(engine_api_key_without_session(sources, "box"), "entry-key");
  EXPECT_EQ(std::getenv("VUMO_API_KEY"), nullptr);
  // The environment's key outranks it; an empty entry key is a key.
  f.env.set("VUMO_API_KEY", "env-key");
  EXPECT_EQ(engine_api_for_target(sources, *target, std::nullopt)->key_source, KeySource::EnvKey);
  f.env.unset("VUMO_API_KEY");
  f.records[0].api_key = "";
  EXPECT_EQ(engine_api_key_without_session(sources, "box"), "");

  // A local engine: its config.toml's key, none when empty.
  const auto dir = f.dir.path() / "eng";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "config.toml") << "api_key = \"\"\n";
  ::chmod((dir / "config.toml").c_str(), 0600);
  const common::LocalTarget local{"l", dir.string(), "127.0.0.1:5000", "127.0.0.1:7100", false};
  EXPECT_FALSE(engine_api_for_target(sources, local, std::nullopt).has_value());
  std::ofstream(dir / "config.toml") << "api_key = \"ck\"\n";
  EXPECT_EQ(engine_api_for_target(sources, local, std::nullopt)->api_key, "ck");
  ::chmod((dir / "config.toml").c_str(), 0644);
  EXPECT_FALSE(engine_api_for_target(sources, local, std::nullopt).has_value());
  ::chmod((dir / "config.toml").c_str(), 0600);
  EXPECT_EQ(engine_api_for_target(sources, local, std::nullopt),
            (EngineApiTarget{"http://127.0.0.1:7100", "ck", KeySource::ConfigKey}));
  EXPECT_EQ(spawn_target_for(local), (ConnectedSpawnTarget{"http://127.0.0.1:7100", dir.string()}));
  EXPECT_EQ(spawn_target_for(common::RemoteTarget{"r", "https://b.example//", false}),
            (ConnectedSpawnTarget{"https://b.example", std::nullopt}));
}

TEST(GuiTargets, OperatorApiFollowsTheConnectedSwarm) {
  Fixture f;
  common::SwarmConnection connected{"box", std::nullopt, ecs::Entity::null()};
  connected.client = ecs::Entity{};
  EngineApi api{EngineApiTarget{"https://box.example", "sess_1", KeySource::Session}};
  auto o = operator_api_for(&connected, &api);
  EXPECT_EQ(o.label, "swarm 'box' @ https://box.example \u00b7 auth: session");
  EXPECT_EQ(std::get<OperatorApiTarget>(o.target), (OperatorApiTarget{"https://box.example", "sess_1"}));

  f.env.set("VUMO_ENGINE_URL", "http://127.0.0.1:7000/");
  f.env.set("VUMO_API_KEY", "k");
  EngineApi none;
  o = operator_api_for(&connected, &none);
  EXPECT_EQ(o.label, "swarm 'box' (API target unresolved)");
  EXPECT_NE(std::get<std::string>(o.target).find("DIFFERENT swarm's data"), std::string::npos);

  common::SwarmConnection failed{"box", std::nullopt, std::nullopt};
  o = operator_api_for(&failed, nullptr);
  EXPECT_EQ(o.label, "standalone @ http://127.0.0.1:7000");
  EXPECT_EQ(std::get<OperatorApiTarget>(o.target).api_key, "k");
}

TEST(GuiTargets, WireProbe) {
  ecs::World w;
  w.spawn(pc::WireLink{"x", "y"}, pc::WireKind::Comms);
  w.spawn(pc::WireLink{"y", "x"}, pc::WireKind::DataAccess);
  w.spawn(pc::WireLink{"x", "z"});
  EXPECT_TRUE(has_wire_between(w, "x", "y", pc::WireKind::Comms));
  EXPECT_TRUE(has_wire_between(w, "y", "x", pc::WireKind::DataAccess));
  EXPECT_FALSE(has_wire_between(w, "x", "y", pc::WireKind::Relation));
  EXPECT_FALSE(has_wire_between(w, "x", "z", pc::WireKind::Comms));
}

}  // namespace
}  // namespace vumo::gui::connection
