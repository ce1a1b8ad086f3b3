#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>

#include "drain_fixture.hpp"
#include "vumo/engine/chain/chain_append.hpp"
#include "vumo/engine/drains/api_drains.hpp"
#include "vumo/engine/drains/write_marks.hpp"
#include "vumo/engine/store/store_endpoints.hpp"

namespace vumo::engine::drains::testing {

using agents::DataDeniedRx;
using agents::DataWriteRx;
using agents::SecretAuditRx;
using agents::testing::DrainWorld;
using commands::ClientLink;
using commands::PeerId;

namespace {

class DataDrains : public ::testing::Test {
 protected:
  DataDrains() {
    w.links().links.push_back(ClientLink{PeerId{1}});
    auto [wtx, wrx] = base::make_channel<runtime::wires::DataWriteNotice>();
    auto [atx, arx] = base::make_channel<runtime::wires::SecretAuditNotice>();
    auto [dtx, drx] = base::make_channel<runtime::wires::DataDeniedNotice>();
    writes = std::move(wtx);
    audits = std::move(atx);
    denials = std::move(dtx);
    w.world.insert_resource(DataWriteRx{std::move(wrx)});
    w.world.insert_resource(SecretAuditRx{std::move(arx)});
    w.world.insert_resource(DataDeniedRx{std::move(drx)});
  }

  void write(std::string key, bool new_record = true, std::optional<std::string> agent = std::nullopt,
             bool unrecorded = false) {
    runtime::wires::DataWriteNotice n;
    n.unrecorded = unrecorded;
    n.key = std::move(key);
    n.digest = std::string(64, 'a');
    n.by = "api:k1";
    n.correlation_id = "corr-1";
    n.agent_node_id = std::move(agent);
    n.size = 5;
    n.new_record = new_record;
    writes.send(std::move(n));
  }
  void run_writes() {
    drain_data_writes(w.world);
    w.world.flush();
  }
  const std::vector<std::string>& outbox() { return w.links().links[0].outbox; }
  std::optional<uint64_t> records_of(std::string_view id) {
    for (auto [e, nid, count] : w.world.view<const protocol::NodeId, const protocol::RecordCount>())
      if (nid.value == id) return count.value;
    return std::nullopt;
  }
  std::vector<net::ActivityPulse> pulses() {
    std::vector<net::ActivityPulse> out;
    for (const auto& m : w.links().links[0].messages)
      if (const auto* p = std::get_if<net::ActivityPulse>(&m)) out.push_back(*p);
    return out;
  }

