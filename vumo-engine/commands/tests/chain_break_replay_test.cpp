// An edited chain line, commands applied on the broken chain, checkpoints,
// then the original line restored: after a restart the board is what a
// replay of the repaired chain builds from an empty board, each record
// applied once.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "vumo/core/private_file.hpp"
#include "vumo/engine/board/snapshot_load.hpp"
#include "vumo/engine/commands/apply_commands.hpp"
#include "vumo/engine/commands/frame_commit.hpp"
#include "vumo/engine/commands/replay.hpp"

namespace vumo::engine::commands {
namespace {

namespace fs = std::filesystem;
namespace c = net::cmd;
using runtime::principals::Role;

const PeerId kOwner{12345};

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void write_lines(const fs::path& file, const std::vector<std::string>& lines) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (const auto& l : lines) out << l << "\n";
}

// The recorded command changed so that it still parses and still applies,
// with another result.
std::string tampered(const std::string& line) {
  auto j = nlohmann::ordered_json::parse(line);
  auto& c = j["payload"]["cmd"];
  if (c.contains("MoveNode")) c["MoveNode"]["gx"] = c["MoveNode"]["gx"].get<int>() + 100;
  if (c.contains("RenameNode")) c["RenameNode"]["new_name"] = "Tampered";
  return j.dump();
}

class ChainBreakReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("vumo-break-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    world_.reset();
    fs::remove_all(root_);
  }

  // One engine start on `dir`: load the board, run the replay to its end,
  // then take commands from the owner.
  void boot(const fs::path& dir) {
    world_.reset();  // the previous start lets go of the chain first
    log_.clear();
    world_ = std::make_unique<ecs::World>();
    world_->insert_resource(EngineLog{[this](LogLevel, std::string_view l) { log_.emplace_back(l); }});
    board::BoardLoadEnv env;
    env.resolve_data_dir = [dir] { return base::Result<core::DataDir>(core::DataDir{dir}); };
    {
      ecs::Commands cmds(*world_);
      auto loaded = board::load_board(cmds, env, nullptr, world_->get_resource<EngineLog>()->log);
      ASSERT_TRUE(loaded) << dump();
    }
    world_->flush();
    init_command_resources(*world_);
    world_->get_resource<ClientLinks>()->links = {{kOwner, {}, {}}};
    world_->get_resource<PeerBindings>()->by_peer[kOwner.text()] = {"owner-1", Role::kOwner};
    for (int i = 0; i < 100 && world_->get_resource<ReplayQueue>()->pending; ++i) replay_chain_events(*world_);
    ASSERT_FALSE(world_->get_resource<ReplayQueue>()->pending);
  }
  void frame(std::vector<net::Cmd> cmds) {
    auto& links = *world_->get_resource<ClientLinks>();
    for (auto& c : cmds) links.find(kOwner)->inbox.push_back(std::move(c));
    apply_commands(*world_);
    commit_frame(*world_);
  }
  // The board without what legitimately differs between two ways of
  // reaching it: the chain position and the break's keys.
  std::string board_text() {
    core::GridSnapshot s = world_->get_resource<board::EngineSnapshot>()->board;
    s.last_seq = 0;
    s.last_hash.clear();
    s.last_offset.reset();
    s.kept_base.reset();
    s.kept_base_seq.reset();
    s.unapplied_from.reset();
    s.unapplied_to.reset();
    s.unapplied_copy.reset();
    auto text = core::serialize_grid_snapshot(s);
    return text ? *text : text.error();
  }
  bool logged(std::string_view part) const {
    return std::any_of(log_.begin(), log_.end(), [&](const auto& l) { return l.find(part) != std::string::npos; });
  }
  std::string dump() const {
    std::string out;
    for (const auto& l : log_) out += l + "\n";
    return out;
  }
  size_t files_named(const fs::path& dir, std::string_view prefix) const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.path().filename().string().rfind(prefix, 0) == 0;
    return n;
  }

  fs::path root_;
  std::unique_ptr<ecs::World> world_;
  std::vector<std::string> log_;
};

