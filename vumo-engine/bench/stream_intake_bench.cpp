// Agent stream intake on a board of 10 agents with a real store in a scratch
// folder, each agent streaming 100 offset-carrying transcript events a frame:
//   - BM_StreamIntakeFrame: stream events per second through turn sensing and
//     the capability report drain, whose store writes go one call per agent;
//     "vs_per_event_write" is that rate divided by the rate of one blocking
//     store write per event (stream_append_sync) timed in the same run;
//   - BM_PerEventStreamWrite: the per-event writes on their own;
//   - BM_DeliveryAckFrames/0 and /1: frames from routing a prompt to its
//     release by InjectionAck (0) and by the agent's transcript (1); the
//     "frames" counter is expected at 1 to 2.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/board/graph_queries.hpp"
#include "vumo/engine/board/node_spawn.hpp"
#include "vumo/engine/drains/cap_drain.hpp"
#include "vumo/engine/agents/agents_plugin.hpp"
#include "vumo/engine/agents/delivery.hpp"
#include "vumo/engine/agents/prompt_routing.hpp"
#include "vumo/engine/agents/turn_sensing.hpp"
#include "vumo/engine/store/store_activity.hpp"

namespace {

using namespace vumo;
using namespace vumo::engine;
using engine::agents::ClientLinks;
using engine::agents::HeldPrompts;
using engine::agents::PeerId;
using nlohmann::json;

constexpr int kAgents = 10;
constexpr int kEventsPerAgent = 100;

json transcript_event(int64_t offset) {
  switch (offset % 3) {
    case 0:
      return {{"type", "user"}, {"message", {{"role", "user"}, {"content", "please run the tests again"}}}};
    case 1:
      return {
          {"type", "assistant"},
          {"message",
           {{"stop_reason", "tool_use"},
            {"content", json::array({{{"type", "text"}, {"text", "Running them."}},
                                     {{"type", "tool_use"}, {"name", "Bash"}, {"input", {{"cmd", "make test"}}}}})}}}};
    default:
      return {{"type", "assistant"},
              {"message",
               {{"stop_reason", "end_turn"}, {"content", json::array({{{"type", "text"}, {"text", "All green."}}})}}}};
  }
}

struct Board {
  std::filesystem::path dir;
  ecs::World world;
  int64_t next_offset = 0;

