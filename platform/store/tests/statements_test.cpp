// Every statement text and statement form the store's operations send, run
// in order against a fresh store with the system schema, with the rows or the
// error each one must give.

#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace vumo::db::testing {
namespace {

using nlohmann::json;

struct Case {
  Case(std::string t, json p = json::object(), std::optional<json> r = std::nullopt, std::string e = {})
      : text(std::move(t)), params(std::move(p)), rows(std::move(r)), error(std::move(e)) {}
  std::string text;
  json params;
  std::optional<json> rows;  // statement 0's value; nullopt = only "succeeds"
  std::string error;         // non-empty: the first failing statement's error contains it
};

class StatementsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    run(kSchema);
  }

  void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text + " with " + c.params.dump());
      auto r = db_->query(c.text, c.params);
      ASSERT_TRUE(r) << r.error();
      auto ok = check(*r);
      if (!c.error.empty()) {
        ASSERT_FALSE(ok) << "expected an error containing: " << c.error;
        EXPECT_NE(ok.error().find(c.error), std::string::npos) << ok.error();
        continue;
      }
      ASSERT_TRUE(ok) << ok.error();
      if (c.rows) {
        EXPECT_EQ(r->front().result, *c.rows);
      }
    }
  }
};

const json kDoc = {{"content", "hello"}, {"updated_at", 5}, {"updated_by", "ann"}, {"digest", "d1"}, {"corr", "c1"}};

TEST_F(StatementsTest, Documents) {
  json doc2 = kDoc;
  doc2["content"] = "second";
  doc2["cause_event_id"] = "ev-9";
  const std::string odd_key = "notes/it's \"quoted\": yes";
  run_cases({
      {"UPSERT type::record($t, $i) CONTENT $c", {{"t", "_doc"}, {"i", "notes/a"}, {"c", kDoc}}},
      {"UPSERT type::record($t, $i) CONTENT $c", {{"t", "_doc"}, {"i", odd_key}, {"c", doc2}}},
      {"UPSERT type::record($t, $i) CONTENT $c", {{"t", "_doc"}, {"i", "other"}, {"c", kDoc}}},
      {"SELECT record::id(id) AS key, content, updated_at, updated_by, digest FROM _doc "
       "WHERE string::starts_with(record::id(id), $p) ORDER BY key",
       {{"p", "notes/"}},
       json::array(
           {{{"key", "notes/a"}, {"content", "hello"}, {"updated_at", 5}, {"updated_by", "ann"}, {"digest", "d1"}},
            {{"key", odd_key}, {"content", "second"}, {"updated_at", 5}, {"updated_by", "ann"}, {"digest", "d1"}}})},
      {"SELECT record::id(id) AS key, content, updated_at, updated_by, digest FROM _doc ORDER BY key",
       {},
       std::nullopt},
      {"SELECT count() AS n FROM _doc WHERE string::starts_with(record::id(id), $p) GROUP ALL",
       {{"p", "notes/"}},
       json::array({{{"n", 2}}})},
      {"SELECT count() AS n FROM _doc WHERE string::starts_with(record::id(id), $p) GROUP ALL",
       {{"p", ""}},
       json::array({{{"n", 3}}})},
      {"SELECT count() AS n FROM _doc WHERE string::starts_with(record::id(id), $p) GROUP ALL",
       {{"p", "zzz/"}},
       json::array()},
      // A write without a cause event clears the earlier one: the record is replaced whole.
      {"UPSERT type::record($t, $i) CONTENT $c", {{"t", "_doc"}, {"i", odd_key}, {"c", kDoc}}},
      {"SELECT * FROM type::record($t, $i)",
       {{"t", "_doc"}, {"i", odd_key}},
       json::array({{{"id", "_doc:⟨" + odd_key + "⟩"},
                     {"content", "hello"},
                     {"updated_at", 5},
                     {"updated_by", "ann"},
                     {"digest", "d1"},
                     {"corr", "c1"}}})},
      {"SELECT * FROM type::record($t, $i)", {{"t", "_doc"}, {"i", "never"}}, json::array()},
      // SCHEMAFULL: a field of the wrong type, or a missing required field, is refused.
      {"UPSERT type::record($t, $i) CONTENT $c",
       {{"t", "_doc"},
        {"i", "bad"},
        {"c", {{"content", 1}, {"updated_at", 1}, {"updated_by", "a"}, {"digest", "d"}, {"corr", "c"}}}},
       std::nullopt,
       "for field `content`"},
      {"UPSERT type::record($t, $i) CONTENT $c",
       {{"t", "_doc"}, {"i", "bad"}, {"c", {{"content", "x"}, {"updated_by", "a"}, {"digest", "d"}, {"corr", "c"}}}},
       std::nullopt,
       "Found NONE for field `updated_at`"},
  });
}