TEST_F(ChainBreakReplayTest, RepairedChainRebuildsTheBoardWithEveryRecordOnce) {
  struct Case {
    const char* name;
    bool with_snapshot;  // a checkpoint older than the chain (stamp 5), else none
    size_t edited_seq;   // the line changed by hand; the link after it breaks
    bool kept_aside;     // records past the break are left out until the repair
  };
  const std::vector<Case> cases = {
      {"break before the stamp", true, 4, false},
      {"break in the unapplied tail, with a snapshot", true, 8, true},
      {"break in the unapplied tail, no snapshot", false, 8, true},
      {"break at the head, with a snapshot", true, 14, true},
      {"break at the head, no snapshot", false, 14, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = root_ / fmt::format("case-{}", &c - cases.data());
    const fs::path chain = dir / "events.jsonl";
    const fs::path snapshot = dir / "snapshot.toml";
    fs::create_directories(dir);

    // Five frames: two commands and a checkpoint record each (seq 1..15).
    boot(dir);
    frame({c::PlaceNode{"a1", "Alpha", 0, 0, 2, 2, {}}, c::PlaceNode{"a2", "Beta0", 4, 0, 2, 2, {}}});
    frame({c::MoveNode{"a1", 0, 4}, c::PlacePipe{"p1", 0, 10, {}}});
    const std::string stamped_at_5 = *core::read_text_file(snapshot);
    frame({c::MoveNode{"a2", 4, 4}, c::RenameNode{"a2", "Beta"}});
    frame({c::PlaceNode{"a3", "Gamma", 10, 0, 2, 2, {}}, c::WireNodes{"a1", "a3"}});
    frame({c::MoveNode{"a1", 0, 6}, c::MoveNode{"a3", 10, 4}});
    world_.reset();
    // The last checkpoints never reached the disk, or there is no snapshot.
    if (c.with_snapshot)
      std::ofstream(snapshot, std::ios::trunc) << stamped_at_5;
    else
      fs::remove(snapshot);

    const auto original = lines_of(chain);
    ASSERT_EQ(original.size(), 15u);
    auto edited = original;
    edited[c.edited_seq - 1] = tampered(original[c.edited_seq - 1]);
    write_lines(chain, edited);

    // A run on the broken chain, with commands and checkpoints of its own.
    boot(dir);
    EXPECT_EQ(logged("were NOT applied"), c.kept_aside) << dump();
    frame({c::PlaceNode{"b1", "Late", 20, 0, 2, 2, {}}, c::MoveNode{"a1", 0, 20}});
    frame({c::RenameNode{"b1", "Later"}});
    world_.reset();
    EXPECT_EQ(core::load_snapshot_file(snapshot)->unapplied_from.has_value(), c.kept_aside);

    // The original line back.
    auto repaired = lines_of(chain);
    repaired[c.edited_seq - 1] = original[c.edited_seq - 1];
    write_lines(chain, repaired);

    // What the repaired chain builds from an empty board.
    const fs::path ref = root_ / fmt::format("ref-{}", &c - cases.data());
    fs::create_directories(ref);
    fs::copy_file(chain, ref / "events.jsonl");
    boot(ref);
    EXPECT_FALSE(logged("SKIPPED")) << dump();
    const std::string expected = board_text();
    world_.reset();

    boot(dir);
    EXPECT_EQ(logged("chain verifies again"), c.kept_aside) << dump();
    EXPECT_FALSE(logged("SKIPPED")) << dump();
    EXPECT_EQ(board_text(), expected) << dump();

    // The next start finds a plain snapshot, nothing to replay and no kept board.
    world_.reset();
    boot(dir);
    EXPECT_EQ(board_text(), expected);
    EXPECT_FALSE(logged("unapplied")) << dump();
    EXPECT_TRUE(logged("[engine] chain replay: 0 applied")) << dump();
    EXPECT_EQ(files_named(dir, "snapshot.toml.before-break"), 0u);
    world_.reset();
  }
}

}  // namespace
}  // namespace vumo::engine::commands