  DrainWorld w;
  base::Sender<runtime::wires::DataWriteNotice> writes;
  base::Sender<runtime::wires::SecretAuditNotice> audits;
  base::Sender<runtime::wires::DataDeniedNotice> denials;
};

TEST_F(DataDrains, AFirstWriteToACollectionMaterializesItsDatasetAndCheckpointsOnce) {
  write("notes/a/b", true, "a1");
  write("notes/x");
  run_writes();
  const auto* ds = board::find_agent(w.snap().board, "ds-notes");
  ASSERT_NE(ds, nullptr);
  EXPECT_EQ(ds->name, "notes");
  EXPECT_TRUE(ds->unplaced);
  // The second write finds the dataset and counts its record.
  EXPECT_EQ(records_of("ds-notes"), std::optional<uint64_t>(2));
  auto materialized = w.events_of_kind("graph.node.materialized");
  ASSERT_EQ(materialized.size(), 1u);
  EXPECT_EQ(materialized[0]["payload"]["verdict"], "applied");
  EXPECT_EQ(materialized[0]["payload"]["resolved"]["id"], "ds-notes");
  EXPECT_EQ(w.events_of_kind("data.written").size(), 2u);
  const auto& lines = outbox();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "DATA    wrote notes/a/b (5B by api:k1)");
  EXPECT_EQ(lines[1], "MATERIALIZE dataset ds-notes ('notes') by api:k1 -> tray (+auto DataAccess wire)");
  EXPECT_EQ(lines[2], "DATA    wrote notes/x (5B by api:k1)");
  EXPECT_EQ(lines[3],
            fmt::format("CHKPT   chain checkpoint (seq {})", w.world.get_resource<board::Chain>()->last_seq()));
  auto p = pulses();
  ASSERT_EQ(p.size(), 1u);  // only the agent's write pulses
  EXPECT_EQ(std::tie(p[0].from_id, p[0].to_id), std::tie("a1", "ds-notes"));
  EXPECT_EQ(p[0].kind, net::PulseKind::Data);
}

// A script's write past its caps reaches the board like any other, but
// leaves no chain event, line or pulse of its own.
TEST_F(DataDrains, AnUnrecordedWriteCountsOnTheBoardAndStaysOffTheChain) {
  write("notes/a", true, "a1", true);
  write("notes/b", true, "a1", true);
  run_writes();
  EXPECT_NE(board::find_agent(w.snap().board, "ds-notes"), nullptr);
  EXPECT_EQ(records_of("ds-notes"), std::optional<uint64_t>(2));
  EXPECT_TRUE(w.events_of_kind("data.written").empty());
  EXPECT_EQ(w.events_of_kind("graph.node.materialized").size(), 1u);
  EXPECT_TRUE(pulses().empty());
  for (const auto& l : outbox()) EXPECT_EQ(l.rfind("DATA", 0), std::string::npos) << l;
}

TEST_F(DataDrains, ATableNamedLikeTheCollectionCountsOnlyNewRecords) {
  w.snap().board.agents.back().name = "notes";  // t1 becomes the notes table
  auto e = board::find_node_entity(w.world, "t1");
  ASSERT_TRUE(e);
  w.world.insert(*e, protocol::RecordCount{3});
  write("notes/x", false, "a1");
  write("notes/y", true);
  run_writes();
  EXPECT_EQ(records_of("t1"), std::optional<uint64_t>(4));
  EXPECT_EQ(board::find_agent(w.snap().board, "ds-notes"), nullptr);
  EXPECT_TRUE(w.events_of_kind("graph.node.materialized").empty());
  // The pulse still names the dataset id, which need not exist.
  ASSERT_EQ(pulses().size(), 1u);
  EXPECT_EQ(pulses()[0].to_id, "ds-notes");
  for (const auto& l : outbox()) EXPECT_EQ(l.rfind("CHKPT", 0), std::string::npos) << l;
}

TEST_F(DataDrains, ASingleSegmentKeyBecomesAContextNodeOnce) {
  write("ideas");
  run_writes();
  const auto* ctx = board::find_agent(w.snap().board, "ideas");
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(board::node_kind_of(*ctx), core::NodeKind::Context);
  EXPECT_EQ(outbox()[1], "MATERIALIZE context ideas by api:k1 -> tray");
  write("ideas");
  run_writes();
  EXPECT_EQ(w.events_of_kind("graph.node.materialized").size(), 1u);
}

TEST_F(DataDrains, LongKeysAreCutAtSixtyCharacters) {
  const std::string sixty = "c/" + std::string(58, 'k');
  write(sixty, false);
  write(sixty + "z", false);
  write("c/" + std::string(57, 'k') + "é", false);  // 60 characters, 61 bytes
  run_writes();
  std::vector<std::string> data;
  for (const auto& l : outbox())
    if (l.rfind("DATA", 0) == 0) data.push_back(l);
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0], "DATA    wrote " + sixty + " (5B by api:k1)");
  EXPECT_EQ(data[1], "DATA    wrote " + sixty + "… (5B by api:k1)");
  EXPECT_EQ(data[2], "DATA    wrote c/" + std::string(57, 'k') + "é (5B by api:k1)");
}

TEST_F(DataDrains, DataWrittenEventsCarryTheWriteAndWaitForAChain) {
  auto chain = std::move(*w.world.get_resource<board::Chain>());
  w.world.remove_resource<board::Chain>();
  write("notes/x");
  run_writes();
  EXPECT_EQ(w.world.get_resource<DataWriteRx>()->rx.size(), 1u);
  w.world.insert_resource(std::move(chain));
  run_writes();
  auto written = w.events_of_kind("data.written");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0]["payload"], (nlohmann::json{{"by", "api:k1"},
                                                   {"cause_event_id", nullptr},
                                                   {"digest", std::string(64, 'a')},
                                                   {"key", "notes/x"},
                                                   {"size", 5}}));
  EXPECT_EQ(written[0]["correlation_id"], "corr-1");
  EXPECT_EQ(written[0]["actor"], (nlohmann::json{{"peer_id", "api:k1"}, {"type", "User"}}));
}

