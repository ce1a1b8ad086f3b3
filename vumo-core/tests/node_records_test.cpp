#include "vumo/core/node_records.hpp"

#include <sstream>

#include "record_test_util.hpp"
#include "vumo/core/runtime_nodes.hpp"
#include "vumo/core/trash.hpp"
#include "vumo/core/wire_records.hpp"

namespace vumo::core {
namespace {

using ::testing::MatchesRegex;
using testing::read_value;
using ::testing::StartsWith;

// The record's table form as a document of its own.
template <class T>
Result<std::string> document_of(Result<void> (*write)(TomlWriter&, const T&), const T& rec) {
  return write_toml_document([&](TomlWriter& w) { return write(w, rec); });
}

// The keys of a document's top-level `key = value` lines, in order.
std::vector<std::string> top_keys(const std::string& doc) {
  std::vector<std::string> keys;
  std::istringstream in(doc);
  for (std::string line; std::getline(in, line) && !line.empty();) keys.push_back(line.substr(0, line.find(" = ")));
  return keys;
}

struct ErrCase {
  std::string text;
  std::string error;  // empty: reads
};

template <class Read>
void expect_cases(const std::vector<ErrCase>& cases, Read read) {
  for (const auto& c : cases) {
    auto r = read_value(c.text, read);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_THAT(r.error(), StartsWith(c.error)) << c.text;
    }
  }
}

TEST(AgentNodeRecord, MinimalTableMintsIdAndDefaults) {
  const std::string text = "v = { name = \"n\", gx = -1, gy = 2, width = 3, height = 4 }";
  auto a = read_value(text, read_agent_node_toml);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_THAT(a->id, MatchesRegex("[0-9a-f]{8}"));
  EXPECT_EQ(a->gx, -1);
  EXPECT_FALSE(a->template_id.has_value());
  EXPECT_FALSE(a->has_session);
  auto again = read_value(text, read_agent_node_toml);
  EXPECT_NE(again->id, a->id);  // a new id on every read

  auto written = document_of(write_agent_node_toml, *a);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(top_keys(*written),
            (std::vector<std::string>{"id", "name", "gx", "gy", "width", "height", "system_prompt", "projects",
                                      "has_session", "last_status", "overrides", "unplaced", "created_by"}));
}

TEST(AgentNodeRecord, Refusals) {
  expect_cases(
      {
          {"v = { gy = 1 }", "missing field `name`"},
          {"v = { name = \"n\", gx = 1 }", "missing field `gy`"},
          {"v = { name = \"n\", gx = 1, gy = 2, height = 1 }", "missing field `width`"},
          {"v = { name = \"n\", gx = 3000000000, gy = 2, width = 1, height = 1 }",
           "invalid value: integer `3000000000`, expected i32"},
          {"v = { name = \"n\", gx = 2147483647, gy = -2147483648, width = 1, height = 1 }", ""},
          {"v = { name = \"n\", gx = \"1\", gy = 2, width = 1, height = 1 }",
           "invalid type: string \"1\", expected i32"},
          {"v = { name = \"n\", gx = 1, gy = 2, width = 1, height = 1, graph_query = \"a\", portal_aggregate = \"b\" }",
           "duplicate field `graph_query`"},
          {"v = { name = \"n\", gx = 1, gy = 2, width = 1, height = 1, template_color = [1, 2] }",
           "invalid length 2, expected an array of length 3"},
          {"v = { name = \"n\", gx = 1, gy = 2, width = 1, height = 1, template_color = [1, 2, 256] }",
           "invalid value: integer `256`, expected u8"},
          {"v = { name = \"n\", gx = 1, gy = 2, width = 1, height = 1, template_color = [-1, 2, 3] }",
           "invalid value: integer `-1`, expected u8"},
          {"v = { name = \"n\", gx = 1, gy = 2, width = 1, height = 1, unknown = { a = [1] } }", ""},
          {"v = 3", "invalid type: integer `3`, expected struct AgentNode"},
          {"v = [\"id\", \"n\", 1]", "invalid length 3, expected struct AgentNode with 25 elements"},
          {"v = []", "invalid length 1, expected struct AgentNode with 25 elements"},
      },
      read_agent_node_toml);
}

TEST(AgentNodeRecord, SecondNameAndArrayForm) {
  auto a = read_value("v = { name = \"n\", gx = 1, gy = 2, width = 1, height = 1, portal_aggregate = \"q\" }",
                      read_agent_node_toml);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->graph_query, "q");
  auto t = document_of(write_agent_node_toml, *a);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->find("portal_aggregate"), std::string::npos);

  auto arr = read_value("v = [\"x1\", \"n\", 1, 2, 3, 4]", read_agent_node_toml);
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(arr->id, "x1");
  EXPECT_EQ(arr->height, 4);
}

