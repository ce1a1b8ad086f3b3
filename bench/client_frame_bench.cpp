// The desktop client's frame on boards of 100, 1,000 and 10,000 nodes (one
// wire per node but the last of each row): the replication apply of what
// arrived since the last frame, the canvas model's step and the canvas drawn
// into a headless ImGui frame (NewFrame to Render). The board reaches the
// client as it would from an engine: a stand-in engine app replicates it over
// an in-memory link, and keeps sending between the client's frames (not
// timed).
//
//   idle: the pointer rests over an empty cell, nothing moves;
//   pan:  the pointer holds the primary button on an empty cell and drags
//         the board 4 points right and 2 down a frame, back after 48 frames;
//   moving: besides, the engine moves that many nodes a cell and back every
//         frame (not timed), so every client frame applies their updates
//         and reads a board that changed.
//
// Each timed frame is paired with a frame of an empty board under the same
// input (sides alternating), so the figures hold on a busy machine:
//   cpu_ns        median thread CPU time of the board's frame (goal at 10k
//                 while panning: <= 4 ms, the 64 Hz frame's quarter);
//   empty_cpu_ns  median of the empty board's frame;
//   ratio         median of the paired ratios board / empty.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vumo/ecs/app.hpp"
#include "vumo/gui/canvas/canvas_systems.hpp"
#include "vumo/gui/ui/headless_frame.hpp"
#include "vumo/net/link_client_app.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/replication/replication.hpp"
#include "vumo/transport/link.hpp"
#include "vumo/transport/plugin.hpp"

namespace {

using namespace vumo;
namespace pc = protocol;
namespace canvas = gui::canvas;
namespace ui = gui::ui;

constexpr auto kFrame = std::chrono::microseconds(15625);
constexpr int kPanFrames = 48;  // one way, then back
constexpr int kWarmFrames = 64;
constexpr uint64_t kClientId = 7;

// An empty cell at the start camera: nodes lie on even cells only.
constexpr float kRestX = 120 + 1.5f * canvas::kCellPoints, kRestY = 36 + 120 + 1.5f * canvas::kCellPoints;

int64_t thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void add_link(ecs::App& app) {
  if (auto r = net::add_link_client(app); !r) std::abort();
}

ecs::Entity spawn_link_end(ecs::World& world, transport::LinkSide side, std::shared_ptr<transport::PacketLink> io) {
  return world.spawn(transport::LinkEnd{side}, transport::LinkIo{std::move(io)}, transport::Transport{},
                     transport::Linked{}, replication::PeerId{kClientId}, replication::ReplicationSender{},
                     replication::ReplicationReceiver{});
}

// The kinds in the mix a working board has: mostly agents, then contexts,
// tools, tables and pipes.
constexpr pc::ProtocolNodeKind kKinds[] = {pc::ProtocolNodeKind::Agent,   pc::ProtocolNodeKind::Agent,
                                           pc::ProtocolNodeKind::Context, pc::ProtocolNodeKind::Tool,
                                           pc::ProtocolNodeKind::Agent,   pc::ProtocolNodeKind::Table,
                                           pc::ProtocolNodeKind::Pipe,    pc::ProtocolNodeKind::Script};

std::vector<ecs::Entity> spawn_board(ecs::World& world, int nodes) {
  std::vector<ecs::Entity> spawned;
  const int cols = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(nodes)))));
  for (int i = 0; i < nodes; ++i) {
    const auto kind = kKinds[static_cast<size_t>(i) % std::size(kKinds)];
    const std::string id = "node-" + std::to_string(i);
    const auto e = world.spawn(pc::NodeId{id}, pc::NodeName{"Node " + std::to_string(i)},
                               pc::GridPos{(i % cols) * 2, (i / cols) * 2}, pc::GridSize{1, 1},
                               pc::NodeStyle{{static_cast<uint8_t>(40 + i % 200), 120, 200}, "\u2699"},
                               pc::NodeKindTag{kind}, replication::Replicate{});
    spawned.push_back(e);
    if (kind == pc::ProtocolNodeKind::Agent) world.insert(e, pc::AgentStatus::Idle);
    if (i % cols + 1 < cols && i + 1 < nodes)
      world.spawn(pc::WireLink{id, "node-" + std::to_string(i + 1)}, pc::WireKind::Comms, replication::Replicate{});
  }
  return spawned;
}

struct Board {
  ecs::App engine, client;
  ecs::Clock::time_point now{};
  ui::HeadlessFrame imgui;
  int frame_no = 0;
  std::vector<ecs::Entity> nodes;
  int moving = 0;  // nodes the engine moves before each frame