TEST_F(StatementsTest, CollectionsViewsAndPortals) {
  run_cases({
      {"DEFINE TABLE IF NOT EXISTS notes SCHEMALESS CHANGEFEED 1h"},
      {"DEFINE TABLE IF NOT EXISTS notes SCHEMALESS CHANGEFEED 1h"},
      {"SELECT count() AS n FROM notes GROUP ALL", {}, json::array()},
      {"SELECT count() AS n FROM nowhere GROUP ALL", {}, std::nullopt, "does not exist"},
      {"CREATE notes CONTENT $c", {{"c", {{"city", "Oslo"}, {"n", 1}}}}},
      {"CREATE notes CONTENT $c", {{"c", {{"city", "Oslo"}, {"n", 2}}}}},
      {"CREATE notes CONTENT $c", {{"c", {{"city", "Rome"}, {"n", 3}}}}},
      {"DEFINE TABLE IF NOT EXISTS by_city AS SELECT city, count() AS n FROM notes GROUP BY city"},
      {"SELECT * FROM by_city", {}, json::array({{{"city", "Oslo"}, {"n", 2}}, {{"city", "Rome"}, {"n", 1}}})},
      {"SELECT count() AS n FROM by_city GROUP ALL", {}, json::array({{{"n", 2}}})},
      // A second definition under the same name keeps the first.
      {"DEFINE TABLE IF NOT EXISTS by_city AS   select * from notes"},
      {"SELECT count() AS n FROM by_city GROUP ALL", {}, json::array({{{"n", 2}}})},
      {"CREATE by_city CONTENT {}", {}, std::nullopt, "view"},
      {"REMOVE TABLE IF EXISTS by_city"},
      {"REMOVE TABLE IF EXISTS by_city"},
      {"DEFINE TABLE IF NOT EXISTS v2 AS SELECT * FROM missing_table", {}, std::nullopt, "does not exist"},
      // Portals: the stored text runs with the caller's values as $params.
      {"UPSERT type::record($t, $i) CONTENT $c",
       {{"t", "_portal"},
        {"i", "cities"},
        {"c", {{"sql", "SELECT n FROM notes WHERE city = $params.city ORDER BY n DESC"}}}}},
      {"SELECT * FROM type::record($t, $i)",
       {{"t", "_portal"}, {"i", "cities"}},
       json::array(
           {{{"id", "_portal:cities"}, {"sql", "SELECT n FROM notes WHERE city = $params.city ORDER BY n DESC"}}})},
      {"SELECT n FROM notes WHERE city = $params.city ORDER BY n DESC",
       {{"params", {{"city", "Oslo"}}}},
       json::array({{{"n", 2}}, {{"n", 1}}})},
  });
}