TEST(PipeNodeRecord, FormsAndDirectionOrder) {
  expect_cases(
      {
          {"v = { gx = 1, gy = 2, dir = \"right\" }",
           "unknown variant `right`, expected one of `Right`, `Left`, `Up`, `Down`"},
          {"v = [\"p1\", 4]", "invalid length 2, expected struct PipeNode with 4 elements"},
          {"v = { gx = 1 }", "missing field `gy`"},
      },
      read_pipe_node_toml);
  auto p = read_value("v = [\"p1\", 4, 5]", read_pipe_node_toml);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, (PipeNode{"p1", 4, 5, PipeDir::Right}));
  auto minted = read_value("v = { gx = 1, gy = 2, dir = { Up = {} } }", read_pipe_node_toml);
  ASSERT_TRUE(minted.ok()) << minted.error();
  EXPECT_EQ(minted->id.size(), 8u);
  EXPECT_EQ(minted->dir, PipeDir::Up);
  EXPECT_EQ(static_cast<int>(PipeDir::Up), 2);
  EXPECT_EQ(static_cast<int>(Direction::Up), 0);
}

TEST(EnumForms, DirectionRefusalsInOrder) {
  expect_cases(
      {
          {"v = \"Up\"", ""},
          {"v = { Up = {} }", ""},
          {"v = { Right = [] }", ""},
          {"v = \"up\"", "unknown variant `up`, expected one of `Up`, `Down`, `Left`, `Right`"},
          {"v = 3", "wanted string or table"},
          {"v = {}", "wanted exactly 1 element, found 0 elements"},
          {"v = { Up = {}, Down = {} }", "wanted exactly 1 element, more than 1 element"},
          {"v = { North = {} }", "unknown variant `North`"},
          {"v = { Up = { a = 1 } }", "expected empty table"},
          {"v = { Up = 1 }", "expected table, found integer"},
          {"v = { Up = \"x\" }", "expected table, found string"},
          {"v = { Up = [1] }", "expected table, found array"},
          {"v = { Up = [{ a = 1 }] }", "expected empty array"},
      },
      read_direction_value_toml);
  EXPECT_EQ(*visit_direction_variant("Right"), Direction::Right);
  EXPECT_THAT(visit_http_method_variant("GET").error(),
              StartsWith("unknown variant `GET`, expected one of `Get`, `Post`, `Put`, `Patch`, `Delete`, `Head`"));
  EXPECT_EQ(*visit_http_method_variant("Patch"), HttpMethod::Patch);
}

TEST(RuntimeNodeRecords, LoaderDefaultsAndInterval) {
  auto l = read_value("v = { node_id = \"n\", interval_ms = 1000, payload = \"p\", orientation = \"Up\" }",
                      read_loader_snapshot_toml);
  ASSERT_TRUE(l.ok()) << l.error();
  EXPECT_TRUE(l->enabled);
  EXPECT_FALSE(l->schedule.has_value());
  EXPECT_EQ(top_keys(*document_of(write_loader_snapshot_toml, *l)).size(), 5u);

  struct IntervalCase {
    std::optional<std::string> schedule;
    uint64_t expected;
  };
  const std::vector<IntervalCase> intervals = {
      {std::nullopt, 1000}, {"5m", 300000}, {"abc", 1000},   {"250ms", 250}, {"250", 250}, {"1h 30m", 5400000},
      {"1m s", 1},          {"0s", 0},      {"30m1h", 1000}, {"5S", 1000},   {"", 1000},   {"1d2h3m4s5ms", 93784005},
  };
  for (const auto& c : intervals) {
    LoaderSnapshot s;
    s.interval_ms = 1000;
    s.schedule = c.schedule;
    EXPECT_EQ(loader_interval_ms(s), c.expected) << c.schedule.value_or("<none>");
  }
}

TEST(RuntimeNodeRecords, Refusals) {
  expect_cases(
      {
          {"v = { node_id = \"n\", interval_ms = 1, payload = \"p\" }", "missing field `orientation`"},
          {"v = { node_id = \"n\", interval_ms = -1, payload = \"p\", orientation = \"Up\" }",
           "invalid value: integer `-1`, expected u64"},
          {"v = { node_id = \"n\", interval_ms = 1.5, payload = \"p\", orientation = \"Up\" }",
           "invalid type: floating point `1.5`, expected u64"},
          {"v = { node_id = \"n\", interval_ms = 1, payload = \"p\", orientation = \"North\" }", "unknown variant"},
          {"v = { node_id = \"n\", interval_ms = 1, payload = \"p\", orientation = \"Up\", enabled = false }", ""},
          {"v = [\"n\", 1, \"p\"]", "invalid length 3, expected struct LoaderSnapshot with 6 elements"},
      },
      read_loader_snapshot_toml);
  expect_cases(
      {
          {"v = { node_id = \"n\", url = \"u\", interval_ms = 1, orientation = \"Up\", method = \"GET\" }",
           "unknown variant `GET`"},
          {"v = { node_id = \"n\", url = \"u\", interval_ms = 1, orientation = \"Up\", headers = { A = \"1\" } }",
           "invalid type: map, expected a sequence"},
          {"v = { node_id = \"n\", url = \"u\", interval_ms = 1, orientation = \"Up\", headers = [[\"A\"]] }",
           "invalid length 1, expected a tuple of size 2"},
          {"v = { node_id = \"n\", url = \"u\", orientation = \"Up\" }", "missing field `interval_ms`"},
      },
      read_http_fetch_snapshot_toml);
  expect_cases({{"v = { node_id = \"n\", template = \"t\" }", "missing field `orientation`"},
                {"v = { template = \"t\", orientation = \"Up\" }", "missing field `node_id`"}},
               read_prompt_loader_snapshot_toml);
}

