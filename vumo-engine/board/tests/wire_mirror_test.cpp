#include "vumo/engine/board/wire_mirror.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <set>

#include "board_test_support.hpp"
#include "vumo/base/random.hpp"
#include "vumo/engine/board/board_store.hpp"
#include "vumo/engine/store/store_handle.hpp"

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
  EXPECT_TRUE(
      log.has("[engine] doc store unavailable — Relation wire t1->t2 NOT mirrored as a wire edge (DEGRADED; "
              "canvas-side wire still works)"));
}

// The real store writes a load's edges from a thread of their own while the
// caller goes on: the outcomes of the call that waits, a refused edge failing
// alone, and a pending write that is let go unread still waited for.
TEST(StartMirrorWireEdges, TheRealStoreWritesAsTheWaitingCallDoes) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("vumo-pending-mirror-" + std::to_string(base::random_u64()));
  fs::create_directories(root);
  {
    std::array<uint8_t, 32> key{};
    key.fill(3);
    auto h = store::open_store(root, key, [](LogLevel, std::string_view) {});
    ASSERT_TRUE(h) << h.error();
    auto defined = h->db().query("DEFINE INDEX wire_value ON _wire FIELDS value UNIQUE");
    ASSERT_TRUE(defined && db::check(*defined));
    auto board_store = make_board_store(*h);
    const std::vector<store::WireEdgeWrite> edges = {
        {"n1", "n2", "Comms", "kept", "load"},
        {"n3", "n4", "Comms", "kept", "load"},  // the index refuses a second "kept"
        {"n5", "n6", "Comms", std::nullopt, "load"},
    };
    auto results = board_store->start_mirror_wire_edges(edges)->get();
    ASSERT_EQ(results.size(), edges.size());
    ASSERT_FALSE(results[1]);
    EXPECT_NE(results[1].error().find("already contains"), std::string::npos) << results[1].error();
    EXPECT_TRUE(results[0] && results[2]);
    EXPECT_EQ(store::wire_value_of(*h, "n1", "n2"), "kept");
    EXPECT_EQ(store::wire_value_of(*h, "n3", "n4"), std::nullopt);
    EXPECT_EQ(store::wire_value_of(*h, "n5", "n6"), "");
    { auto unread = board_store->start_mirror_wire_edges({{"i", "j", "Comms", "three", "load"}}); }
    EXPECT_EQ(store::wire_value_of(*h, "i", "j"), "three");
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace vumo::engine::board
