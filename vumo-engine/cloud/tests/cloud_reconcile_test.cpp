// The cloud body reconciler with a stand-in spawner, and the context push.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "runtime_fixture.hpp"
#include "scoped_env.hpp"
#include "vumo/engine/agents/api_drain_resources.hpp"
#include "vumo/engine/agents/autocompact.hpp"
#include "vumo/engine/cloud/cloud_bodies.hpp"

namespace vumo::engine::cloud {

using agents::AgentBudgetOverrides;
using agents::CompactRefresh;
using agents::wall_now_ms;

namespace {

using agents::testing::node;

// Bodies that live until killed or told to die; each spawn is recorded.
struct FakeBodies {
  struct Body {
    bool alive = true;
    bool killed = false;
  };
  std::vector<BodySpec> specs;
  std::vector<std::shared_ptr<Body>> bodies;
  std::optional<std::string> fail;
  std::optional<uint32_t> pid;
  std::optional<std::string> missing;  // what check() says is not there
};

class FakeHandle final : public BodyHandle {
 public:
  FakeHandle(std::shared_ptr<FakeBodies::Body> b, std::optional<uint32_t> pid) : b_(std::move(b)), pid_(pid) {}
  bool is_alive() override { return b_->alive; }
  void kill() override {
    b_->killed = true;
    b_->alive = false;
  }
  std::optional<uint32_t> pid() const override { return pid_; }

 private:
  std::shared_ptr<FakeBodies::Body> b_;
  std::optional<uint32_t> pid_;
};

class FakeSpawner final : public BodySpawner {
 public:
  explicit FakeSpawner(std::shared_ptr<FakeBodies> f) : f_(std::move(f)) {}
  base::Result<std::unique_ptr<BodyHandle>> spawn(const BodySpec& spec) override {
    f_->specs.push_back(spec);
    if (f_->fail) return base::Err(*f_->fail);
    f_->bodies.push_back(std::make_shared<FakeBodies::Body>());
    return std::unique_ptr<BodyHandle>(std::make_unique<FakeHandle>(f_->bodies.back(), f_->pid));
  }
  base::Result<void> check() const override {
    if (f_->missing) return base::Err(*f_->missing);
    return base::Ok();
  }