TEST(RuntimeNodeRecords, FetchAndWebhookDefaultsWriteBack) {
  auto f = read_value(
      "v = { node_id = \"n\", url = \"u\", interval_ms = 1, orientation = \"Left\", method = \"Patch\","
      " headers = [[\"A\", \"1\"], [\"A\", \"2\"]] }",
      read_http_fetch_snapshot_toml);
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_EQ(f->method, HttpMethod::Patch);
  EXPECT_EQ(f->headers.size(), 2u);
  HttpFetchSnapshot plain{"n", HttpMethod::Get, "u", {}, "", 1, Direction::Up, true};
  EXPECT_EQ(*document_of(write_http_fetch_snapshot_toml, plain),
            "node_id = \"n\"\nmethod = \"Get\"\nurl = \"u\"\nheaders = []\nbody = \"\"\ninterval_ms = 1\n"
            "orientation = \"Up\"\nenabled = true\n");
  HttpFetchSnapshot huge = plain;
  huge.interval_ms = static_cast<uint64_t>(INT64_MAX) + 1;
  EXPECT_FALSE(document_of(write_http_fetch_snapshot_toml, huge).ok());

  auto w = read_value("v = { node_id = \"n\", path = \"/h\", orientation = \"Down\" }", read_webhook_snapshot_toml);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(*document_of(write_webhook_snapshot_toml, *w),
            "node_id = \"n\"\npath = \"/h\"\nmethods = []\norientation = \"Down\"\nenabled = true\n");
}

TEST(WireAndTrashRecords, ReadWriteAndIds) {
  expect_cases(
      {
          {"v = { from = \"a\" }", "missing field `to`"},
          {"v = { kind = \"x\" }", "missing field `from`"},
          {"v = [\"a\"]", "invalid length 1, expected struct WireSnapshot with 4 elements"},
          {"v = { from = \"a\", to = 1 }", "invalid type: integer `1`, expected a string"},
      },
      deserialize_wire_snapshot_value_toml);
  auto w = read_value("v = [\"a\", \"b\"]", deserialize_wire_snapshot_value_toml);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(*w, (WireSnapshot{"a", "b", std::nullopt, std::nullopt}));
  auto odd = read_value("v = { from = \"a\", to = \"b\", kind = \"comms\" }", deserialize_wire_snapshot_value_toml);
  EXPECT_EQ(odd->kind, "comms");
  EXPECT_EQ(*document_of(write_wire_snapshot_toml, *w), "from = \"a\"\nto = \"b\"\n");

  auto t = read_value("v = { deleted_at_epoch_ms = -3 }", deserialize_trashed_node_value_toml);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->deleted_at_epoch_ms, -3);
  EXPECT_EQ(*document_of(write_trashed_node_toml, *t), "deleted_at_epoch_ms = -3\nwires = []\n");
  expect_cases({{"v = { doc_text = \"d\" }", "missing field `deleted_at_epoch_ms`"},
                {"v = { deleted_at_epoch_ms = 1, wires = {} }", "invalid type: map, expected a sequence"}},
               deserialize_trashed_node_value_toml);

  TrashedNode both;
  both.agent = AgentNode{};
  both.agent->id = "ag";
  both.pipe = PipeNode{"pp", 0, 0, PipeDir::Right};
  EXPECT_EQ(trashed_node_id(both), "ag");
  both.agent.reset();
  EXPECT_EQ(trashed_node_id(both), "pp");
  EXPECT_EQ(trashed_node_id(TrashedNode{}), "");
}

TEST(FieldMatchers, IndicesAndIgnore) {
  EXPECT_EQ(visit_agent_node_field("portal_aggregate"), 18u);
  EXPECT_EQ(visit_agent_node_field("graph_query"), 18u);
  EXPECT_EQ(visit_agent_node_field("doc_text"), 24u);
  EXPECT_EQ(visit_agent_node_field("ID"), 25u);
  EXPECT_EQ(visit_pipe_node_field("dir"), 3u);
  EXPECT_EQ(visit_trashed_node_field("wires"), 8u);
  EXPECT_EQ(visit_wire_snapshot_field("value"), 3u);
  EXPECT_EQ(visit_loader_snapshot_field("schedule"), 5u);
  EXPECT_EQ(visit_http_fetch_snapshot_field("enabled"), 7u);
  EXPECT_EQ(visit_webhook_snapshot_field("x"), 6u);
}

}  // namespace
}  // namespace vumo::core