TEST_F(DataDrains, SecretAuditsTable) {
  struct Case {
    const char* event;
    std::optional<std::string> reason;
    const char* kind;  // "" when skipped
    const char* line;
  };
  const std::vector<Case> cases = {
      {"accessed", std::nullopt, "secret.accessed", "SECRET read v/n by u"},
      {"written", std::nullopt, "secret.written", "SECRET set v/n by u"},
      {"denied", std::nullopt, "secret.denied", "DENY secret v/n by u: denied"},
      {"denied", "no grant", "secret.denied", "DENY secret v/n by u: no grant"},
      {"Accessed", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    DrainWorld fresh;
    fresh.links().links.push_back(ClientLink{PeerId{1}});
    auto [tx, rx] = base::make_channel<runtime::wires::SecretAuditNotice>();
    fresh.world.insert_resource(SecretAuditRx{std::move(rx)});
    tx.send(runtime::wires::SecretAuditNotice{c.event, "v", "n", "u", std::nullopt, std::nullopt, c.reason});
    drain_secret_audits(fresh.world);
    fresh.world.flush();
    if (*c.kind == '\0') {
      EXPECT_TRUE(fresh.logged(fmt::format("[engine] unknown secret audit event '{}' — skipped", c.event)));
      EXPECT_TRUE(fresh.links().links[0].outbox.empty());
      EXPECT_EQ(fresh.events().size(), 0u);
      continue;
    }
    auto events = fresh.events_of_kind(c.kind);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["payload"]["reason"], c.reason ? nlohmann::json(*c.reason) : nlohmann::json(nullptr));
    ASSERT_FALSE(fresh.links().links[0].outbox.empty());
    EXPECT_EQ(fresh.links().links[0].outbox[0], c.line);
  }
}

TEST_F(DataDrains, AWrittenSecretBringsItsVaultOnceAndAReadNever) {
  audits.send(
      runtime::wires::SecretAuditNotice{"accessed", "keys", "a", "u", std::nullopt, std::nullopt, std::nullopt});
  drain_secret_audits(w.world);
  w.world.flush();
  EXPECT_TRUE(w.events_of_kind("graph.node.materialized").empty());
  audits.send(runtime::wires::SecretAuditNotice{"written", "keys", "a", "u", std::nullopt, std::nullopt, std::nullopt});
  audits.send(runtime::wires::SecretAuditNotice{"written", "keys", "b", "u", std::nullopt, std::nullopt, std::nullopt});
  drain_secret_audits(w.world);
  w.world.flush();
  auto materialized = w.events_of_kind("graph.node.materialized");
  ASSERT_EQ(materialized.size(), 1u);
  EXPECT_TRUE(materialized[0]["payload"]["resolved"]["vault"].get<bool>());
  size_t chkpt = 0;
  for (const auto& l : outbox()) chkpt += l.rfind("CHKPT", 0) == 0;
  EXPECT_EQ(chkpt, 1u);
}

TEST_F(DataDrains, DenialsAreRecordedAndWarned) {
  denials.send(runtime::wires::DataDeniedNotice{"Coder", "notes/x", "read", "a2"});
  denials.send(runtime::wires::DataDeniedNotice{"user-9", "rows", "list", std::nullopt});
  drain_data_denials(w.world);
  auto denied = w.events_of_kind("data.denied");
  ASSERT_EQ(denied.size(), 2u);
  EXPECT_EQ(denied[0]["payload"], (nlohmann::json{{"agent", "Coder"},
                                                  {"agent_node_id", "a2"},
                                                  {"key", "notes/x"},
                                                  {"op", "read"},
                                                  {"reason", "no access wire"}}));
  EXPECT_EQ(denied[0]["actor"], (nlohmann::json{{"node_id", "a2"}, {"type", "Agent"}}));
  EXPECT_EQ(denied[1]["actor"]["type"], "System");
  EXPECT_EQ(outbox(), (std::vector<std::string>{"DENY data read notes/x by agent Coder: no access wire",
                                                "DENY data list rows by agent user-9: no access wire"}));
}

}  // namespace
}  // namespace vumo::engine::drains::testing

