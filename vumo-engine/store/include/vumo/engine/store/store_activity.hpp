#pragma once
// Agent activity in the store: the mailbox mirror of routed prompts, raw agent
// output streams with their retention, conversations with compaction
// summaries, and model usage. All blocking calls (store_handle.hpp). Rows
// appended in one run are ordered by per-run counters (`ord`) beside `ts`.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/engine/store/store_handle.hpp"

namespace vumo::engine::store {

// ---- mailbox -------------------------------------------------------------------------------------

// Writes one row unless a row with the message id exists already.
base::Result<void> enqueue_mailbox_message(const StoreHandle& store, const std::string& agent_id,
                                           const std::string& msg_id, const std::string& sender,
                                           const std::string& content, const std::string& corr);
base::Result<void> ack_mailbox_message(const StoreHandle& store, const std::string& msg_id);
// Nothing when no row has the id; else whether it is acknowledged.
base::Result<std::optional<bool>> mailbox_message_acked(const StoreHandle& store, const std::string& msg_id);
base::Result<uint64_t> count_unacked_mailbox(const StoreHandle& store);
// The agent of the message's row; nothing when no row has the id.
base::Result<std::optional<std::string>> mailbox_message_agent(const StoreHandle& store, const std::string& msg_id);

// ---- agent output streams ----------------------------------------------------------------------------

// True when a new row was written; an event with an offset is stored once per
// (agent, session, offset), a repeat answers false.
base::Result<bool> stream_append_sync(const StoreHandle& store, const std::string& agent_id,
                                      const std::string& session_id, const std::string& turn_id, int64_t seq,
                                      std::optional<int64_t> offset, const std::string& event_json);

// One event of an agent's stream for stream_append_batch.
struct StreamRow {
  std::string session_id;
  std::string turn_id;
  int64_t seq = 0;
  std::optional<int64_t> offset;
  std::string event_json;
};
// Per row: whether it was new (false for a repeat of a stored offset), or the
// error of its own write (the other rows are still written).
struct StreamAppendAnswer {
  bool is_new = true;
  std::optional<std::string> error;
};
// The rows of one agent, in order, in one call on `vumo-store`: the same rows
// and the same repeat answers as stream_append_sync row by row. The outer
// error is the store's (closed); then nothing was written.
base::Result<std::vector<StreamAppendAnswer>> stream_append_batch(const StoreHandle& store, const std::string& agent_id,
                                                                  std::vector<StreamRow> rows);

// Whether a group (agent id, session id, cutoff ms) may be pruned.
using PruneGroupFilter = std::function<bool(const std::string&, const std::string&, int64_t)>;

// Starts the retention task on `vumo-store` (nothing with 0 days); returns at
// once. The task runs until the store closes and never keeps it open; the
// filter runs on `vumo-store` and must not own the store either.
void prune_agent_stream(const StoreHandle& store, uint64_t retain_days, bool prune_now, PruneGroupFilter filter);
// One pass: deletes rows older than now - window; the number of rows pruned.
base::Result<uint64_t> prune_agent_stream_rows(db::Database& db, int64_t cutoff_ms, const PruneGroupFilter& filter);
// days x 86 400 000, saturating.
int64_t retention_window_ms(uint64_t days);

// ---- conversations ----------------------------------------------------------------------------------

// role "summary" is reserved for compaction summaries and refused here.
base::Result<void> append_conversation_turn(const StoreHandle& store, const std::string& agent_id,
                                            const std::string& role, const std::string& text, const std::string& sender,
                                            const std::string& corr);
struct Watermark {
  int64_t ord = 0;
  int64_t ts = 0;
};
base::Result<Watermark> store_compaction_summary(const StoreHandle& store, const std::string& agent_id,
                                                 const std::string& summary);
struct ConversationTurn {
  std::string role;
  std::string text;
  std::string sender;
};
base::Result<std::vector<ConversationTurn>> load_recent_turns(const StoreHandle& store, const std::string& agent_id,
                                                              uint64_t limit);
// load_recent_turns for many agents in one trip to the store thread: one
// result per id, in the ids' order (each the error of the whole call when
// the store could not run it).
std::vector<base::Result<std::vector<ConversationTurn>>> load_recent_turns_for(
    const StoreHandle& store, const std::vector<std::string>& agent_ids, uint64_t limit);
using SeedTurn = std::pair<std::string, std::string>;  // (role, text)
base::Result<std::vector<SeedTurn>> load_conversation_window(const StoreHandle& store, const std::string& agent_id,
                                                             uint64_t limit, uint64_t budget_tokens);
// The summary first (role "summary"), then the newest turns that fit the token
// budget (estimate max(1, chars / 4)), oldest first; the newest turn always fits.
std::vector<SeedTurn> budget_conversation_window(const std::optional<std::string>& summary,
                                                 const std::vector<SeedTurn>& turns, uint64_t budget_tokens);

// ---- usage -------------------------------------------------------------------------------------------

struct UsageReport {
  std::string model;
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  int64_t cache_read = 0;
  int64_t cache_write = 0;
  double cost_usd = 0;
  int64_t duration_ms = 0;
};
struct UsageTotals {
  uint64_t tokens = 0;
  double cost_usd = 0;
  uint64_t turns = 0;
};
base::Result<void> append_usage_record(const StoreHandle& store, const std::string& agent_id, const UsageReport& report,
                                       int64_t now_ms);
base::Result<UsageTotals> load_agent_usage_totals(const StoreHandle& store, const std::string& agent_id);
// load_agent_usage_totals for many agents in one trip, as load_recent_turns_for.
std::vector<base::Result<UsageTotals>> load_agent_usage_totals_for(const StoreHandle& store,
                                                                   const std::vector<std::string>& agent_ids);

}  // namespace vumo::engine::store