TEST_F(StatementsTest, WireEdgesAndRelations) {
  const json pair = {{"f", "node \"a\""}, {"t", "b"}};
  json set = pair;
  set.update({{"k", "DataAccess"}, {"v", "read"}, {"by", "ann"}, {"at", 10}});
  json set2 = pair;
  set2.update({{"k", "Comms"}, {"v", "write"}, {"by", "bob"}, {"at", 20}});
  json other = {{"f", "b"}, {"t", "node \"a\""}, {"k", "Comms"}, {"v", ""}, {"by", "cy"}, {"at", 15}};
  const std::string read_one =
      "SELECT kind, value FROM _wire WHERE in = type::record('_node', $f) AND out = type::record('_node', $t) LIMIT 1";
  const std::string remove = "DELETE _wire WHERE in = type::record('_node', $f) AND out = type::record('_node', $t)";
  const std::string relate =
      "RELATE (type::record('_node', $f)) -> _wire -> (type::record('_node', $t)) "
      "SET kind = $k, value = $v, created_by = $by, created_at = $at";
  const std::string listing =
      "SELECT record::id(in) AS from_id, record::id(out) AS to_id, kind, value, created_by, created_at FROM _wire "
      "ORDER BY created_at";
  run_cases({
      {read_one, pair, json::array()},
      {remove, pair},
      {relate, set},
      {relate, other},
      {read_one, pair, json::array({{{"kind", "DataAccess"}, {"value", "read"}}})},
      {remove, pair},
      {relate, set2},
      {listing,
       {},
       json::array({{{"from_id", "b"},
                     {"to_id", "node \"a\""},
                     {"kind", "Comms"},
                     {"value", ""},
                     {"created_by", "cy"},
                     {"created_at", 15}},
                    {{"from_id", "node \"a\""},
                     {"to_id", "b"},
                     {"kind", "Comms"},
                     {"value", "write"},
                     {"created_by", "bob"},
                     {"created_at", 20}}})},
      {"SELECT record::id(in) AS from_id, record::id(out) AS to_id, kind, value, created_by, created_at FROM _wire",
       {},
       std::nullopt},
      {"SELECT count() AS n FROM _wire GROUP ALL", {}, json::array({{{"n", 2}}})},
      {"SELECT record::id(in) AS from_id, record::id(out) AS to_id, created_by, corr, created_at FROM _relates "
       "ORDER BY created_at",
       {},
       json::array()},
      // The relation joins _doc records only.
      {"RELATE (type::record($e, $i)) -> _relates -> (type::record($e, $o)) CONTENT $c",
       {{"e", "_node"}, {"i", "x"}, {"o", "y"}, {"c", {{"created_by", "a"}, {"corr", "c"}, {"created_at", 1}}}},
       std::nullopt,
       "other tables"},
      {"RELATE (type::record($e, $i)) -> _relates -> (type::record($e, $o)) CONTENT $c",
       {{"e", "_doc"}, {"i", "x"}, {"o", "y"}, {"c", {{"created_by", "a"}, {"corr", "c"}, {"created_at", 1}}}}},
      {"SELECT record::id(in) AS from_id, record::id(out) AS to_id, created_by, corr, created_at FROM _relates "
       "ORDER BY created_at",
       {},
       json::array({{{"from_id", "x"}, {"to_id", "y"}, {"created_by", "a"}, {"corr", "c"}, {"created_at", 1}}})},
  });
}

