// Prompt routing on a 1,000-agent board (a chain of Comms wires a0 -> a1 ->
// ... -> a999, one client link, a journaled chain in a scratch folder):
//   - BM_DrainApiPrompts: prompts routed per second by drain_api_prompts into
//     the held prompts, with "vs_bare_append" the ratio of that rate to bare
//     buffered chain appends timed in the same run;
//   - BM_BareChainAppend: the bare appends on their own;
//   - BM_PromptFrame/0 and /50: one frame of the prompt systems, idle and
//     with a burst of 50 prompts (goals: at most 2 ms and 8 ms).

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/board/graph_queries.hpp"
#include "vumo/engine/chain/chain_append.hpp"
#include "vumo/engine/agents/agents_plugin.hpp"
#include "vumo/engine/agents/held_prompts.hpp"
#include "vumo/engine/agents/prompt_drains.hpp"
#include "vumo/engine/startup/runtime_systems.hpp"

namespace {

using namespace vumo;
using namespace vumo::engine;
using engine::agents::ApiActorIdentity;
using engine::agents::ApiPromptRx;
using engine::agents::ApiStateRx;
using engine::agents::ClientLinks;
using engine::agents::HeldPrompts;
using engine::agents::PeerId;

constexpr int kAgents = 1000;

struct Board {
  std::filesystem::path dir;
  ecs::World world;
  base::Sender<vumo::runtime::wires::ApiPromptRequest> prompts;
  base::Sender<vumo::runtime::wires::ApiStateQuery> states;
  uint64_t next = 0;

  Board() {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / fmt::format("vumo-prompt-bench-{}{}", rd(), rd());
    std::filesystem::create_directories(dir);
    world.insert_resource(std::move(*board::open_board_chain(dir / "events.jsonl")));
    board::EngineSnapshot snap;
    for (int i = 0; i < kAgents; ++i) {
      core::AgentNode n;
      n.id = fmt::format("a{}", i);
      n.name = fmt::format("Agent {}", i);
      snap.board.agents.push_back(std::move(n));
      if (i > 0) snap.board.wires.push_back({fmt::format("a{}", i - 1), n.id, std::string("Comms"), std::nullopt});
    }
    world.insert_resource(board::Connectivity{board::comms_edges(snap.board)});
    world.insert_resource(std::move(snap));
    ClientLinks links;
    links.links.emplace_back(PeerId{1});
    world.insert_resource(std::move(links));
    world.insert_resource(vumo::runtime::principals::CapRegistry{});
    world.insert_resource(EngineLog{[](LogLevel, std::string_view) {}});
    world.insert_resource(ApiActorIdentity{"api:bench"});
    auto [ptx, prx] = base::make_channel<vumo::runtime::wires::ApiPromptRequest>();
    auto [stx, srx] = base::make_channel<vumo::runtime::wires::ApiStateQuery>();
    prompts = ptx;
    states = stx;
    world.insert_resource(ApiPromptRx{std::move(prx)});
    world.insert_resource(ApiStateRx{std::move(srx)});
    engine::agents::install_agents(world);
  }
  ~Board() {
    world.remove_resource<board::Chain>();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  void queue(int count) {
    for (int i = 0; i < count; ++i) {
      const uint64_t from = next++ % (kAgents - 1);
      auto [tx, rx] = base::make_reply<vumo::runtime::wires::ApiPromptReply>();
      prompts.send({"", fmt::format("a{}", from + 1), "please look at the failing test", fmt::format("a{}", from),
                    std::move(tx)});
    }
  }
  // Keeps the held list and the link's queues from growing without bound.
  void settle() {
    world.get_resource<HeldPrompts>()->prompts.clear();
    for (auto& l : world.get_resource<ClientLinks>()->links) {
      l.messages.clear();
      l.outbox.clear();
    }
  }
  void frame() {
    engine::agents::drain_inbound_prompts(world);
    engine::agents::drain_api_prompts(world);
    engine::agents::drain_state_queries(world);
    engine::agents::sweep_held_ttl(world);
    engine::agents::held_prompt_maintenance(world);
    engine::startup::flush_chain_timer(world);
  }
};

double bare_appends_per_second(Board& b, int count) {
  auto* chain = b.world.get_resource<board::Chain>();
  auto& lineage = *b.world.get_resource<engine::agents::CorrLineage>();
  const LogFn quiet = [](LogLevel, std::string_view) {};
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    nlohmann::json payload{{"content_len", 31}, {"from", "a1"}, {"to_agent_id", "a2"}, {"verdict", "applied"}};
    engine::chain::chain_append(chain, lineage, quiet, core::ActorSystem{}, "prompt.routed", std::nullopt, std::nullopt,
                                std::move(payload));
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return secs > 0 ? count / secs : 0;
}

void BM_BareChainAppend(benchmark::State& state) {
  Board b;
  auto* chain = b.world.get_resource<board::Chain>();
  auto& lineage = *b.world.get_resource<engine::agents::CorrLineage>();
  const LogFn quiet = [](LogLevel, std::string_view) {};
  for (auto _ : state) {
    nlohmann::json payload{{"content_len", 31}, {"from", "a1"}, {"to_agent_id", "a2"}, {"verdict", "applied"}};
    engine::chain::chain_append(chain, lineage, quiet, core::ActorSystem{}, "prompt.routed", std::nullopt, std::nullopt,
                                std::move(payload));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareChainAppend);

void BM_DrainApiPrompts(benchmark::State& state) {
  Board b;
  const double bare = bare_appends_per_second(b, 2000);
  constexpr int kBatch = 50;
  for (auto _ : state) {
    state.PauseTiming();
    b.settle();
    b.queue(kBatch);
    state.ResumeTiming();
    engine::agents::drain_api_prompts(b.world);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["routed_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBatch), benchmark::Counter::kIsRate);
  state.counters["bare_append_per_s"] = bare;
  // A rate divided by the bare rate: how many bare appends' time one routed prompt takes, inverted.
  state.counters["vs_bare_append"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kBatch) / (bare > 0 ? bare : 1), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DrainApiPrompts)->Unit(benchmark::kMicrosecond);

void BM_PromptFrame(benchmark::State& state) {
  Board b;
  const int burst = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    b.settle();
    b.queue(burst);
    state.ResumeTiming();
    b.frame();
  }
}
BENCHMARK(BM_PromptFrame)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