  explicit Board(int nodes) {
    engine.set_time_source([this] { return now; });
    client.set_time_source([this] { return now; });
    add_link(engine);
    add_link(client);
    canvas::add_canvas(client, base::Log::discard());
    canvas::add_canvas_stage(client);
    // The canvas's part of the window's draw chain.
    client.add_systems(ecs::PostUpdate, ecs::group(ecs::make_system("step_canvas", canvas::step_canvas),
                                                   ecs::make_system("draw_canvas", canvas::draw_canvas))
                                            .chain());
    auto [a, b] = transport::MemoryLink::pair();
    spawn_link_end(engine.world(), transport::LinkSide::Server, a);
    const auto link = spawn_link_end(client.world(), transport::LinkSide::Client, b);
    client.world().insert(link, net::LinkClientConn{});
    this->nodes = spawn_board(engine.world(), nodes);
  }

  // The first `moving` nodes a cell right on even frames, back on odd ones.
  void move_nodes() {
    const int step = frame_no % 2 == 0 ? 1 : -1;
    const size_t count = std::min(nodes.size(), static_cast<size_t>(moving));
    for (size_t i = 0; i < count; ++i) {
      if (auto pos = engine.world().get_mut<pc::GridPos>(nodes[i])) pos->x += step;
    }
  }

  // The replicated nodes the client holds.
  size_t held() {
    size_t n = 0;
    for (auto [e, pos, r] : client.world().view<const pc::GridPos, const replication::Replicated>()) ++n;
    return n;
  }

  // One client frame under `input`; its thread CPU time.
  int64_t frame(const ui::InputFrame& input) {
    move_nodes();
    engine.update();
    now += kFrame;
    const int64_t t0 = thread_cpu_ns();
    imgui.run(input, [&] { client.update(); });
    const int64_t t1 = thread_cpu_ns();
    ++frame_no;
    return t1 - t0;
  }
};

// The input of frame `i`: resting, or dragging back and forth.
ui::InputFrame input_of(bool pan, int i) {
  ui::InputFrame in;
  in.mouse_x = kRestX;
  in.mouse_y = kRestY;
  if (!pan) return in;
  in.mouse_down[0] = i > 0;
  const int leg = i % (2 * kPanFrames);
  const int along = leg < kPanFrames ? leg : 2 * kPanFrames - leg;
  in.mouse_x += 4.0f * static_cast<float>(along);
  in.mouse_y += 2.0f * static_cast<float>(along);
  return in;
}

Board& board_of(int nodes) {
  static std::map<int, std::unique_ptr<Board>> boards;
  auto& slot = boards[nodes];
  if (!slot) {
    slot = std::make_unique<Board>(nodes);
    for (int i = 0; i < 4000 && slot->held() < static_cast<size_t>(nodes); ++i) slot->frame(input_of(false, 0));
  }
  return *slot;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

void BM_ClientFrame(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  const bool pan = state.range(1) != 0;
  Board& board = board_of(nodes);
  board.moving = static_cast<int>(state.range(2));
  Board& empty = board_of(0);
  if (board.held() < static_cast<size_t>(nodes)) {
    state.SkipWithError("the board did not reach the client");
    return;
  }
  // Each side starts its drag afresh: released for a frame, then pressed.
  for (int i = 0; i < kWarmFrames; ++i) {
    board.frame(input_of(false, 0));
    empty.frame(input_of(false, 0));
  }
  for (int i = 0; i < kWarmFrames; ++i) {
    board.frame(input_of(pan, i));
    empty.frame(input_of(pan, i));
  }
  std::vector<double> cpu, base, ratio;
  int i = kWarmFrames;
  for (auto _ : state) {
    const auto in = input_of(pan, i);
    int64_t b = 0, e = 0;
    if (i % 2 == 0) {
      b = board.frame(in);
      e = empty.frame(in);
    } else {
      e = empty.frame(in);
      b = board.frame(in);
    }
    ++i;
    state.SetIterationTime(static_cast<double>(b) * 1e-9);
    cpu.push_back(static_cast<double>(b));
    base.push_back(static_cast<double>(e));
    ratio.push_back(static_cast<double>(b) / static_cast<double>(std::max<int64_t>(e, 1)));
  }
  // Released, so the next case starts from rest.
  board.frame(input_of(false, 0));
  empty.frame(input_of(false, 0));
  board.moving = 0;
  state.counters["cpu_ns"] = median(cpu);
  state.counters["empty_cpu_ns"] = median(base);
  state.counters["ratio"] = median(ratio);
  state.counters["nodes"] = static_cast<double>(board.held());
}
BENCHMARK(BM_ClientFrame)
    ->ArgNames({"nodes", "pan", "moving"})
    ->ArgsProduct({{100, 1000, 10000}, {0, 1}, {0}})
    ->Args({1000, 1, 50})
    ->Args({10000, 1, 50})
    ->UseManualTime()
    ->MinTime(1.0)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
