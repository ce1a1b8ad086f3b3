#include "vumo/runtime/api_context.hpp"

#include <gtest/gtest.h>

namespace vumo::runtime {
namespace {

TEST(ApiContext, GrantsAreFoundFromEitherEndOfThePair) {
  GrantsMap grants;
  grants.insert_or_assign(grant_pair("zeta", "alpha"), ScopeGrant::Only({Scope::kDataRead}));
  grants.insert_or_assign(grant_pair("a", "b"), ScopeGrant::All());
  grants.insert_or_assign(grant_pair("c", "d"), ScopeGrant::Only());
  EXPECT_TRUE(grants_allow(grants, "alpha", "zeta", Scope::kDataRead));
  EXPECT_TRUE(grants_allow(grants, "zeta", "alpha", Scope::kDataRead));
  EXPECT_FALSE(grants_allow(grants, "zeta", "alpha", Scope::kDataWrite));
  EXPECT_TRUE(grants_allow(grants, "b", "a", Scope::kSecretRead));
  EXPECT_FALSE(grants_allow(grants, "a", "c", Scope::kDataList));
  EXPECT_TRUE(grants_allow_any(grants, "zeta", "alpha"));
  EXPECT_FALSE(grants_allow_any(grants, "d", "c"));  // an empty set allows nothing
}

TEST(ApiContext, NodeLookupPrefersAnIdOverAName) {
  const std::vector<NodeInfo> nodes = {
      {"n1", "shared", "Agent", std::nullopt, EndpointAuth::kPublic},
      {"shared", "other", "Vault", std::nullopt, EndpointAuth::kPublic},
  };
  EXPECT_EQ(find_node(nodes, "shared")->id, "shared");
  EXPECT_EQ(find_node(nodes, "n1")->id, "n1");
  EXPECT_EQ(find_node(nodes, "missing"), nullptr);
  EXPECT_EQ(find_node_of_kind(nodes, "Agent", "shared")->id, "n1");
  EXPECT_EQ(find_node_of_kind(nodes, "agent", "n1"), nullptr);  // kinds are case-sensitive
}

TEST(ApiContext, ASnapshotReaderKeepsWhatItTook) {
  NodesSnapshot snapshot;
  snapshot.replace({{"n1", "one", "Agent", std::nullopt, EndpointAuth::kPublic}});
  auto taken = snapshot.read();
  snapshot.replace({});
  ASSERT_EQ(taken->size(), 1u);
  EXPECT_TRUE(snapshot.read()->empty());
}

}  // namespace
}  // namespace vumo::runtime
