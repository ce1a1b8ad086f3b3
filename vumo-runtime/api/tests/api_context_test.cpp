#include "vumo/runtime/api/api_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace vumo::runtime::api {
namespace {

TEST(ApiContext, GrantsAreFoundFromEitherEndOfThePair) {
  GrantsMap grants;
  grants.insert_or_assign(grant_pair("zeta", "alpha"), principals::ScopeGrant::Only({principals::Scope::kDataRead}));
  grants.insert_or_assign(grant_pair("a", "b"), principals::ScopeGrant::All());
  grants.insert_or_assign(grant_pair("c", "d"), principals::ScopeGrant::Only());
  EXPECT_TRUE(grants_allow(grants, "alpha", "zeta", principals::Scope::kDataRead));
  EXPECT_TRUE(grants_allow(grants, "zeta", "alpha", principals::Scope::kDataRead));
  EXPECT_FALSE(grants_allow(grants, "zeta", "alpha", principals::Scope::kDataWrite));
  EXPECT_TRUE(grants_allow(grants, "b", "a", principals::Scope::kSecretRead));
  EXPECT_FALSE(grants_allow(grants, "a", "c", principals::Scope::kDataList));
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

// An edit changes the value in place only while no reader holds it: a
// reader's list never changes under it, even with the writer running on.
TEST(ApiContext, AnEditNeverChangesWhatAReaderHolds) {
  SharedSnapshot<std::vector<int>> snapshot;
  snapshot.replace(std::vector<int>(64, 0));
  const auto* unheld = snapshot.read().get();
  snapshot.edit([](std::vector<int>& v) { v.assign(64, 1); });
  EXPECT_EQ(snapshot.read().get(), unheld);
  auto held = snapshot.read();
  snapshot.edit([](std::vector<int>& v) { v.assign(64, 2); });
  EXPECT_EQ(*held, std::vector<int>(64, 1));
  EXPECT_EQ(*snapshot.read(), std::vector<int>(64, 2));
  held.reset();

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      auto taken = snapshot.read();
      const int first = taken->front();
      for (int pass = 0; pass < 4; ++pass) {
        if (std::any_of(taken->begin(), taken->end(), [&](int x) { return x != first; })) ++torn;
      }
    }
  });
  for (int i = 3; i < 20000; ++i) {
    snapshot.edit([i](std::vector<int>& v) { std::fill(v.begin(), v.end(), i); });
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace vumo::runtime::api
