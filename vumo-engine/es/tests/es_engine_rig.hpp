#pragma once
// A world whose drive state holds an open world fold over a chain in a
// temporary folder, a log that keeps its lines, and short-hands that move
// packages with the engine's own operations, so the end-of-frame steps and
// the visuals can be shown exact engine states.
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vumo/core/es/es_packages.hpp"
#include "vumo/core/es/es_views.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/es/es_drive.hpp"

namespace vumo::engine::es::test {

class EngineRig {
 public:
  explicit EngineRig(bool open_engine = true) {
    static int counter = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("es_engine_rig_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
    w.insert_resource(board::open_board_chain(dir_ / "events.jsonl").value());
    w.insert_resource(EngineLog{[this](LogLevel, std::string_view line) { log.emplace_back(line); }});
    auto& s = w.insert_resource(DriveState{});
    s.topology_seen.emplace();
    if (open_engine) {
      auto opened = core::es::open_world_fold(chain().link());
      if (opened) {
        core::es::set_loop_emission_flag(*opened, true);
        core::es::set_skip_loader_step(*opened, true);
        s.engine.emplace(std::move(*opened));
      }
    }
  }
  ~EngineRig() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  EngineRig(const EngineRig&) = delete;
  EngineRig& operator=(const EngineRig&) = delete;

  board::Chain& chain() { return *w.get_resource<board::Chain>(); }
  DriveState& state() { return *w.get_resource<DriveState>(); }
  core::es::EsEngine& engine() { return *state().engine; }

  ecs::Entity place(const std::string& id, protocol::ProtocolNodeKind kind, int32_t x = 0, int32_t y = 0) {
    return w.spawn(protocol::NodeId{id}, protocol::NodeKindTag{kind}, protocol::GridPos{x, y},
                   protocol::GridSize{1, 1});
  }

  // Appends `n` events of some other subsystem to the chain.
  void append_foreign(int n) {
    chain().with_log([n](core::ChainLog& log) {
      for (int i = 0; i < n; ++i) {
        core::EventInput in;
        in.kind = "graph.node.moved";
        in.payload = {{"i", i}};
        (void)core::append_chain_event(log, std::move(in), true);
      }
      return 0;
    });
  }

  // A loop's package onto a belt (one TickEmit record).
  void emit(const std::string& loop, const std::string& belt, const std::string& payload = "tick") {
    (void)core::es::fire_loop(engine(), loop, belt, 1000, 8, payload);
  }
  // A fresh package straight into a loader's hand.
  void hand(const std::string& loader, const std::string& payload = "tick") {
    const std::string belt = "feed-" + loader;
    emit("feed-loop-" + loader, belt, payload);
    (void)core::es::loader_take(engine(), loader, belt);
  }
  // One more artifact sealed into a chest.
  void seal(const std::string& chest, const std::string& payload = "tick") {
    hand("sealer", payload);
    (void)core::es::loader_place(engine(), "sealer", chest, "chest");
  }
  // The chest's first artifact taken out by a loader the fold does not know.
  void unload(const std::string& chest) {
    (void)core::es::chest_unload(engine(), chest, "unloader-" + std::to_string(unloaded_++));
  }

  ecs::World w;
  std::vector<std::string> log;

 private:
  std::filesystem::path dir_;
  int unloaded_ = 0;
};

}  // namespace vumo::engine::es::test
