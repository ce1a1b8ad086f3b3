// The mailbox mirror of routed prompts, and model usage rows.

#include <cmath>

#include "store_query.hpp"
#include "vumo/engine/store/store_activity.hpp"
#include "vumo/engine/store/store_rules.hpp"

namespace vumo::engine::store {

using detail::json;

base::Result<void> enqueue_mailbox_message(const StoreHandle& store, const std::string& agent_id,
                                           const std::string& msg_id, const std::string& sender,
                                           const std::string& content, const std::string& corr) {
  MailboxRecord rec{agent_id,        msg_id, sender, content, corr, store.shared().mailbox_counter.fetch_add(1),
                    wall_clock_ms(), 0,      0};
  return store.run<void>([rec](db::Database& db) -> base::Result<void> {
    auto n =
        detail::read_count(db, "SELECT count() AS n FROM _mailbox WHERE msg_id = $m GROUP ALL", {{"m", rec.msg_id}});
    if (!n) return std::move(n).take_error();
    if (*n > 0) return base::Ok();
    auto r = detail::run_checked(db, "CREATE _mailbox CONTENT $c", {{"c", to_object(rec)}});
    if (!r) return std::move(r).take_error();
    return base::Ok();
  });
}

base::Result<void> ack_mailbox_message(const StoreHandle& store, const std::string& msg_id) {
  return store.run<void>([msg_id](db::Database& db) -> base::Result<void> {
    auto r = db.query("UPDATE _mailbox SET acked = 1 WHERE msg_id = $m", {{"m", msg_id}});
    if (!r) return std::move(r).take_error();
    return base::Ok();
  });
}

base::Result<std::optional<bool>> mailbox_message_acked(const StoreHandle& store, const std::string& msg_id) {
  return store.run<std::optional<bool>>([msg_id](db::Database& db) -> base::Result<std::optional<bool>> {
    auto rows =
        detail::read_rows<MailboxAckRow>(db, "SELECT acked FROM _mailbox WHERE msg_id = $m LIMIT 1", {{"m", msg_id}});
    if (!rows) return std::move(rows).take_error();
    if (rows->empty()) return std::optional<bool>();
    return std::optional<bool>(rows->front().acked != 0);
  });
}

namespace {
struct MailboxAgentRow {
  std::string agent_id;
  static constexpr std::string_view kName = "MailboxAgentRow";
  VUMO_FIELDS(v("agent_id", agent_id);)
};
}  // namespace

base::Result<std::optional<std::string>> mailbox_message_agent(const StoreHandle& store, const std::string& msg_id) {
  return store.run<std::optional<std::string>>([msg_id](db::Database& db) -> base::Result<std::optional<std::string>> {
    auto rows = detail::read_rows<MailboxAgentRow>(db, "SELECT agent_id FROM _mailbox WHERE msg_id = $m LIMIT 1",
                                                   {{"m", msg_id}});
    if (!rows) return std::move(rows).take_error();
    if (rows->empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(rows->front().agent_id));
  });
}

base::Result<uint64_t> count_unacked_mailbox(const StoreHandle& store) {
  auto n = store.run<int64_t>([](db::Database& db) {
    return detail::read_count(db, "SELECT count() AS n FROM _mailbox WHERE acked = 0 GROUP ALL");
  });
  if (!n) return std::move(n).take_error();
  return static_cast<uint64_t>(*n);
}

// ---- usage ---------------------------------------------------------------------------------------

base::Result<void> append_usage_record(const StoreHandle& store, const std::string& agent_id, const UsageReport& report,
                                       int64_t now_ms) {
  UsageDbRecord rec{agent_id,
                    report.model,
                    report.input_tokens,
                    report.output_tokens,
                    report.cache_read,
                    report.cache_write,
                    report.cost_usd,
                    report.duration_ms,
                    now_ms};
  return store.run<void>([rec](db::Database& db) -> base::Result<void> {
    auto r = detail::run_checked(db, "CREATE _usage CONTENT $c", {{"c", to_object(rec)}});
    if (!r) return std::move(r).take_error();
    return base::Ok();
  });
}

namespace {

base::Result<UsageTotals> usage_totals_in(db::Database& db, const std::string& agent_id) {
  auto rows = detail::read_rows<UsageSumRow>(
      db,
      "SELECT <int> math::sum(input_tokens + output_tokens) AS tokens, <float> math::sum(cost_usd) AS cost_usd, "
      "<int> count() AS turns FROM _usage WHERE agent_id = $a GROUP ALL",
      {{"a", agent_id}});
  if (!rows) return std::move(rows).take_error();
  if (rows->empty()) return UsageTotals{};
  const auto& r = rows->front();
  const double cost = std::isfinite(r.cost_usd) && r.cost_usd >= 0 ? r.cost_usd : 0.0;
  return UsageTotals{static_cast<uint64_t>(std::max<int64_t>(0, r.tokens)), cost,
                     static_cast<uint64_t>(std::max<int64_t>(0, r.turns))};
}

}  // namespace

base::Result<UsageTotals> load_agent_usage_totals(const StoreHandle& store, const std::string& agent_id) {
  return store.run<UsageTotals>([agent_id](db::Database& db) { return usage_totals_in(db, agent_id); });
}

std::vector<base::Result<UsageTotals>> load_agent_usage_totals_for(const StoreHandle& store,
                                                                   const std::vector<std::string>& agent_ids) {
  return detail::read_per_agent_with_rows<UsageTotals>(
      store, agent_ids, "_usage", "usage_agent",
      [](db::Database& db, const std::string& id) { return usage_totals_in(db, id); });
}

}  // namespace vumo::engine::store
