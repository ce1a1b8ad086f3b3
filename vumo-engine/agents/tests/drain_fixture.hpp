#pragma once
// The runtime test world with the board also spawned as entities (so that
// wires can be removed and agents counted), a results table t1 "Results"
// and the frame's commit; and a helper that sends requests into a channel
// made here, runs the drain and then the frame's commit once, as a frame
// does, and takes the replies.

#include <optional>
#include <utility>
#include <vector>

#include "runtime_fixture.hpp"
#include "vumo/base/oneshot.hpp"
#include "vumo/engine/board/node_spawn.hpp"
#include "vumo/engine/commands/frame_commit.hpp"
#include "vumo/engine/agents/api_drain_resources.hpp"

namespace vumo::engine::agents::testing {

class DrainWorld : public RuntimeWorld {
 public:
  DrainWorld() {
    snap().board.agents.push_back(node("t1", "Results", "builtin-table"));
    board::spawn_board(world, snap().board);
    world.flush();
    commands::install_frame_commit(world);
  }

  // One channel of request T into resource Rx; `run` sends the requests
  // (each built from its reply sender), runs `drain` once and answers the
  // replies in order (none where a request was left unanswered).
  template <class Rx, class T, class Reply, class Make>
  std::vector<std::optional<Reply>> run(void (*drain)(ecs::World&), std::vector<Make> makes) {
    if (!world.get_resource<Rx>()) {
      auto [tx, rx] = base::make_channel<T>();
      keep_ = std::make_shared<base::Sender<T>>(tx);
      world.insert_resource(Rx{std::move(rx)});
    }
    auto& tx = *std::static_pointer_cast<base::Sender<T>>(keep_);
    std::vector<base::ReplyReceiver<Reply>> receivers;
    for (auto& make : makes) {
      auto [reply_tx, reply_rx] = base::make_reply<Reply>();
      tx.send(make(std::move(reply_tx)));
      receivers.push_back(std::move(reply_rx));
    }
    drain(world);
    world.flush();
    commands::commit_frame(world);
    std::vector<std::optional<Reply>> out;
    for (auto& r : receivers) {
      std::optional<Reply> v;
      r.try_take(&v);
      out.push_back(std::move(v));
    }
    return out;
  }

  size_t agent_entities() {
    size_t n = 0;
    for ([[maybe_unused]] auto [e, k] : world.view<const protocol::AgentKind>()) ++n;
    return n;
  }

 private:
  std::shared_ptr<void> keep_;
};

}  // namespace vumo::engine::agents::testing
