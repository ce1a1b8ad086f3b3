// Commands against a real durable store: vault renames re-key the vault's
// secrets, and a refused portal update leaves the node as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "scoped_env.hpp"
#include "vumo/base/random.hpp"
#include "vumo/engine/commands/apply_commands.hpp"
#include "vumo/engine/commands/frame_commit.hpp"
#include "vumo/engine/store/store_handle.hpp"
#include "vumo/engine/store/vault.hpp"

namespace vumo::engine::commands {
namespace {

namespace fs = std::filesystem;
namespace c = net::cmd;
using runtime::principals::Role;
using store::open_store;
using store::read_secret;
using store::StoreHandle;
using store::VaultKey;
using store::write_secret_body;

std::array<uint8_t, 32> key_bytes() {
  std::array<uint8_t, 32> k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(0x30 + i);
  return k;
}

class StoreCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vumo-cmd-store-" + std::to_string(base::random_u64()));
    fs::create_directories(dir_);
    env_.set("JAXO_DATA_DIR", dir_.string());
    auto key = key_bytes();
    auto store = open_store(dir_, key, [](LogLevel, std::string_view) {});
    ASSERT_TRUE(store) << store.error();
    world_.insert_resource(EngineLog{[this](LogLevel, std::string_view l) { log_.emplace_back(l); }});
    world_.insert_resource(std::move(*store));
    EngineSnapshot es;
    for (auto [id, tmpl] : {std::pair{"vault", "builtin-vault"}, std::pair{"vault2", "builtin-vault"},
                            std::pair{"tbl", "builtin-table"}}) {
      core::AgentNode n;
      n.id = id;
      n.name = id;
      n.width = n.height = 1;
      n.template_id = tmpl;
      es.board.agents.push_back(n);
    }
    es.board.agents[1].name = "Other Keys";
    es.path = dir_ / "snapshot.toml";
    spawn_board(world_, es.board);
    world_.insert_resource(std::move(es));
    init_command_resources(world_);
    world_.get_resource<ClientLinks>()->links = {{PeerId{1}, {}, {}}};
    world_.get_resource<PeerBindings>()->by_peer[PeerId{1}.text()] = {"owner", Role::kOwner};
  }
  void TearDown() override {
    world_.remove_resource<StoreHandle>();
    fs::remove_all(dir_);
  }
  std::vector<std::string> frame(std::vector<net::Cmd> cmds) {
    auto& link = world_.get_resource<ClientLinks>()->links[0];
    for (auto& c : cmds) link.inbox.push_back(std::move(c));
    link.outbox.clear();
    apply_commands(world_);
    commit_frame(world_);
    return link.outbox;
  }
  const StoreHandle& store() { return *world_.get_resource<StoreHandle>(); }

  vumo::testing::ScopedEnv env_;
  fs::path dir_;
  ecs::World world_;
  std::vector<std::string> log_;
};

TEST_F(StoreCommandsTest, VaultRenameRekeysItsSecrets) {
  ASSERT_TRUE(write_secret_body(store().db(), VaultKey(key_bytes()), "VAULT", "TOKEN", {'t', 'k'}, "test"));
  auto lines = frame({c::RenameNode{"vault", "other keys"}, c::RenameNode{"vault", "Keys"}});
  EXPECT_EQ(
      lines[0].rfind("REJECT RenameNode vault: 'other keys' shares a secret storage prefix with vault 'Other Keys'", 0),
      0u)
      << lines[0];
  EXPECT_EQ(lines[1], "RENAME vault: 'vault' -> 'Keys'");
  auto moved = read_secret(store(), "KEYS/TOKEN");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_TRUE(moved->has_value());
  auto old = read_secret(store(), "VAULT/TOKEN");
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->has_value());
}

TEST_F(StoreCommandsTest, RefusedPortalUpdateLeavesTheNodeAlone) {
  auto lines = frame({c::UpdatePortal{"tbl", std::string("New Name"), std::string("DELETE FROM x")}});
  EXPECT_EQ(lines[0], "REJECT aggregate must be a `SELECT … FROM … [GROUP BY …]` statement");
  EXPECT_EQ(world_.get_resource<EngineSnapshot>()->board.agents[2].name, "tbl");
  EXPECT_EQ(world_.get<protocol::NodeName>(*find_node_entity(world_, "tbl"))->value, "tbl");
}

}  // namespace
}  // namespace vumo::engine::commands
