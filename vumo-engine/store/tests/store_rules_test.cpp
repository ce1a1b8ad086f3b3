// The store's naming rules, record keys, the retention setting and the row
// record conversions.

#include <gtest/gtest.h>

#include <cstdlib>

#include "scoped_env.hpp"
#include "vumo/engine/store/store_rows.hpp"
#include "vumo/engine/store/store_rules.hpp"

namespace vumo::engine::store {
namespace {

using nlohmann::json;

TEST(StoreRules, TableIdentifiers) {
  const struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"", false},
      {"_", true},
      {"a", true},
      {"ab_12", true},
      {"1abc", false},
      {"a-b", false},
      {"a b", false},
      {"a.b", false},
      {"caf\xc3\xa9", false},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"_doc", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_table_identifier(c.name), c.ok) << c.name;
  EXPECT_FALSE(is_valid_collection("_doc"));
  EXPECT_TRUE(is_valid_collection("notes"));
}

TEST(StoreRules, RecordKeys) {
  const struct {
    std::string key;
    std::optional<size_t> colon;
  } cases[] = {
      {"people:a-1", 6},
      {"people:a:b:c", 6},
      {"_doc:x", 4},
      {"people:", std::nullopt},
      {":abc", std::nullopt},
      {"1people:a", std::nullopt},
      {"people:a/b", std::nullopt},
      {"people", std::nullopt},
      {"people:" + std::string(128, 'x'), 6},
      {"people:" + std::string(129, 'x'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_record_key(c.key), c.colon) << c.key;
  EXPECT_TRUE(is_valid_record_id(std::string(128, 'a')));
  EXPECT_TRUE(is_valid_record_id("a:b"));
  EXPECT_FALSE(is_valid_record_id(""));
  EXPECT_FALSE(is_valid_record_id("a b"));
}

// A value the rule cannot read falls back to the default and says so.
TEST(StoreRules, RetainDays) {
  const struct {
    std::optional<std::string> text;
    uint64_t days;
    bool warned;
  } cases[] = {
      {std::nullopt, 14, false},
      {"", 14, true},
      {"7", 7, false},
      {"  30 ", 30, false},
      {"+5", 5, false},
      {"0", 0, false},
      {"-1", 14, true},
      {"-3", 14, true},
      {"7d", 14, true},
      {"+", 14, true},
      {"99999999999999999999999", 14, true},
      {"18446744073709551615", UINT64_MAX, false},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<LogLevel, std::string>> lines;
    const LogFn log = [&](LogLevel level, std::string_view line) { lines.emplace_back(level, line); };
    EXPECT_EQ(parse_retain_days(c.text ? std::optional<std::string_view>(*c.text) : std::nullopt, log), c.days)
        << c.text.value_or("<unset>");
    std::vector<std::pair<LogLevel, std::string>> expected;
    if (c.warned) {
      expected.emplace_back(LogLevel::kWarning, "[engine] JAXO_STREAM_RETAIN_DAYS '" + *c.text +
                                                    "' is not a whole number of days; using 14");
    }
    EXPECT_EQ(lines, expected) << c.text.value_or("<unset>");
  }
}

TEST(StoreRules, PruneNowIsExactlyOne) {
  const struct {
    const char* value;
    bool on;
  } cases[] = {{"1", true}, {" 1 ", true}, {"true", false}, {"0", false}, {"11", false}};
  vumo::testing::ScopedEnv env;
  for (const auto& c : cases) {
    env.set("JAXO_STREAM_PRUNE_NOW", c.value);
    EXPECT_EQ(stream_prune_now(), c.on) << c.value;
  }
  env.unset("JAXO_STREAM_PRUNE_NOW");
  EXPECT_FALSE(stream_prune_now());
}

TEST(StoreRules, AggregateRule) {
  EXPECT_TRUE(is_valid_aggregate("   select * from notes"));
  EXPECT_TRUE(is_valid_aggregate("SELECT city FROM notes WHERE x = 'a;b'"));
  EXPECT_FALSE(is_valid_aggregate("SELECT * FROM notes; REMOVE TABLE _user"));
  EXPECT_FALSE(is_valid_aggregate("DELETE notes"));
  EXPECT_FALSE(is_valid_aggregate(""));
}

TEST(StoreRows, ConversionRules) {
  // Missing optional reads absent; null in an optional is refused.
  auto doc = from_object<DocRecord>(
      json{{"content", "c"}, {"updated_at", 1}, {"updated_by", "a"}, {"digest", "d"}, {"corr", "k"}, {"id", "_doc:x"}});
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_FALSE(doc->cause_event_id.has_value());
  auto null_cause = from_object<DocRecord>(json{{"content", "c"},
                                                {"updated_at", 1},
                                                {"updated_by", "a"},
                                                {"digest", "d"},
                                                {"corr", "k"},
                                                {"cause_event_id", nullptr}});
  ASSERT_FALSE(null_cause);
  EXPECT_TRUE(null_cause.error().starts_with("Failed to deserialize field 'cause_event_id' on type 'DocRecord': "));

  const struct {
    json row;
    std::string prefix;
  } failures[] = {
      {json{{"content", "c"}, {"updated_at", 1}, {"updated_by", "a"}},
       "Failed to deserialize field 'key' on type 'DocListRow': "},
      {json{{"key", "k"}, {"content", "c"}, {"updated_at", 1}, {"updated_by", "a"}},
       "Failed to deserialize field 'digest' on type 'DocListRow': "},
  };
  for (const auto& f : failures) {
    auto r = from_object<DocListRow>(f.row);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(f.prefix)) << r.error();
  }
  // Strict numbers: a float is no integer and an integer no float.
  EXPECT_FALSE(from_object<RelationCountRow>(json{{"n", 1.0}}));
  auto usage = from_object<UsageDbRecord>(json{{"agent_id", "a"},
                                               {"model", "m"},
                                               {"input_tokens", 1},
                                               {"output_tokens", 1},
                                               {"cache_read", 0},
                                               {"cache_write", 0},
                                               {"cost_usd", "cheap"},
                                               {"duration_ms", 1},
                                               {"ts", 1}});
  ASSERT_FALSE(usage);
  EXPECT_TRUE(usage.error().starts_with("Failed to deserialize field 'cost_usd' on type 'UsageDbRecord': "));
  EXPECT_FALSE(from_object<PresenceDbRecord>(
      json{{"label", "a"}, {"x", 3}, {"y", 1.0}, {"cr", 0}, {"cg", 0}, {"cb", 0}, {"updated_ms", 0}}));
  EXPECT_FALSE(from_object<DocRecord>(json::array()));

  // A list fails whole at its first bad row.
  auto list = rows_from<RelationCountRow>(json::array({{{"n", 1}}, {{"n", 2}}, {{"n", "x"}}}));
  ASSERT_FALSE(list);
  EXPECT_NE(list.error().find("'n'"), std::string::npos);
}

TEST(StoreRows, WritingLeavesAbsentOptionalsUnset) {
  AgentStreamRecord ev{"a", "s", "t", 1, 2, "{}", 3, std::nullopt};
  const json o = to_object(ev);
  EXPECT_FALSE(o.contains("offset"));
  EXPECT_EQ(o.size(), 7u);
  ConversationRecord turn{"a", "answer", "x", "s", "c", 1, 2};
  EXPECT_EQ(to_object(turn).size(), 7u);
  auto back = from_object<AgentStreamRecord>(o);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->offset.has_value());
  // Members are found by name, not position.
  auto mint = from_object<MintRecord>(json{{"token_hash", "x"},
                                           {"principal_kind", "user"},
                                           {"principal_id", "p"},
                                           {"created_ms", 1},
                                           {"expires_ms", 2},
                                           {"epoch", 3},
                                           {"reference_hash", "r"},
                                           {"role", "owner"}});
  ASSERT_TRUE(mint) << mint.error();
  EXPECT_EQ(mint->role, runtime::principals::Role::kOwner);
  EXPECT_FALSE(mint->swarm.has_value());
}

}  // namespace
}  // namespace vumo::engine::store
