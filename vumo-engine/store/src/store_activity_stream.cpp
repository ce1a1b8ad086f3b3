// Raw agent output streams: exactly-once appends for events with an offset,
// and the retention task that prunes old rows on `vumo-store`.

#include <fmt/format.h>

#include <limits>

#include "store_query.hpp"
#include "vumo/engine/store/store_activity.hpp"
#include "vumo/engine/store/store_rules.hpp"

namespace vumo::engine::store {

using detail::json;

namespace {

std::optional<std::string> stream_row_key(const std::string& agent_id, const std::string& session_id,
                                          std::optional<int64_t> offset) {
  if (!offset) return std::nullopt;
  return fmt::format("{}|{}|{}", agent_id, session_id, *offset);
}

// On `vumo-store`: true for a new row, false for a repeat of a keyed one.
base::Result<bool> append_stream_row(db::Database& db, const AgentStreamRecord& rec,
                                     const std::optional<std::string>& key) {
  if (key) {
    auto r = db.create_record("_agent_stream", *key, to_object(rec));
    if (r) return true;
    if (r.error().find("already exists") != std::string::npos) return false;
    return std::move(r).take_error();
  }
  auto r = detail::run_checked(db, "CREATE _agent_stream CONTENT $c", {{"c", to_object(rec)}});
  if (!r) return std::move(r).take_error();
  return true;
}

}  // namespace

base::Result<bool> stream_append_sync(const StoreHandle& store, const std::string& agent_id,
                                      const std::string& session_id, const std::string& turn_id, int64_t seq,
                                      std::optional<int64_t> offset, const std::string& event_json) {
  AgentStreamRecord rec{agent_id,   session_id,      turn_id, seq, store.shared().stream_counter.fetch_add(1),
                        event_json, wall_clock_ms(), offset};
  auto key = stream_row_key(agent_id, session_id, offset);
  return store.run<bool>([rec, key](db::Database& db) { return append_stream_row(db, rec, key); });
}

base::Result<std::vector<StreamAppendAnswer>> stream_append_batch(const StoreHandle& store, const std::string& agent_id,
                                                                  std::vector<StreamRow> rows) {
  if (rows.empty()) return std::vector<StreamAppendAnswer>{};
  std::vector<std::pair<AgentStreamRecord, std::optional<std::string>>> recs;
  recs.reserve(rows.size());
  const int64_t now = wall_clock_ms();
  for (auto& r : rows) {
    auto key = stream_row_key(agent_id, r.session_id, r.offset);
    recs.push_back(
        {AgentStreamRecord{agent_id, r.session_id, std::move(r.turn_id), r.seq,
                           store.shared().stream_counter.fetch_add(1), std::move(r.event_json), now, r.offset},
         std::move(key)});
  }
  return store.run<std::vector<StreamAppendAnswer>>(
      [recs = std::move(recs)](db::Database& db) -> base::Result<std::vector<StreamAppendAnswer>> {
        std::vector<StreamAppendAnswer> out;
        out.reserve(recs.size());
        for (const auto& [rec, key] : recs) {
          auto r = append_stream_row(db, rec, key);
          if (r) {
            out.push_back({*r, std::nullopt});
          } else {
            out.push_back({true, r.error()});
          }
        }
        return out;
      });
}

int64_t retention_window_ms(uint64_t days) {
  constexpr uint64_t kDay = 86'400'000;
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (days > kMax / kDay) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(days * kDay);
}

base::Result<uint64_t> prune_agent_stream_rows(db::Database& db, int64_t cutoff_ms, const PruneGroupFilter& filter) {
  auto groups = detail::read_rows<AgedPartition>(
      db,
      "SELECT agent_id, session_id, count() AS n FROM _agent_stream WHERE ts < $cutoff GROUP BY agent_id, session_id",
      {{"cutoff", cutoff_ms}});
  if (!groups) return std::move(groups).take_error();
  uint64_t total = 0;
  for (const auto& g : *groups) {
    if (filter && !filter(g.agent_id, g.session_id, cutoff_ms)) continue;
    auto r = detail::run_checked(db, "DELETE _agent_stream WHERE agent_id = $a AND session_id = $s AND ts < $cutoff",
                                 {{"a", g.agent_id}, {"s", g.session_id}, {"cutoff", cutoff_ms}});
    if (!r) return std::move(r).take_error();
    total += static_cast<uint64_t>(std::max<int64_t>(0, g.n));
  }
  return total;
}

namespace {

constexpr auto kFirstPassDelay = std::chrono::seconds(300);
constexpr auto kPassInterval = std::chrono::seconds(21'600);

// Lives in the runtime's timer list. It holds the connection and the log, not
// the store's shared state: if it held that, the store's last owner could be
// this task on `vumo-store`, which cannot join itself. The runtime pointer is
// safe because the task only ever runs on that runtime's worker.
struct RetentionTask {
  std::shared_ptr<db::Database> db;
  LogFn log;
  StoreRuntime* runtime = nullptr;
  int64_t window_ms = 0;
  uint64_t days = 0;
  PruneGroupFilter filter;

  void pass() const {
    int64_t now = wall_clock_ms();
    int64_t cutoff = now - window_ms;  // window is at most INT64_MAX and now >= 0: no overflow
    auto r = prune_agent_stream_rows(*db, cutoff, filter);
    if (!r) {
      log(LogLevel::kError, fmt::format("[engine] _agent_stream retention prune failed: {}", r.error()));
    } else if (*r > 0) {
      log(LogLevel::kInfo, fmt::format("[engine] _agent_stream retention: pruned {} rows older than {}d", *r, days));
    }
  }

  static void schedule(const std::shared_ptr<RetentionTask>& task, std::chrono::milliseconds delay) {
    task->runtime->post_after(delay, [task] {
      task->pass();
      schedule(task, kPassInterval);
    });
  }
};

}  // namespace

void prune_agent_stream(const StoreHandle& store, uint64_t retain_days, bool prune_now, PruneGroupFilter filter) {
  if (retain_days == 0) {
    store.log(LogLevel::kInfo, "[engine] _agent_stream retention DISABLED (JAXO_STREAM_RETAIN_DAYS=0)");
    return;
  }
  auto task =
      std::make_shared<RetentionTask>(RetentionTask{store.shared().db, store.shared().log, &store.runtime(),
                                                    retention_window_ms(retain_days), retain_days, std::move(filter)});
  store.runtime().post([task, prune_now] {
    if (prune_now) {
      task->log(LogLevel::kInfo, "[engine] JAXO_STREAM_PRUNE_NOW=1 — one-shot _agent_stream prune");
      task->pass();
    }
    RetentionTask::schedule(task, kFirstPassDelay);
  });
}

}  // namespace vumo::engine::store
