// The engine as the program runs it, with one stand-in client: a bound owner
// link that sends MoveNode commands every frame once the replay has finished,
// and prints every line the engine sends it. The crash test kills it at
// random points; what it printed is what a client saw acknowledged.
//
//   vumo_engine_crash_driver <first gx>
//
// Standard output: "BOARD <id> <gx>" for each node of the board the replay
// left, then "READY", then the lines sent to the link, each as it is sent.
// Every move goes to a fresh column (<first gx>, then one more per command)
// in the node's own row, so no two moves collide and a later move of a node
// always has the larger gx.

#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "vumo/engine/commands/apply_commands.hpp"
#include "vumo/engine/common/schedule_plan.hpp"
#include "vumo/engine/startup/engine_shutdown.hpp"
#include "vumo/engine/startup/engine_start.hpp"

namespace {

using namespace vumo;
using namespace vumo::engine;

constexpr commands::PeerId kPeer{1};

// Whole lines in one write each, so a kill never leaves half a line seen.
void emit(const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

struct Client {
  int64_t next_gx = 0;
  bool ready = false;
  std::mt19937 rng;
};

bool replay_done(const ecs::World& w) {
  const auto* queue = w.get_resource<ReplayQueue>();
  return queue && !queue->pending && w.get_resource<board::EngineSnapshot>();
}

void add_client(ecs::App& app, int64_t first_gx) {
  auto client = std::make_shared<Client>();
  client->next_gx = first_gx;
  client->rng.seed(static_cast<uint32_t>(first_gx));
  app.add_system(ecs::First, "crash_client_send", [client](ecs::World& w) {
    if (!client->ready) return;
    auto* snap = w.get_resource<board::EngineSnapshot>();
    if (!snap || snap->board.agents.empty()) return;
    w.init_resource<commands::PeerBindings>().by_peer[kPeer.text()] = {"owner",
                                                                       vumo::runtime::principals::Role::kOwner};
    auto& links = w.init_resource<commands::ClientLinks>();
    if (!links.find(kPeer)) links.links.push_back({kPeer, {}, {}});
    auto& inbox = links.find(kPeer)->inbox;
    const auto& agents = snap->board.agents;
    std::uniform_int_distribution<size_t> pick(0, agents.size() - 1);
    std::uniform_int_distribution<int> count(1, 8);
    for (int i = count(client->rng); i > 0; --i) {
      const auto& node = agents[pick(client->rng)];
      inbox.push_back(net::cmd::MoveNode{node.id, static_cast<int32_t>(client->next_gx++), node.gy});
    }
  });
  app.add_system(ecs::Last, "crash_client_receive", [client](ecs::World& w) {
    if (!client->ready) {
      if (!replay_done(w)) return;
      std::string board;
      for (const auto& node : w.get_resource<board::EngineSnapshot>()->board.agents)
        board += fmt::format("BOARD {} {}\n", node.id, node.gx);
      emit(board + "READY\n");
      client->ready = true;
      return;
    }
    auto* links = w.get_resource<commands::ClientLinks>();
    auto* link = links ? links->find(kPeer) : nullptr;
    if (!link || link->outbox.empty()) return;
    std::string sent;
    for (const auto& line : link->outbox) sent += line + "\n";
    link->outbox.clear();
    emit(sent);
  });
}

}  // namespace

int main(int argc, char** argv) {
  auto shutdown_signals = startup::block_shutdown_signals();
  if (argc != 2) {
    fmt::print(stderr, "usage: vumo_engine_crash_driver <first gx>\n");
    return 2;
  }
  const int64_t first_gx = std::atoll(argv[1]);
  return startup::run_engine(std::move(shutdown_signals), [first_gx](ecs::App& app) { add_client(app, first_gx); });
}
