// The data and secret notice channels the start-up creates: what the API
// sends and what the world's own writers send arrive at the one receiver a
// drain reads, with or without a store.

#include <gtest/gtest.h>

#include "api_families.hpp"
#include "vumo/ecs/commands.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/engine/startup/data_channels.hpp"
#include "vumo/engine/startup/engine_start.hpp"

namespace vumo::engine::startup {
namespace {

using runtime::wires::DataWriteNotice;
using runtime::wires::EndpointServedNotice;
using runtime::wires::SecretAuditNotice;

TEST(DataChannels, TheApiAndTheWorldSendIntoTheReceiversTheDrainsRead) {
  ecs::World world;
  // The pair made before the first frame is replaced whole.
  auto [early_tx, early_rx] = base::make_channel<DataWriteNotice>();
  world.insert_resource(DataWriteRx{std::move(early_rx)});
  world.insert_resource(DataWriteTx{std::move(early_tx)});

  std::optional<runtime::api::DataPart> data(std::in_place);
  std::optional<runtime::api::SecretPart> secrets(std::in_place);
  ecs::Commands commands(world);
  install_data_channels(commands, data, secrets);
  world.flush();

  const DataWriteNotice from_api{"notes/a", "d1", "api:x", "c1", std::nullopt, std::nullopt, 1, true};
  const DataWriteNotice from_world{"ctx-1", "d2", "peer:1", "c2", "ev-1", std::nullopt, 2, false};
  ASSERT_TRUE(data->writes.send(from_api));
  ASSERT_TRUE(world.get_resource<DataWriteTx>()->tx.send(from_world));
  EXPECT_EQ(world.get_resource<DataWriteRx>()->rx.drain(), (std::vector<DataWriteNotice>{from_api, from_world}));

  const SecretAuditNotice audit{"written", "OPS", "k", "a1", "a1", "a1", std::nullopt};
  ASSERT_TRUE(secrets->audits.send(audit));
  ASSERT_TRUE(world.get_resource<SecretAuditTx>()->tx.send(audit));
  EXPECT_EQ(world.get_resource<SecretAuditRx>()->rx.drain().size(), 2u);

  ASSERT_TRUE(data->served.send(EndpointServedNotice{"e1", "g1"}));
  EXPECT_EQ(world.get_resource<EndpointServedRx>()->rx.drain(), (std::vector<EndpointServedNotice>{{"e1", "g1"}}));
}

TEST(DataChannels, WithoutAStoreTheWorldsChannelsStillStand) {
  ecs::World world;
  std::optional<runtime::api::DataPart> data;
  std::optional<runtime::api::SecretPart> secrets;
  ecs::Commands commands(world);
  install_data_channels(commands, data, secrets);
  world.flush();
  ASSERT_TRUE(world.has_resource<DataWriteTx>());
  ASSERT_TRUE(world.has_resource<SecretAuditTx>());
  EXPECT_TRUE(world.has_resource<EndpointServedRx>());
  EXPECT_TRUE(world.get_resource<DataWriteTx>()->tx.send(DataWriteNotice{}));
  EXPECT_EQ(world.get_resource<DataWriteRx>()->rx.drain().size(), 1u);
}

}  // namespace
}  // namespace vumo::engine::startup