  Board() {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / fmt::format("vumo-intake-bench-{}{}", rd(), rd());
    std::filesystem::create_directories(dir);
    world.insert_resource(std::move(*board::open_board_chain(dir / "events.jsonl")));
    std::array<uint8_t, 32> key{};
    world.insert_resource(std::move(*store::open_store(dir, key, [](LogLevel, std::string_view) {})));
    board::EngineSnapshot snap;
    for (int i = 0; i < kAgents; ++i) {
      core::AgentNode n;
      n.id = fmt::format("a{}", i);
      n.name = fmt::format("Agent {}", i);
      snap.board.agents.push_back(std::move(n));
      if (i > 0)
        snap.board.wires.push_back(
            {fmt::format("a{}", i - 1), fmt::format("a{}", i), std::string("Comms"), std::nullopt});
    }
    board::spawn_board(world, snap.board);
    world.flush();
    world.insert_resource(board::Connectivity{board::comms_edges(snap.board)});
    world.insert_resource(std::move(snap));
    ClientLinks links;
    links.links.emplace_back(PeerId{1});
    world.insert_resource(std::move(links));
    world.insert_resource(vumo::runtime::principals::CapRegistry{});
    world.insert_resource(EngineLog{[](LogLevel, std::string_view) {}});
    engine::agents::install_agents(world);
    for (int i = 0; i < kAgents; ++i) caps().mint_cap_token(fmt::format("a{}", i), 0);
    frame();  // creates the drains' resources
  }
  ~Board() {
    world.remove_resource<store::StoreHandle>();
    world.remove_resource<board::Chain>();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  vumo::runtime::principals::CapRegistry& caps() {
    return *world.get_resource<vumo::runtime::principals::CapRegistry>();
  }
  void queue(const std::string& agent, int count) {
    json events = json::array();
    for (int i = 0; i < count; ++i) {
      const int64_t offset = next_offset++;
      events.push_back({{"offset", offset}, {"seq", offset}, {"event", transcript_event(offset)}});
    }
    caps().append_stream_events(agent, {{"session", "bench"}, {"events", std::move(events)}});
  }
  void settle() {
    for (auto& l : world.get_resource<ClientLinks>()->links) {
      l.messages.clear();
      l.outbox.clear();
    }
    world.get_resource<engine::agents::AgentTurnEdges>()->entries.clear();
    world.get_resource<engine::agents::ObservedUserTexts>()->pairs.clear();
  }
  void frame() {
    engine::agents::receive_injection_acks(world);
    engine::agents::sense_worker_turns(world);
    engine::drains::drain_cap_agents(world);
    engine::agents::release_delivered_prompts(world);
  }
};

double per_event_writes_per_second(Board& b, int count) {
  const auto& store = *b.world.get_resource<store::StoreHandle>();
  const std::string text = transcript_event(1).dump();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i)
    (void)store::stream_append_sync(store, "baseline", "bench", "", i, b.next_offset++, text);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return secs > 0 ? count / secs : 0;
}

void BM_PerEventStreamWrite(benchmark::State& state) {
  Board b;
  const auto& store = *b.world.get_resource<store::StoreHandle>();
  const std::string text = transcript_event(1).dump();
  for (auto _ : state) (void)store::stream_append_sync(store, "baseline", "bench", "", 0, b.next_offset++, text);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PerEventStreamWrite)->UseRealTime();

void BM_StreamIntakeFrame(benchmark::State& state) {
  Board b;
  const double per_event = per_event_writes_per_second(b, 1000);
  constexpr int kPerFrame = kAgents * kEventsPerAgent;
  for (auto _ : state) {
    state.PauseTiming();
    b.settle();
    for (int i = 0; i < kAgents; ++i) b.queue(fmt::format("a{}", i), kEventsPerAgent);
    state.ResumeTiming();
    engine::agents::sense_worker_turns(b.world);
    engine::drains::drain_cap_agents(b.world);
  }
  const auto items = static_cast<double>(state.iterations() * kPerFrame);
  state.SetItemsProcessed(state.iterations() * kPerFrame);
  state.counters["per_event_write_per_s"] = per_event;
  state.counters["vs_per_event_write"] =
      benchmark::Counter(items / (per_event > 0 ? per_event : 1), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StreamIntakeFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Frames until the routed prompt leaves the held prompts.
void BM_DeliveryAckFrames(benchmark::State& state) {
  Board b;
  b.world.get_resource<engine::agents::HostRegistry>()->by_agent["a1"] = PeerId{1};
  const bool by_transcript = state.range(0) == 1;
  double frames_total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b.settle();
    std::vector<std::string> lines;
    engine::agents::RouteContext ctx{b.world.get_resource<board::Chain>(),
                                     *b.world.get_resource<engine::agents::CorrLineage>(),
                                     *b.world.get_resource<HeldPrompts>(),
                                     b.world.get_resource<store::StoreHandle>(),
                                     *b.world.get_resource<engine::agents::HostRegistry>(),
                                     &b.caps(),
                                     b.world.get_resource<board::Connectivity>()->pairs,
                                     b.world.get_resource<board::EngineSnapshot>()->board,
                                     b.world.get_resource<ClientLinks>(),
                                     lines,
                                     [](LogLevel, std::string_view) {}};
    engine::agents::PromptInput in;
    in.from = "a0";
    in.to = "a1";
    in.body = "look at the failing test";
    auto routed = engine::agents::route_prompt(ctx, std::move(in));
    const std::string id = std::get<vumo::runtime::wires::PromptQueued>(routed).prompt_id;
    const std::string content = b.world.get_resource<HeldPrompts>()->prompts.back().content;
    state.ResumeTiming();
    int frames = 0;
    // The client answers (or the agent streams) after the frame that sent the delivery.
    while (b.world.get_resource<HeldPrompts>()->find(id) && frames < 10) {
      if (frames == 0) {
        if (by_transcript) {
          const int64_t offset = b.next_offset++;
          json user{{"type", "user"}, {"message", {{"role", "user"}, {"content", content}}}};
          b.caps().append_stream_events(
              "a1", {{"session", "bench"}, {"events", json::array({{{"offset", offset}, {"event", user}}})}});
        } else {
          b.world.get_resource<ClientLinks>()->links[0].received.push_back(net::InjectionAck{id});
        }
      }
      b.frame();
      ++frames;
    }
    frames_total += frames;
  }
  state.counters["frames"] = frames_total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DeliveryAckFrames)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