namespace vumo::engine::drains::testing {
namespace {

// The marks a killed run left, against a real store: the write whose line
// reached the chain is not recorded again, the one whose line did not is,
// as recovered (its record counted at load already); a write made now has
// its line as always. Every mark goes once its line is on disk, and none
// while it is not.
TEST_F(DataDrains, WritesAKilledRunLeftAreRecordedOnceAndTheirMarksGo) {
  std::array<uint8_t, 32> vault{};
  auto opened = store::open_store(w.dir(), vault, [](LogLevel, std::string_view) {});
  ASSERT_TRUE(opened.ok()) << opened.error();
  store::StoreHandle handle = *opened;
  w.world.insert_resource(std::move(*opened));
  auto data = store::make_store_endpoints(handle).data;
  auto marked = [](std::string key, std::string mark) {
    runtime::wires::DataWriteNotice n;
    n.key = std::move(key);
    n.digest = base::sha256_hex("text");
    n.by = "api:k1";
    n.correlation_id = "corr-" + mark;
    n.size = 4;
    n.mark = std::move(mark);
    return n;
  };
  auto store_write = [&](const runtime::wires::DataWriteNotice& n) {
    auto put = data->write_doc(runtime::api::DocWrite{n.key, "text", n.by, n.digest, n.correlation_id, std::nullopt,
                                                      std::nullopt, n})
                   .get();
    ASSERT_TRUE(put) << put.error();
  };
  // The last run: two writes marked, the line of one on disk.
  release_write_marks(w.world, false);  // where the chain stands, for the marks
  const auto kept = marked("notes/kept", "m-kept");
  const auto lost = marked("notes/lost", "m-lost");
  store_write(kept);
  store_write(lost);
  auto& lineage = *w.world.get_resource<agents::CorrLineage>();
  ASSERT_TRUE(chain::chain_append(w.world.get_resource<board::Chain>(), lineage, {}, core::ActorUser{kept.by, {}},
                                  "data.written", kept.correlation_id, std::nullopt,
                                  nlohmann::json{{"by", kept.by}, {"digest", kept.digest}, {"key", kept.key}}));
  ASSERT_EQ(w.events_of_kind("data.written").size(), 1u);  // synced
  auto left = store::read_write_marks(handle);
  ASSERT_TRUE(left && left->size() == 2u);
  w.world.insert_resource(LeftWrites{std::move(*left)});

  // This run: a new write waits in the channel.
  const auto fresh = marked("notes/fresh", "m-fresh");
  store_write(fresh);
  writes.send(fresh);
  run_writes();
  EXPECT_TRUE(
      w.logged("[engine] recovered 1 acknowledged data write(s) the chain missed when the last run ended "
               "(1 were in it)"));
  EXPECT_EQ(w.world.get_resource<LeftWrites>(), nullptr);
  auto lines = w.events_of_kind("data.written");
  ASSERT_EQ(lines.size(), 3u);
  std::map<std::string, nlohmann::json> by_key;
  for (const auto& l : lines) by_key[l["payload"]["key"]] = l;
  ASSERT_EQ(by_key.size(), 3u);
  EXPECT_EQ(by_key["notes/lost"]["payload"]["recovered"], true);
  EXPECT_EQ(by_key["notes/lost"]["correlation_id"], lost.correlation_id);
  EXPECT_EQ(by_key["notes/lost"]["payload"]["digest"], lost.digest);
  EXPECT_FALSE(by_key["notes/fresh"]["payload"].contains("recovered"));
  // The dataset came with the store's count: no write counted twice.
  EXPECT_EQ(records_of("ds-notes"), std::optional<uint64_t>(3));
  release_write_marks(w.world, true);
  EXPECT_TRUE(store::read_write_marks(handle)->empty());

  // A write into the dataset now: its mark stays until its line's sync.
  const auto later = marked("notes/later", "m-later");
  store_write(later);
  writes.send(later);
  run_writes();
  release_write_marks(w.world, true);
  auto waiting = store::read_write_marks(handle);
  ASSERT_TRUE(waiting && waiting->size() == 1u);
  EXPECT_EQ(waiting->front().notice.mark, "m-later");
  // It names its own line as the first the chain had not on disk.
  EXPECT_EQ(waiting->front().chain_from.next_seq, w.world.get_resource<board::Chain>()->last_seq());
  ASSERT_EQ(w.events_of_kind("data.written").size(), 4u);  // a sync
  release_write_marks(w.world, true);
  EXPECT_TRUE(store::read_write_marks(handle)->empty());
  EXPECT_TRUE(w.world.get_resource<ChainedMarks>()->due.empty());
  w.world.remove_resource<store::StoreHandle>();
}

}  // namespace
}  // namespace vumo::engine::drains::testing
