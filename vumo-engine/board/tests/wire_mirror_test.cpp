#include "vumo/engine/board/wire_mirror.hpp"

#include <gtest/gtest.h>

#include <set>

#include "board_test_support.hpp"

namespace vumo::engine::board {
namespace {

using testing::FakeBoardStore;
using testing::LogRecorder;

TEST(IncidentIds, ShapeAndUniqueness) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = new_incident_id();
    ASSERT_EQ(id.size(), 20u);
    EXPECT_EQ(id.rfind("inc_", 0), 0u);
    for (char c : id) EXPECT_FALSE(c >= 'A' && c <= 'Z') << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(PersistFailure, LogLineNamesTheIncident) {
  LogRecorder log;
  std::string id = report_persist_failure("snapshot write", "/x/snapshot.toml", std::nullopt, "disk full", log.fn());
  EXPECT_TRUE(log.has("[engine] snapshot write failed (/x/snapshot.toml): disk full incident=" + id +
                      " code=runtime.persist.failed"));
}

TEST(WireMirror, StoreOrDegradedWarning) {
  FakeBoardStore store;
  LogRecorder log;
  mirror_wire(&store, protocol::WireKind::DataAccess, "a", "b", std::string("read"), "load", log.fn());
  unmirror_wire(&store, protocol::WireKind::Comms, "a", "b", log.fn());
  EXPECT_EQ(store.calls, (std::vector<std::string>{"wire a b DataAccess load", "unwire a b"}));
  EXPECT_TRUE(log.has("[engine] WIRE node:a -> wire -> node:b (kind DataAccess)"));
  EXPECT_TRUE(log.has("[engine] UNWIRE node:a -x- node:b (kind Comms)"));
  mirror_wire(nullptr, protocol::WireKind::Relation, "t1", "t2", std::nullopt, "load", log.fn());
  EXPECT_TRUE(log.has("[engine] doc store unavailable — Relation wire t1->t2 NOT mirrored as a wire edge (DEGRADED; "
                      "canvas-side wire still works)"));
}

}  // namespace
}  // namespace vumo::engine::board