 private:
  std::shared_ptr<FakeBodies> f_;
};

core::AgentNode tool(std::string id, std::string cap) {
  auto n = node(id, "Tool " + id, "builtin-tool");
  n.capability = std::move(cap);
  return n;
}

class Reconcile : public ::testing::Test {
 protected:
  Reconcile() {
    env_.unset("VUMO_BODY_ENGINE_URL");
    env_.unset("JAXO_AGENT_BUDGET_TOKENS");
    env_.unset("VUMO_AGENT_BUDGET_TOKENS");
    env_.unset("JAXO_ROUTER_TOKEN");
    env_.unset("ANTHROPIC_API_KEY");
    CloudBodies bodies(std::make_unique<FakeSpawner>(fake_), std::make_unique<InlineBodyWorker>());
    bodies.now_ms = [this] { return now_; };
    bodies.bind_address = [this](const ecs::World&) { return bind_; };
    w_.world.insert_resource(std::move(bodies));
    w_.world.insert_resource(runtime::principals::PrincipalRegistry("swarm-test"));
    cl1_ = w_.world.spawn(protocol::NodeId{"cl1"}, protocol::AgentKind::Cloud, protocol::SystemPrompt{"be useful"},
                          protocol::Projects{{"p1"}}, protocol::InjectedContext{});
    w_.snap().board.agents.push_back(node("cl1", "Cl"));
  }
  void run() { reconcile_cloud_bodies(w_.world, ecs::Local<ReconcileState>(&state_)); }
  CloudBodies& bodies() { return *w_.world.get_resource<CloudBodies>(); }
  runtime::principals::PrincipalRegistry& principals() {
    return *w_.world.get_resource<runtime::principals::PrincipalRegistry>();
  }
  size_t count(std::string_view prefix) const {
    return std::count_if(w_.log.begin(), w_.log.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }
  void grant(std::string id, std::string cap) {
    w_.snap().board.agents.push_back(tool(id, std::move(cap)));
    w_.snap().board.wires.push_back({"cl1", id, std::nullopt, std::nullopt});
  }

  vumo::testing::ScopedEnv env_;
  agents::testing::RuntimeWorld w_;
  std::shared_ptr<FakeBodies> fake_ = std::make_shared<FakeBodies>();
  ReconcileState state_;
  int64_t now_ = 1'000'000;
  std::optional<std::string> bind_ = "127.0.0.1:4711";
  ecs::Entity cl1_;
};

TEST_F(Reconcile, StartsABodyWithAFreshTokenSessionAndBudget) {
  env_.set("VUMO_AGENT_BUDGET_TOKENS", " +250 ");
  run();
  ASSERT_EQ(fake_->specs.size(), 1u);
  const auto& spec = fake_->specs[0];
  EXPECT_EQ(spec.agent_id, "cl1");
  EXPECT_EQ(spec.engine_url, "http://127.0.0.1:4711");
  EXPECT_TRUE(spec.token.starts_with("cap_")) << spec.token;
  EXPECT_EQ(spec.token.size(), 68u);
  EXPECT_TRUE(w_.logged("[engine] CLOUD spawn body for agent cl1 pid=None -> dialing http://127.0.0.1:4711"));
  EXPECT_EQ(w_.caps().budget_status("cl1").second, 250u);
  EXPECT_EQ(w_.caps().token_holder(spec.token)->agent_id, "cl1");
  EXPECT_EQ(principals().validate(spec.token, wall_now_ms())->id, "cl1");
  run();
  EXPECT_EQ(fake_->specs.size(), 1u) << "a running body is kept";
}

TEST_F(Reconcile, BudgetOverridesWinAndBadDefaultsGiveZero) {
  env_.set("VUMO_AGENT_BUDGET_TOKENS", "-5");
  run();
  EXPECT_EQ(w_.caps().budget_status("cl1").second, 0u);
  AgentBudgetOverrides overrides;
  overrides.set("cl1", 40);
  w_.world.insert_resource(overrides);
  fake_->bodies[0]->alive = false;
  now_ += 2'000;
  run();  // exit noticed
  now_ += 2'000;
  run();
  EXPECT_EQ(w_.caps().budget_status("cl1").second, 40u);
}

TEST_F(Reconcile, NothingStartsWhileTheApiIsNotListening) {
  bind_.reset();
  run();
  run();
  EXPECT_TRUE(fake_->specs.empty());
  env_.set("VUMO_BODY_ENGINE_URL", " http://body.example ");
  bind_ = "[::1]:80";
  run();
  ASSERT_EQ(fake_->specs.size(), 1u);
  EXPECT_EQ(fake_->specs[0].engine_url, " http://body.example ");
}

TEST_F(Reconcile, AContextChangeRestartsOnlyOnItsSecondSighting) {
  run();
  w_.world.get_mut<protocol::SystemPrompt>(cl1_)->value = "v2";
  run();
  EXPECT_EQ(fake_->specs.size(), 1u) << "first sighting only records it";
  w_.world.get_mut<protocol::SystemPrompt>(cl1_)->value = "v3";
  run();
  EXPECT_EQ(fake_->specs.size(), 1u) << "a context that keeps changing moves the pending value";
  run();
  EXPECT_EQ(fake_->specs.size(), 2u);
  EXPECT_TRUE(fake_->bodies[0]->killed);
  EXPECT_TRUE(w_.logged("[engine] CTX context envelope changed for agent cl1 — respawning body (pid=None)"));
  run();
  EXPECT_EQ(fake_->specs.size(), 2u);
}

TEST_F(Reconcile, WorkflowContextEntriesNeverRestartABody) {
  run();
  for (int i = 0; i < 3; ++i) {
    w_.world.get_mut<protocol::InjectedContext>(cl1_)->value = {{fmt::format("es:loop-{}", i), "turn"}};
    run();
    run();
  }
  EXPECT_EQ(fake_->specs.size(), 1u);
}

TEST_F(Reconcile, CapabilityChangesRestartButReorderingAndDuplicatesDoNot) {
  fake_->pid = 77;
  grant("t1", "fs:/a");
  grant("t2", "web");
  run();
  ASSERT_EQ(fake_->specs.size(), 1u);
  EXPECT_EQ(fake_->specs[0].capabilities, (std::vector<std::string>{"fs:/a", "web"}));
  EXPECT_TRUE(w_.logged("[engine] CW-1 capabilities for agent cl1: [fs:/a, web]"));
  std::swap(w_.snap().board.wires[1], w_.snap().board.wires[2]);
  grant("t3", " web ");
  run();
  EXPECT_EQ(fake_->specs.size(), 1u);
  grant("t4", "net");
  run();
  EXPECT_EQ(fake_->specs.size(), 2u);
  EXPECT_TRUE(w_.logged("[engine] CW capability set changed for agent cl1 — respawning body (pid=Some(77))"));
  w_.snap().board.wires.resize(1);
  run();
  EXPECT_TRUE(w_.logged("[engine] CW-1 capabilities for agent cl1 cleared (no grants)"));
  EXPECT_EQ(fake_->specs.size(), 3u);
}

TEST_F(Reconcile, ARespawnRevokesTheOldTokenAndSession) {
  grant("t1", "net");
  run();
  const std::string old = fake_->specs[0].token;
  grant("t2", "web");
  run();
  ASSERT_EQ(fake_->specs.size(), 2u);
  const std::string fresh = fake_->specs[1].token;
  EXPECT_NE(old, fresh);
  EXPECT_FALSE(principals().validate(old, wall_now_ms()).has_value());
  EXPECT_FALSE(w_.caps().token_holder(old).has_value());
  EXPECT_TRUE(principals().validate(fresh, wall_now_ms()).has_value());
}

TEST_F(Reconcile, AnExitedBodyIsReplacedAfterABackOffThatGrowsWhileItKeepsDying) {
  run();
  for (int64_t wait : {1'000, 2'000, 4'000}) {
    const size_t before = fake_->specs.size();
    fake_->bodies.back()->alive = false;
    run();
    EXPECT_EQ(count("[engine] CLOUD body for agent cl1 exited"), before);
    now_ += wait - 1;
    run();
    EXPECT_EQ(fake_->specs.size(), before) << "still backing off after " << wait - 1 << " ms";
    now_ += 1;
    run();
    EXPECT_EQ(fake_->specs.size(), before + 1);
  }
  EXPECT_EQ(body_backoff_ms(7), 60'000);
  EXPECT_EQ(body_backoff_ms(40), 60'000);
}

TEST_F(Reconcile, AFailingSpawnIsLoggedAndRetriedWithBackOff) {
  fake_->fail = "docker run failed: no image";
  run();
  EXPECT_TRUE(w_.logged("[engine] CLOUD spawn FAILED for agent cl1: docker run failed: no image"));
  run();
  run();
  EXPECT_EQ(fake_->specs.size(), 1u);
  now_ += 1'000;
  fake_->fail.reset();
  run();
  EXPECT_EQ(fake_->specs.size(), 2u);
  EXPECT_EQ(bodies().bodies.size(), 1u);
}

// What the clients and `list` show of the agent follows its body: Dead while
// none runs because none could start or it died, Idle once one runs. A
// missing program is said once, tried by no start, and looked for again.
TEST_F(Reconcile, AnAgentShowsAFailedBodyAndAMissingProgramIsSaidOnceNotRetried) {
  w_.world.insert(cl1_, protocol::AgentStatus::Idle);
  auto status = [&] { return *w_.world.get<protocol::AgentStatus>(cl1_); };
  const std::string cannot = "[engine] CLOUD bodies cannot start: python3 is not on PATH (/nowhere)";
  fake_->missing = "python3 is not on PATH (/nowhere)";
  for (int i = 0; i < 4; ++i) {
    run();
    now_ += 10'000;
  }
  EXPECT_TRUE(fake_->specs.empty());
  EXPECT_EQ(count("[engine] CLOUD bodies cannot start: "), 1u);
  EXPECT_TRUE(w_.logged(cannot));
  EXPECT_EQ(status(), protocol::AgentStatus::Dead);

  fake_->missing.reset();
  now_ += kBodyProgramCheckMs;
  run();
  EXPECT_TRUE(w_.logged("[engine] CLOUD bodies can start again"));
  ASSERT_EQ(fake_->specs.size(), 1u);
  EXPECT_EQ(status(), protocol::AgentStatus::Idle);

  struct Step {
    const char* what;
    bool dies;
    std::optional<std::string> fail;
    protocol::AgentStatus shown;
  } steps[] = {
      {"the body dies", true, std::nullopt, protocol::AgentStatus::Dead},
      {"its next start fails", false, "spawn failed", protocol::AgentStatus::Dead},
      {"a start works again", false, std::nullopt, protocol::AgentStatus::Idle},
  };
  for (const auto& step : steps) {
    if (step.dies) fake_->bodies.back()->alive = false;
    fake_->fail = step.fail;
    now_ += 60'000;
    run();
    EXPECT_EQ(status(), step.shown) << step.what;
  }
  EXPECT_EQ(count("[engine] CLOUD bodies cannot start: "), 1u);
}

TEST_F(Reconcile, TeardownKillsRevokesAndLogsInOrder) {
  run();
  const std::string token = fake_->specs[0].token;
  *w_.world.get_mut<protocol::AgentKind>(cl1_) = protocol::AgentKind::Tui;
  run();
  EXPECT_TRUE(fake_->bodies[0]->killed);
  EXPECT_FALSE(w_.caps().token_holder(token).has_value());
  EXPECT_FALSE(principals().validate(token, wall_now_ms()).has_value());
  std::vector<std::string> cloud;
  for (const auto& l : w_.log)
    if (l.starts_with("[engine] CLOUD ")) cloud.push_back(l);
  EXPECT_EQ(cloud, (std::vector<std::string>{
                       "[engine] CLOUD spawn body for agent cl1 pid=None -> dialing http://127.0.0.1:4711",
                       "[engine] CLOUD kill body pid=None agent=cl1", "[engine] CLOUD revoke token agent=cl1",
                       "[engine] CLOUD teardown body for agent cl1 (killed + token revoked)"}));
  EXPECT_TRUE(bodies().bodies.empty());
}

TEST_F(Reconcile, ASlowSpawnDoesNotHoldTheRunAndIsNotStartedTwice) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  struct SlowSpawner final : BodySpawner {
    std::shared_future<void> gate;
    std::shared_ptr<FakeBodies> fake;
    base::Result<std::unique_ptr<BodyHandle>> spawn(const BodySpec& spec) override {
      gate.wait();
      return FakeSpawner(fake).spawn(spec);
    }
  };
  auto slow = std::make_unique<SlowSpawner>();
  slow->gate = gate;
  slow->fake = fake_;
  {
    CloudBodies b(std::move(slow), std::make_unique<ThreadBodyWorker>());
    b.now_ms = [this] { return now_; };
    b.bind_address = [this](const ecs::World&) { return bind_; };
    w_.world.insert_resource(std::move(b));
  }
  run();
  run();
  EXPECT_TRUE(bodies().bodies.empty());
  EXPECT_TRUE(bodies().starting.contains("cl1"));
  release.set_value();
  for (int i = 0; i < 2000 && bodies().bodies.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    run();
  }
  EXPECT_EQ(bodies().bodies.size(), 1u);
  EXPECT_EQ(fake_->specs.size(), 1u);
  w_.world.remove_resource<CloudBodies>();  // joins the worker
}

TEST_F(Reconcile, TheEngineEndStopsEveryBodyAlsoOneStillStartingAndStartsNoMore) {
  // cl2's start is in progress until the engine is stopping; cl3's waits
  // behind it and is never begun.
  std::promise<void> entered;
  struct GatedSpawner final : BodySpawner {
    const ThreadBodyWorker* worker = nullptr;
    std::promise<void>* entered = nullptr;
    std::shared_ptr<FakeBodies> fake;
    base::Result<std::unique_ptr<BodyHandle>> spawn(const BodySpec& spec) override {
      if (spec.agent_id == "cl2") {
        entered->set_value();
        while (!worker->stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return FakeSpawner(fake).spawn(spec);
    }
  };
  auto worker = std::make_unique<ThreadBodyWorker>();
  auto gated = std::make_unique<GatedSpawner>();
  gated->worker = worker.get();
  gated->entered = &entered;
  gated->fake = fake_;
  {
    CloudBodies b(std::move(gated), std::move(worker));
    b.now_ms = [this] { return now_; };
    b.bind_address = [this](const ecs::World&) { return bind_; };
    w_.world.insert_resource(std::move(b));
  }
  for (const char* id : {"cl2", "cl3"}) {
    w_.world.spawn(protocol::NodeId{id}, protocol::AgentKind::Cloud);
    w_.snap().board.agents.push_back(node(id, id));
  }
  auto started = entered.get_future();
  for (int i = 0;
       i < 2000 && (bodies().bodies.empty() || started.wait_for(std::chrono::seconds(0)) != std::future_status::ready);
       ++i) {
    run();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(bodies().bodies.contains("cl1"));
  ASSERT_TRUE(bodies().starting.contains("cl2"));
  ASSERT_TRUE(bodies().starting.contains("cl3"));
  stop_cloud_bodies(w_.world);

  // The worker has finished: everything it did is visible here.
  ASSERT_EQ(fake_->specs.size(), 2u) << "cl3 was started after the stop";
  ASSERT_EQ(fake_->bodies.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(fake_->bodies[i]->killed) << fake_->specs[i].agent_id;
    const std::string& token = fake_->specs[i].token;
    EXPECT_FALSE(w_.caps().token_holder(token).has_value()) << fake_->specs[i].agent_id;
    EXPECT_FALSE(principals().validate(token, wall_now_ms()).has_value()) << fake_->specs[i].agent_id;
  }
  EXPECT_FALSE(w_.caps().agent_has_token("cl3"));
  EXPECT_TRUE(bodies().bodies.empty());
  EXPECT_TRUE(bodies().starting.empty());
  std::vector<std::string> cl1_lines;
  for (const auto& l : w_.log)
    if (l.starts_with("[engine] CLOUD ") && l.find("cl1") != std::string::npos && l.find("spawn") == std::string::npos)
      cl1_lines.push_back(l);
  EXPECT_EQ(cl1_lines, (std::vector<std::string>{
                           "[engine] CLOUD kill body pid=None agent=cl1", "[engine] CLOUD revoke token agent=cl1",
                           "[engine] CLOUD teardown body for agent cl1 (killed + token revoked)"}));
  stop_cloud_bodies(w_.world);  // a second stop finds nothing to do
  EXPECT_EQ(count("[engine] CLOUD kill body"), 1u);
}

TEST(CloudWorker, AtTheEndKillsStillRunButQueuedStartsAndChecksDoNot) {
  ThreadBodyWorker worker;
  std::vector<std::string> ran;  // touched by the worker thread only until finish returns
  auto job = [&](std::string name) {
    return [&ran, name]() -> std::optional<BodyJobResult> {
      ran.push_back(name);
      return std::nullopt;
    };
  };
  worker.submit([&]() -> std::optional<BodyJobResult> {
    while (!worker.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ran.push_back("in progress");
    return std::nullopt;
  });
  worker.submit(job("start"), AtStop::kSkip);
  worker.submit(job("kill"), AtStop::kRun);
  worker.submit(job("probe"), AtStop::kSkip);
  worker.finish();
  EXPECT_EQ(ran, (std::vector<std::string>{"in progress", "kill"}));
  worker.submit(job("late kill"));
  worker.submit(job("late start"), AtStop::kSkip);
  EXPECT_EQ(ran, (std::vector<std::string>{"in progress", "kill", "late kill"}));
}

TEST_F(Reconcile, TheRunConditionFiresOnChangesAndEveryThreeSeconds) {
  ReconcileCondState st;
  w_.world.insert_resource(ecs::Time{});
  // As the scheduler does: what is written after an evaluation is newer than it.
  auto cond = [&] {
    const bool r = reconcile_should_run(w_.world, ecs::Local<ReconcileCondState>(&st));
    w_.world.set_last_run(w_.world.change_tick());
    w_.world.increment_change_tick();
    return r;
  };
  auto advance = [&](int ms) { w_.world.get_resource<ecs::Time>()->elapsed += std::chrono::milliseconds(ms); };
  EXPECT_TRUE(cond());
  advance(1000);
  EXPECT_FALSE(cond());
  advance(2000);
  EXPECT_TRUE(cond());
  advance(100);
  EXPECT_FALSE(cond());
  w_.snap().board.wires.push_back({"cl1", "x", std::nullopt, std::nullopt});
  EXPECT_TRUE(cond()) << "a board change";
  EXPECT_FALSE(cond());
  w_.world.get_mut<protocol::Projects>(cl1_)->value.push_back("p2");
  EXPECT_TRUE(cond()) << "a context change";
  EXPECT_FALSE(cond());
  w_.world.remove<protocol::AgentKind>(cl1_);
  EXPECT_TRUE(cond()) << "an AgentKind removal";
  EXPECT_FALSE(cond());
}

// ---- context push -------------------------------------------------------------------------

class ContextPush : public ::testing::Test {
 protected:
  ContextPush() {
    cl1_ = w_.world.spawn(protocol::NodeId{"cl1"}, protocol::AgentKind::Cloud, protocol::SystemPrompt{"be useful"},
                          protocol::Projects{{"p1"}}, protocol::InjectedContext{{{"doc", "text"}}},
                          protocol::AgentModel{"m1"}, protocol::AgentHarness{"claude"});
    w_.snap().board.agents.push_back(node("cl1", "Cl"));
    w_.world.insert_resource(CompactRefresh{});
  }
  void run() { push_cloud_context(w_.world, ecs::Local<PushState>(&state_)); }
  void attach() {
    const std::string token = w_.caps().mint_cap_token("cl1", 0);
    auto session = w_.caps().open_agent_session(token, "cl1", {});
    ASSERT_TRUE(session.ok()) << session.error();
    auto [tx, rx] = base::make_channel<runtime::principals::CapEvent>();
    rx_ = std::move(rx);
    w_.caps().subscribe_events("cl1", std::move(tx), std::nullopt);
  }
  std::vector<nlohmann::json> messages() {
    std::vector<nlohmann::json> out;
    for (auto& e : rx_.drain())
      if (e.event == "mailbox.message") out.push_back(e.data);
    return out;
  }

  agents::testing::RuntimeWorld w_;
  PushState state_;
  ecs::Entity cl1_;
  base::Receiver<runtime::principals::CapEvent> rx_;
};

TEST_F(ContextPush, PostsOnceAttachedAndAgainOnlyWhenSomethingChanged) {
  run();
  EXPECT_TRUE(state_.pushed.empty()) << "no stream attached yet";
  attach();
  run();
  auto got = messages();
  ASSERT_EQ(got.size(), 1u);
  const auto& m = got[0];
  EXPECT_TRUE(m["message_id"].get<std::string>().starts_with("config-")) << m;
  EXPECT_EQ(m["kind"], "config");
  EXPECT_EQ(m["from"], "engine");
  const auto& c = m["content"];
  EXPECT_EQ(c["model"], "m1");
  EXPECT_EQ(c["harness"], "claude");
  EXPECT_EQ(c["projects"], nlohmann::json::array({"p1"}));
  EXPECT_EQ(c["injected_context"], nlohmann::json::parse(R"([{"name":"doc","text":"text"}])"));
  EXPECT_EQ(c["conversation"], nlohmann::json::array());
  EXPECT_TRUE(c["system_prompt"].get<std::string>().starts_with("be useful")) << c;
  const std::string first_id = m["message_id"];

  run();
  EXPECT_TRUE(messages().empty());

  w_.world.get_mut<protocol::InjectedContext>(cl1_)->value.push_back({"es:loop-3", "turn"});
  run();
  EXPECT_TRUE(messages().empty()) << "workflow entries are not part of the context";

  w_.world.get_resource<CompactRefresh>()->agents.insert("cl1");
  run();
  got = messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["message_id"], first_id);
  EXPECT_TRUE(w_.world.get_resource<CompactRefresh>()->agents.empty());

  w_.world.get_mut<protocol::AgentModel>(cl1_)->value = "m2";
  run();
  got = messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0]["message_id"], first_id);
}

TEST_F(ContextPush, ABodyWithANewSessionGetsTheSameContextAgain) {
  attach();
  run();
  const auto first = messages();
  ASSERT_EQ(first.size(), 1u);
  w_.caps().record_mailbox_ack("cl1", first[0]["message_id"].get<std::string>());
  attach();  // a restarted body: new token, new session
  run();
  const auto again = messages();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0]["message_id"], first[0]["message_id"]);
}

TEST(CloudContext, FingerprintIsOverTheCompactSortedObject) {
  auto a = cloud_context_object("s", {"p"}, "h", "m", {{"n", "t"}, {"es:x", "y"}});
  EXPECT_EQ(
      a.dump(),
      R"({"harness":"h","injected_context":[{"name":"n","text":"t"}],"model":"m","projects":["p"],"system_prompt":"s"})");
  EXPECT_EQ(cloud_context_fingerprint(a), siphash13(a.dump() + "\xff"));
}

}  // namespace
}  // namespace vumo::engine::cloud