TEST_F(StatementsTest, GraphRecords) {
  run_cases({
      {"SELECT * FROM people WHERE city = $v", {{"v", "Oslo"}}, std::nullopt, "does not exist"},
      {"DEFINE TABLE IF NOT EXISTS people SCHEMALESS CHANGEFEED 1h"},
      {"CREATE people CONTENT $c", {{"c", {{"name", "Cy"}, {"city", "Rome"}}}}},
      {"UPSERT type::record($t, $i) CONTENT $c",
       {{"t", "people"}, {"i", "a-1"}, {"c", {{"name", "Ann"}, {"city", "Oslo"}, {"x", 1}}}}},
      {"UPSERT type::record($t, $i) CONTENT $c",
       {{"t", "people"}, {"i", "a-1"}, {"c", {{"name", "Ann"}, {"city", "Oslo"}}}}},
      {"UPSERT type::record($t, $i) CONTENT $c",
       {{"t", "people"}, {"i", "b:2"}, {"c", {{"name", "Bob"}, {"city", "Oslo"}}}}},
      {"SELECT * FROM type::record($t, $i)",
       {{"t", "people"}, {"i", "a-1"}},
       json::array({{{"id", "people:⟨a-1⟩"}, {"name", "Ann"}, {"city", "Oslo"}}})},
      {"DELETE knows WHERE in = people:⟨a-1⟩ AND out = people:⟨b:2⟩"},
      {"RELATE people:⟨a-1⟩->knows->people:⟨b:2⟩ CONTENT $p", {{"p", {{"since", 2019}}}}},
      {"DELETE knows WHERE in = people:⟨a-1⟩ AND out = people:⟨b:2⟩"},
      {"RELATE people:⟨a-1⟩->knows->people:⟨b:2⟩ CONTENT $p", {{"p", {{"since", 2020}}}}},
      {"SELECT count() AS n FROM knows GROUP ALL", {}, json::array({{{"n", 1}}})},
      {"SELECT name, ->knows->people.* AS people FROM people WHERE city = $v ORDER BY name",
       {{"v", "Oslo"}},
       json::array(
           {{{"name", "Ann"}, {"people", json::array({{{"id", "people:⟨b:2⟩"}, {"name", "Bob"}, {"city", "Oslo"}}})}},
            {{"name", "Bob"}, {"people", json::array()}}})},
      {"SELECT name, ->knows.since AS since, <-knows<-people.name AS fans FROM people WHERE city = $v ORDER BY name",
       {{"v", "Oslo"}},
       json::array({{{"name", "Ann"}, {"since", json::array({2020})}, {"fans", json::array()}},
                    {{"name", "Bob"}, {"since", json::array()}, {"fans", json::array({"Ann"})}}})},
      {"SELECT *, ->knows->people.* AS people FROM people WHERE city = $v", {{"v", "Oslo"}}, std::nullopt},
      {"SELECT count() AS n FROM people GROUP ALL", {}, json::array({{{"n", 3}}})},
  });
}

