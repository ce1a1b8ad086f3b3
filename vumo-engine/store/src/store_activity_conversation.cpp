// Agent conversations: turns, compaction summaries with their watermark, and
// the seed window (latest summary + the turns after it, within a token budget).

#include <algorithm>

#include "store_query.hpp"
#include "vumo/engine/store/store_activity.hpp"
#include "vumo/engine/store/store_rules.hpp"

namespace vumo::engine::store {

using detail::json;

namespace {

constexpr const char* kSummaryRole = "summary";

constexpr const char* kNewestTurn =
    "SELECT ts, ord FROM _conversation WHERE agent_id = $a AND role != 'summary' ORDER BY ts DESC, ord DESC LIMIT 1";
constexpr const char* kRecentTurns =
    "SELECT role, text, sender, ts, ord FROM _conversation WHERE agent_id = $a AND role != 'summary' "
    "ORDER BY ts DESC, ord DESC LIMIT $n";
constexpr const char* kLatestSummary =
    "SELECT text, compacted_through, compacted_through_ts, ts, ord FROM _conversation WHERE agent_id = $a AND "
    "role = 'summary' ORDER BY ts DESC, ord DESC LIMIT 1";
constexpr const char* kTurnsAfter =
    "SELECT role, text, sender, ts, ord FROM _conversation WHERE agent_id = $a AND role != 'summary' AND "
    "(ts > $wts OR (ts = $wts AND ord > $word)) ORDER BY ts DESC, ord DESC LIMIT $n";

int64_t limit_param(uint64_t limit) { return static_cast<int64_t>(std::min<uint64_t>(limit, INT64_MAX)); }

uint64_t token_estimate(const std::string& text) {
  uint64_t chars = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++chars;
  }
  return std::max<uint64_t>(1, chars / 4);
}

}  // namespace

base::Result<void> append_conversation_turn(const StoreHandle& store, const std::string& agent_id,
                                            const std::string& role, const std::string& text, const std::string& sender,
                                            const std::string& corr) {
  // A plain turn under the summary role would be read as a summary without a
  // watermark and break every later seed window of the agent.
  if (role == kSummaryRole) {
    return base::Err("conversation role 'summary' is reserved for compaction summaries");
  }
  ConversationRecord rec{
      agent_id, role, text, sender, corr, wall_clock_ms(), store.shared().conversation_counter.fetch_add(1)};
  return store.run<void>([rec](db::Database& db) -> base::Result<void> {
    auto r = detail::run_checked(db, "CREATE _conversation CONTENT $c", {{"c", to_object(rec)}});
    if (!r) return std::move(r).take_error();
    return base::Ok();
  });
}

base::Result<Watermark> store_compaction_summary(const StoreHandle& store, const std::string& agent_id,
                                                 const std::string& summary) {
  const int64_t ts = wall_clock_ms();
  const int64_t ord = store.shared().conversation_counter.fetch_add(1);
  return store.run<Watermark>([=](db::Database& db) -> base::Result<Watermark> {
    auto rows = detail::read_rows<WatermarkRow>(db, kNewestTurn, {{"a", agent_id}});
    if (!rows) return std::move(rows).take_error();
    Watermark mark;
    if (!rows->empty()) mark = Watermark{rows->front().ord, rows->front().ts};
    SummaryRecord rec{agent_id, kSummaryRole, summary, "engine", "", ts, ord, mark.ord, mark.ts};
    auto r = detail::run_checked(db, "CREATE _conversation CONTENT $c", {{"c", to_object(rec)}});
    if (!r) return std::move(r).take_error();
    return mark;
  });
}

namespace {

base::Result<std::vector<ConversationTurn>> recent_turns_in(db::Database& db, const std::string& agent_id,
                                                            uint64_t limit) {
  auto rows = detail::read_rows<ConvTurnRow>(db, kRecentTurns, {{"a", agent_id}, {"n", limit_param(limit)}});
  if (!rows) return std::move(rows).take_error();
  std::vector<ConversationTurn> out;
  for (auto it = rows->rbegin(); it != rows->rend(); ++it) out.push_back({it->role, it->text, it->sender});
  return out;
}

}  // namespace

base::Result<std::vector<ConversationTurn>> load_recent_turns(const StoreHandle& store, const std::string& agent_id,
                                                              uint64_t limit) {
  return store.run<std::vector<ConversationTurn>>(
      [agent_id, limit](db::Database& db) { return recent_turns_in(db, agent_id, limit); });
}

std::vector<base::Result<std::vector<ConversationTurn>>> load_recent_turns_for(
    const StoreHandle& store, const std::vector<std::string>& agent_ids, uint64_t limit) {
  return detail::read_per_agent_with_rows<std::vector<ConversationTurn>>(
      store, agent_ids, "_conversation", "conv_agent",
      [limit](db::Database& db, const std::string& id) { return recent_turns_in(db, id, limit); });
}

base::Result<std::vector<SeedTurn>> load_conversation_window(const StoreHandle& store, const std::string& agent_id,
                                                             uint64_t limit, uint64_t budget_tokens) {
  struct Window {
    std::optional<std::string> summary;
    std::vector<SeedTurn> turns;
  };
  auto w = store.run<Window>([agent_id, limit](db::Database& db) -> base::Result<Window> {
    auto summaries = detail::read_rows<SummaryRow>(db, kLatestSummary, {{"a", agent_id}});
    if (!summaries) return std::move(summaries).take_error();
    Window out;
    int64_t wts = 0, word = 0;
    if (!summaries->empty()) {
      out.summary = summaries->front().text;
      wts = summaries->front().compacted_through_ts;
      word = summaries->front().compacted_through;
    }
    auto rows = detail::read_rows<ConvTurnRow>(
        db, kTurnsAfter, {{"a", agent_id}, {"wts", wts}, {"word", word}, {"n", limit_param(limit)}});
    if (!rows) return std::move(rows).take_error();
    for (auto it = rows->rbegin(); it != rows->rend(); ++it) out.turns.emplace_back(it->role, it->text);
    return out;
  });
  if (!w) return std::move(w).take_error();
  return budget_conversation_window(w->summary, w->turns, budget_tokens);
}

std::vector<SeedTurn> budget_conversation_window(const std::optional<std::string>& summary,
                                                 const std::vector<SeedTurn>& turns, uint64_t budget_tokens) {
  uint64_t total = summary ? token_estimate(*summary) : 0;
  size_t first = turns.size();
  for (size_t i = turns.size(); i-- > 0;) {
    total += token_estimate(turns[i].second);
    if (first != turns.size() && total > budget_tokens) break;
    first = i;
  }
  std::vector<SeedTurn> out;
  if (summary) out.emplace_back(kSummaryRole, *summary);
  out.insert(out.end(), turns.begin() + static_cast<std::ptrdiff_t>(first), turns.end());
  return out;
}

}  // namespace vumo::engine::store