TEST_F(StatementsTest, SecretsUsersSessions) {
  const json secret = {{"ciphertext", "c"}, {"nonce", "n"}, {"updated_at", 7}, {"updated_by", "ann"}, {"vault", "v1"}};
  const json user = {{"principal_id", "p1"}, {"email", "a@x"}, {"pw_hash", "h"}, {"created_ms", 1}};
  json user2 = user;
  user2["principal_id"] = "p2";
  json user3 = user;
  user3["email"] = "b@x";
  json user4 = {{"principal_id", "p4"}, {"email", "c@x"}, {"pw_hash", ""}, {"created_ms", 1}};
  const json session = {{"token_hash", "th"}, {"principal_kind", "user"}, {"principal_id", "p1"},
                        {"created_ms", 1},    {"expires_ms", 100},        {"epoch", 0}};
  run_cases({
      {"UPSERT type::record($t, $i) CONTENT $c", {{"t", "_secret"}, {"i", "v1/a"}, {"c", secret}}},
      {"UPSERT type::record($t, $i) CONTENT $c", {{"t", "_secret"}, {"i", "v10/b"}, {"c", secret}}},
      {"SELECT record::id(id) AS key, updated_at, updated_by FROM _secret WHERE string::starts_with(record::id(id), "
       "$p) ORDER BY key",
       {{"p", "v1/"}},
       json::array({{{"key", "v1/a"}, {"updated_at", 7}, {"updated_by", "ann"}}})},
      {"SELECT record::id(id) AS key, ciphertext, nonce FROM _secret WHERE string::starts_with(record::id(id), $p) "
       "ORDER BY key",
       {{"p", "v1/"}},
       json::array({{{"key", "v1/a"}, {"ciphertext", "c"}, {"nonce", "n"}}})},
      {"SELECT record::id(id) AS key, ciphertext, nonce, updated_at, updated_by FROM _secret WHERE "
       "string::starts_with(record::id(id), $p) ORDER BY key",
       {{"p", "v10/"}},
       json::array(
           {{{"key", "v10/b"}, {"ciphertext", "c"}, {"nonce", "n"}, {"updated_at", 7}, {"updated_by", "ann"}}})},
      {"DELETE type::record($t, $i)", {{"t", "_secret"}, {"i", "v1/a"}}},
      {"SELECT count() AS n FROM _user WHERE email = $e GROUP ALL", {{"e", "a@x"}}, json::array()},
      {"CREATE _user CONTENT $c", {{"c", user}}},
      {"SELECT count() AS n FROM _user WHERE email = $e GROUP ALL", {{"e", "a@x"}}, json::array({{{"n", 1}}})},
      {"CREATE _user CONTENT $c", {{"c", user2}}, std::nullopt, "user_email"},
      {"CREATE _user CONTENT $c", {{"c", user3}}, std::nullopt, "user_pid"},
      {"CREATE _user CONTENT $c", {{"c", user4}}},
      {"SELECT principal_id, email FROM _user WHERE email = $e LIMIT 1",
       {{"e", "a@x"}},
       json::array({{{"principal_id", "p1"}, {"email", "a@x"}}})},
      {"SELECT count() AS n FROM _user GROUP ALL", {}, json::array({{{"n", 2}}})},
      {"SELECT count() AS n FROM _user WHERE pw_hash != '' GROUP ALL", {}, json::array({{{"n", 1}}})},
      {"DELETE _session WHERE token_hash = $h", {{"h", "th"}}},
      {"CREATE _session CONTENT $c", {{"c", session}}},
      {"CREATE _session CONTENT $c", {{"c", session}}, std::nullopt, "sess_hash"},
      {"SELECT count() AS n FROM _session WHERE token_hash = $h GROUP ALL", {{"h", "th"}}, json::array({{{"n", 1}}})},
      {"SELECT token_hash, role FROM _session WHERE expires_ms > $now",
       {{"now", 50}},
       json::array({{{"token_hash", "th"}}})},
      {"SELECT token_hash FROM _session WHERE expires_ms > $now", {{"now", 100}}, json::array()},
      {"DELETE _session WHERE token_hash = $h", {{"h", "th"}}},
      {"SELECT count() AS n FROM _session WHERE token_hash = $h GROUP ALL", {{"h", "th"}}, json::array()},
      {"CREATE _session CONTENT $c", {{"c", session}}},
      {"DELETE _mint WHERE reference_hash = $h", {{"h", "r"}}},
      {"CREATE _mint CONTENT $c",
       {{"c",
         {{"reference_hash", "r"},
          {"principal_kind", "agent"},
          {"principal_id", "p"},
          {"created_ms", 1},
          {"expires_ms", 9},
          {"epoch", 2}}}}},
      {"SELECT reference_hash, epoch FROM _mint WHERE expires_ms > $c",
       {{"c", 5}},
       json::array({{{"reference_hash", "r"}, {"epoch", 2}}})},
      {"DELETE _principal_epoch WHERE principal_id = $p", {{"p", "p1"}}},
      {"CREATE _principal_epoch CONTENT $c", {{"c", {{"principal_id", "p1"}, {"epoch", 3}}}}},
      {"CREATE _principal_epoch CONTENT $c", {{"c", {{"principal_id", "p1"}, {"epoch", 4}}}}, std::nullopt, "pep_id"},
      {"SELECT principal_id, epoch FROM _principal_epoch", {}, json::array({{{"principal_id", "p1"}, {"epoch", 3}}})},
      {"DELETE _user; DELETE _session; DELETE _principal_epoch;"},
      {"SELECT count() AS n FROM _user GROUP ALL", {}, json::array()},
      // After the wipe the unique values are free again.
      {"CREATE _user CONTENT $c", {{"c", user}}},
  });
}

TEST_F(StatementsTest, MailboxStreamsConversationsUsagePresence) {
  auto mail = [](std::string msg, int ord) {
    return json{{"agent_id", "a1"}, {"msg_id", msg},    {"sender", "s"},     {"content", "hi"}, {"corr", "c"},
                {"ord", ord},       {"enqueued_ts", 5}, {"delivered_ts", 0}, {"acked", 0}};
  };
  auto event = [](std::string session, int seq, int ts, std::optional<int> offset) {
    json e = {{"agent_id", "a1"}, {"session_id", session},       {"turn_id", "t"}, {"seq", seq},
              {"ord", seq},       {"event", "{\"type\":\"x\"}"}, {"ts", ts}};
    if (offset) e["offset"] = *offset;
    return e;
  };
  auto turn = [](std::string role, int ts, int ord) {
    json t = {{"agent_id", "a1"}, {"role", role}, {"text", role + std::to_string(ord)}, {"sender", "s"}, {"corr", "c"},
              {"ts", ts},         {"ord", ord}};
    if (role == "summary") t.update({{"compacted_through", 2}, {"compacted_through_ts", 20}});
    return t;
  };
  auto usage = [](std::string agent, int in, int out, double cost) {
    return json{{"agent_id", agent},    {"model", "m"},     {"input_tokens", in},
                {"output_tokens", out}, {"cache_read", 0},  {"cache_write", 0},
                {"cost_usd", cost},     {"duration_ms", 1}, {"ts", 1}};
  };
  json cheap = usage("a1", 1, 1, 0);
  cheap["cost_usd"] = "cheap";
  const json presence = {{"label", "ann"}, {"x", 1.5}, {"y", 2}, {"cr", 1}, {"cg", 2}, {"cb", 3}, {"updated_ms", 9}};
  run_cases({
      {"SELECT count() AS n FROM _mailbox WHERE msg_id = $m GROUP ALL", {{"m", "m1"}}, json::array()},
      {"CREATE _mailbox CONTENT $c", {{"c", mail("m1", 1)}}},
      {"CREATE _mailbox CONTENT $c", {{"c", mail("m2", 2)}}},
      {"SELECT count() AS n FROM _mailbox WHERE msg_id = $m GROUP ALL", {{"m", "m1"}}, json::array({{{"n", 1}}})},
      {"SELECT acked FROM _mailbox WHERE msg_id = $m LIMIT 1", {{"m", "m1"}}, json::array({{{"acked", 0}}})},
      {"UPDATE _mailbox SET acked = 1 WHERE msg_id = $m", {{"m", "m1"}}},
      {"UPDATE _mailbox SET acked = 1 WHERE msg_id = $m", {{"m", "nobody"}}, json::array()},
      {"SELECT acked FROM _mailbox WHERE msg_id = $m LIMIT 1", {{"m", "m1"}}, json::array({{{"acked", 1}}})},
      {"SELECT acked FROM _mailbox WHERE msg_id = $m LIMIT 1", {{"m", "nobody"}}, json::array()},
      {"SELECT count() AS n FROM _mailbox WHERE acked = 0 GROUP ALL", {}, json::array({{{"n", 1}}})},

      {"CREATE type::record($t, $i) CONTENT $c",
       {{"t", "_agent_stream"}, {"i", "a1|s1|0"}, {"c", event("s1", 1, 10, 0)}}},
      {"CREATE type::record($t, $i) CONTENT $c",
       {{"t", "_agent_stream"}, {"i", "a1|s1|0"}, {"c", event("s1", 9, 10, 0)}},
       std::nullopt,
       "already exists"},
      {"CREATE type::record($t, $i) CONTENT $c",
       {{"t", "_agent_stream"}, {"i", "a1|s2|0"}, {"c", event("s2", 1, 10, 0)}}},
      {"CREATE _agent_stream CONTENT $c", {{"c", event("s1", 2, 20, std::nullopt)}}},
      {"CREATE _agent_stream CONTENT $c", {{"c", event("s1", 3, 99, std::nullopt)}}},
      {"SELECT seq, offset FROM type::record($t, $i)",
       {{"t", "_agent_stream"}, {"i", "a1|s1|0"}},
       json::array({{{"seq", 1}, {"offset", 0}}})},
      {"SELECT agent_id, session_id, count() AS n FROM _agent_stream WHERE ts < $cutoff GROUP BY agent_id, session_id",
       {{"cutoff", 50}},
       json::array({{{"agent_id", "a1"}, {"session_id", "s1"}, {"n", 2}},
                    {{"agent_id", "a1"}, {"session_id", "s2"}, {"n", 1}}})},
      {"DELETE _agent_stream WHERE agent_id = $a AND session_id = $s AND ts < $cutoff",
       {{"a", "a1"}, {"s", "s1"}, {"cutoff", 50}}},
      {"SELECT seq FROM _agent_stream ORDER BY seq", {}, json::array({{{"seq", 1}}, {{"seq", 3}}})},

      {"CREATE _conversation CONTENT $c", {{"c", turn("user", 10, 1)}}},
      {"CREATE _conversation CONTENT $c", {{"c", turn("assistant", 10, 2)}}},
      {"CREATE _conversation CONTENT $c", {{"c", turn("summary", 25, 3)}}},
      {"CREATE _conversation CONTENT $c", {{"c", turn("user", 30, 4)}}},
      {"CREATE _conversation CONTENT $c", {{"c", turn("assistant", 30, 5)}}},
      {"SELECT ts, ord FROM _conversation WHERE agent_id = $a AND role != 'summary' ORDER BY ts DESC, ord DESC LIMIT 1",
       {{"a", "a1"}},
       json::array({{{"ts", 30}, {"ord", 5}}})},
      {"SELECT role, text, sender, ts, ord FROM _conversation WHERE agent_id = $a AND role != 'summary' "
       "ORDER BY ts DESC, ord DESC LIMIT $n",
       {{"a", "a1"}, {"n", 2}},
       json::array({{{"role", "assistant"}, {"text", "assistant5"}, {"sender", "s"}, {"ts", 30}, {"ord", 5}},
                    {{"role", "user"}, {"text", "user4"}, {"sender", "s"}, {"ts", 30}, {"ord", 4}}})},
      {"SELECT text, compacted_through, compacted_through_ts, ts, ord FROM _conversation WHERE agent_id = $a AND "
       "role = 'summary' ORDER BY ts DESC, ord DESC LIMIT 1",
       {{"a", "a1"}},
       json::array(
           {{{"text", "summary3"}, {"compacted_through", 2}, {"compacted_through_ts", 20}, {"ts", 25}, {"ord", 3}}})},
      {"SELECT role, text, sender, ts, ord FROM _conversation WHERE agent_id = $a AND role != 'summary' AND "
       "(ts > $wts OR (ts = $wts AND ord > $word)) ORDER BY ts DESC, ord DESC LIMIT $n",
       {{"a", "a1"}, {"wts", 10}, {"word", 1}, {"n", 10}},
       json::array({{{"role", "assistant"}, {"text", "assistant5"}, {"sender", "s"}, {"ts", 30}, {"ord", 5}},
                    {{"role", "user"}, {"text", "user4"}, {"sender", "s"}, {"ts", 30}, {"ord", 4}},
                    {{"role", "assistant"}, {"text", "assistant2"}, {"sender", "s"}, {"ts", 10}, {"ord", 2}}})},

      {"CREATE _usage CONTENT $c", {{"c", usage("a1", 10, 5, 0.25)}}},
      {"CREATE _usage CONTENT $c", {{"c", usage("a1", 1, 2, 1)}}},
      {"CREATE _usage CONTENT $c", {{"c", usage("a2", 100, 100, 9)}}},
      {"CREATE _usage CONTENT $c", {{"c", cheap}}, std::nullopt, "for field `cost_usd`"},
      {"SELECT <int> math::sum(input_tokens + output_tokens) AS tokens, <float> math::sum(cost_usd) AS cost_usd, "
       "<int> count() AS turns FROM _usage WHERE agent_id = $a GROUP ALL",
       {{"a", "a1"}},
       json::array({{{"tokens", 18}, {"cost_usd", 1.25}, {"turns", 2}}})},
      {"SELECT <int> math::sum(input_tokens + output_tokens) AS tokens, <float> math::sum(cost_usd) AS cost_usd, "
       "<int> count() AS turns FROM _usage WHERE agent_id = $a GROUP ALL",
       {{"a", "nobody"}},
       json::array()},

      {"SELECT * FROM _user_presence", {}, json::array()},
      {"DELETE _user_presence WHERE label = $l", {{"l", "ann"}}},
      {"CREATE _user_presence CONTENT $c", {{"c", presence}}},
      {"CREATE _user_presence CONTENT $c", {{"c", presence}}, std::nullopt, "presence_label"},
      {"DELETE _user_presence WHERE label = $l", {{"l", "ann"}}},
      {"CREATE _user_presence CONTENT $c", {{"c", presence}}},
      // y was given as 2 and is stored as a float.
      {"SELECT label, x, y, cr, cg, cb, updated_ms FROM _user_presence",
       {},
       json::array({{{"label", "ann"}, {"x", 1.5}, {"y", 2.0}, {"cr", 1}, {"cg", 2}, {"cb", 3}, {"updated_ms", 9}}})},
  });
}

TEST_F(StatementsTest, LegacyMigrationForms) {
  run_cases({
      {"SELECT *, record::id(id) AS __idpart FROM doc", {}, std::nullopt, "does not exist"},
      {"CREATE type::record($t, $i) CONTENT $c", {{"t", "doc"}, {"i", "k1"}, {"c", kDoc}}},
      {"CREATE type::record($t, $i) CONTENT $c", {{"t", "node"}, {"i", "a"}, {"c", json::object()}}},
      {"RELATE (type::record($e, $i)) -> wire -> (type::record($e, $o)) CONTENT $c",
       {{"e", "node"},
        {"i", "a"},
        {"o", "b"},
        {"c", {{"kind", "Comms"}, {"value", "v"}, {"created_by", "x"}, {"created_at", 3}}}}},
      {"SELECT *, record::id(id) AS __idpart FROM doc",
       {},
       json::array({{{"id", "doc:k1"},
                     {"__idpart", "k1"},
                     {"content", "hello"},
                     {"updated_at", 5},
                     {"updated_by", "ann"},
                     {"digest", "d1"},
                     {"corr", "c1"}}})},
      {"SELECT count() AS n FROM _doc GROUP ALL", {}, json::array()},
      {"CREATE type::record($t, $i) CONTENT $c", {{"t", "_doc"}, {"i", "k1"}, {"c", kDoc}}},
      {"SELECT *, record::id(id) AS __idpart, record::id(in) AS __in, record::id(out) AS __out FROM wire",
       {},
       std::nullopt},
      {"RELATE (type::record($e, $i)) -> _wire -> (type::record($e, $o)) CONTENT $c",
       {{"e", "_node"},
        {"i", "a"},
        {"o", "b"},
        {"c", {{"kind", "Comms"}, {"value", "v"}, {"created_by", "x"}, {"created_at", 3}}}}},
      {"REMOVE TABLE IF EXISTS doc"},
      {"REMOVE TABLE IF EXISTS wire"},
      {"SELECT * FROM doc", {}, std::nullopt, "does not exist"},
      {"SELECT record::id(in) AS from_id, record::id(out) AS to_id, kind, value FROM _wire",
       {},
       json::array({{{"from_id", "a"}, {"to_id", "b"}, {"kind", "Comms"}, {"value", "v"}}})},
  });
}

TEST_F(StatementsTest, LegacyRelationRowCarriesItsEnds) {
  run("RELATE (type::record($e, $i)) -> wire -> (type::record($e, $o)) CONTENT $c",
      {{"e", "node"}, {"i", "a"}, {"o", "b"}, {"c", {{"kind", "Comms"}}}});
  auto r = rows("SELECT *, record::id(id) AS __idpart, record::id(in) AS __in, record::id(out) AS __out FROM wire");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["__in"], "a");
  EXPECT_EQ(r[0]["__out"], "b");
  EXPECT_EQ(r[0]["in"], "node:a");
  EXPECT_EQ(r[0]["kind"], "Comms");
  EXPECT_TRUE(r[0]["__idpart"].is_string());
}

}  // namespace
}  // namespace vumo::db::testing
