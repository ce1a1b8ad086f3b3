#pragma once
// The capability registry: per agent that talks to the engine through the
// agent endpoints (a cloud agent, any holder of a "cap_" token), its token,
// what it reported and the engine has not taken yet, a short conversation
// ring, its mailbox of unacknowledged messages, its event stream, its
// activity time and its token spend and budget.
//
//   CapRegistry caps;                                        // shared by the API thread and the world
//   auto token = caps.mint_cap_token("agent-7", principals.principal_epoch("agent-7"));
//   if (auto id = agent_for_token(caps, &principals, bearer)) ...   // the cap path of request auth
//   caps.post_to_agent_mailbox("agent-7", message);         // reaches the attached stream, if any
//   for (auto& u : caps.take_usage_reports("agent-7")) ...  // once a frame, moved out
//
// Promises:
//   - Tokens are kept only as their SHA-256 hex, indexed by it: a lookup is a
//     digest computation and one map probe, and digests are compared in
//     constant time; no token text is scanned or stored.
//   - A token keeps its agent's revocation epoch from registration;
//     agent_for_token refuses one behind the principal registry's current
//     epoch (epoch_revoked), so revoking an agent also kills its cap token.
//   - Copies share one table behind one mutex; each operation holds it for
//     its own work only and takes no other lock inside (agent_for_token asks
//     the two registries one after the other). Event sends never block.
//   - Operations on an unknown agent do nothing and return the neutral value
//     stated; only set_agent_budget, register_agent_token (and so
//     mint_cap_token) and append_stream_events create entries, and nothing
//     removes one. Nothing here is persisted.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/base/channel.hpp"
#include "vumo/base/clock.hpp"
#include "vumo/base/result.hpp"
#include "vumo/fields/fields.hpp"
#include "vumo/runtime/principals/principal.hpp"

namespace vumo::runtime::principals {

inline constexpr size_t kConversationRing = 50;
inline constexpr size_t kEventLogRing = 256;
inline constexpr size_t kMaxStreamEventsPerCall = 1024;

// ---- records --------------------------------------------------------------------------

struct AgentEmit {
  std::string channel;
  nlohmann::json payload;
};

struct UsageReport {
  std::string model;
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  int64_t cache_read_tokens = 0;
  int64_t cache_write_tokens = 0;
  double cost_usd = 0;  // US dollars
  int64_t duration_ms = 0;
};

struct StreamEvent {
  std::string turn_id;
  std::string session;
  int64_t seq = 0;
  std::optional<int64_t> offset;
  nlohmann::json event;  // redacted before it is stored
};

struct ConversationItem {
  std::string role;  // "prompt" or "answer"
  std::string text;
  friend bool operator==(const ConversationItem&, const ConversationItem&) = default;
};

struct ReportedStatus {
  std::string state;
  std::optional<std::string> detail;
  friend bool operator==(const ReportedStatus&, const ReportedStatus&) = default;
};

struct MailboxMessage {
  std::string message_id;
  std::string from;
  std::string kind;  // "prompt" for routed prompts
  std::optional<std::string> corr;
  nlohmann::json content;
  VUMO_FIELDS(v("message_id", message_id); v("from", from); v("kind", kind); v("corr", corr); v("content", content);)
};

// One event of an agent's stream: "mailbox.message" or "ping".
struct CapEvent {
  std::string event;
  uint64_t seq = 0;
  nlohmann::json data;
};

struct AgentSessionInfo {
  uint64_t last_activity_ms = 0;
  bool stream_attached = false;
  std::optional<std::string> session_id;
};

struct CapTokenHolder {
  std::string agent_id;
  uint64_t epoch = 0;  // the agent's revocation epoch when the token was registered
};

// Identifies one attached event stream, so that only its own end detaches it.
using EventStreamId = uint64_t;

// {"message_id", "from", "kind", "content"} and "corr" when the message has one.
nlohmann::json mailbox_message_json(const MailboxMessage& message);

// US dollars from the report's token counts and the model's price class.
double estimate_usage_cost_usd(const UsageReport& report);

// Milliseconds since the Unix epoch on `clock`; 0 before the epoch.
uint64_t runtime_now_ms(const base::Clock& clock = base::system_clock());

// ---- the registry -----------------------------------------------------------------------

class CapRegistry {
 public:
  // A new, empty registry stamping with `clock` (which must outlive it).
  explicit CapRegistry(const base::Clock& clock = base::system_clock());

  // "cap_" + 64 hex digits of fresh OS randomness, registered for the agent
  // with `epoch` (pass the principal registry's principal_epoch of the agent).
  std::string mint_cap_token(std::string_view agent_id, uint64_t epoch);
  // mint_cap_token that also gives the sha256_hex of the token it replaced
  // (none when the agent held none), taken under the same lock, so the caller
  // can end exactly that token's session.
  std::pair<std::string, std::optional<std::string>> replace_cap_token(std::string_view agent_id, uint64_t epoch);
  // Makes `token` the agent's only token (creating the entry): the session,
  // capabilities and attached stream go; queues, mailbox and log stay. A token
  // names one agent: another agent holding the same token loses it.
  void register_agent_token(std::string_view agent_id, std::string_view token, uint64_t epoch);
  // Who holds the token, with the epoch it was registered at. No epoch check:
  // request authentication goes through agent_for_token below.
  std::optional<CapTokenHolder> token_holder(std::string_view token) const;
  // A stopped agent's entry: no token, session, capabilities or attached
  // stream, and its untaken reports and pending status dropped; the mailbox,
  // the conversation ring and the spend stay. Nothing for an unknown agent.
  void reset_agent_entry(std::string_view agent_id);
  bool agent_has_token(std::string_view agent_id) const;

  // A new session id ("s_" + time, pid, counter in hex) and the agent id, or
  // "unknown agent_id" / "token not authorized for this agent".
  base::Result<std::pair<std::string, std::string>> open_agent_session(std::string_view token,
                                                                       std::string_view agent_id,
                                                                       std::vector<std::string> capabilities);
  bool agent_has_capability(std::string_view agent_id, std::string_view name) const;
  std::optional<AgentSessionInfo> agent_session_info(std::string_view agent_id) const;

  // Reports of the JSON-RPC endpoint; each stamps the agent.
  void record_agent_emit(std::string_view agent_id, AgentEmit emit);
  // A cost that is not above 0 is replaced by estimate_usage_cost_usd first.
  void record_agent_usage(std::string_view agent_id, UsageReport report);
  void record_agent_status(std::string_view agent_id, ReportedStatus status);
  void record_compact_result(std::string_view agent_id, std::string summary);
  // Stamps; removes the message; true when one was removed.
  bool record_mailbox_ack(std::string_view agent_id, std::string_view message_id);
  // "turn_id", "session" and the first 1024 "events" of `params`, each event
  // redacted; creates the entry; how many were stored.
  size_t append_stream_events(std::string_view agent_id, const nlohmann::json& params);

  // The engine's takes: each moves the list out, leaving it empty.
  std::vector<AgentEmit> take_emits(std::string_view agent_id);
  std::vector<UsageReport> take_usage_reports(std::string_view agent_id);
  std::vector<StreamEvent> take_stream_events(std::string_view agent_id);
  std::vector<std::string> take_acked_messages(std::string_view agent_id);
  std::vector<std::string> take_compact_results(std::string_view agent_id);
  std::vector<ConversationItem> take_conversation_items(std::string_view agent_id);
  // The last reported status, taken: a second call gives none until the next report.
  std::optional<ReportedStatus> current_status(std::string_view agent_id);

  // The agents whose entry was created, or given something the engine takes
  // (emits, usage, status, compaction results, mailbox consumes, conversation
  // items), since the last call; the marks are taken with them. A mark is set
  // under the same lock as what it marks, so anything queued after a take is
  // marked again: an engine that looks at the marked agents (and at every
  // agent when its board changed) misses no report and, on a quiet frame,
  // looks at none.
  std::vector<std::string> take_reported_agents();
  // The same for stream events: agents with events appended since the last call.
  std::vector<std::string> take_streamed_agents();

  void set_agent_budget(std::string_view agent_id, uint64_t tokens);
  // (spent, budget); (0, 0) for an unknown agent.
  std::pair<uint64_t, uint64_t> budget_status(std::string_view agent_id) const;
  // A budget is set (not 0) and spent has reached it.
  bool is_over_budget(std::string_view agent_id) const;

  // Keeps the message until acknowledged and sends it as a "mailbox.message"
  // event to the attached stream. False (message dropped) for an unknown agent.
  bool post_to_agent_mailbox(std::string_view agent_id, MailboxMessage message);
  // Whether any agent's mailbox still holds the message.
  bool mailbox_message_state(std::string_view message_id) const;

  // Attaches `sender` as the agent's stream, replacing any earlier one:
  // replays the logged events after `last_event_id` (when given), then sends
  // every message still in the mailbox that the replay did not carry, as a
  // new event. 0 and nothing attached for an unknown agent.
  EventStreamId subscribe_events(std::string_view agent_id, base::Sender<CapEvent> sender,
                                 std::optional<uint64_t> last_event_id);
  // Whether any agent has an event stream attached: a counter, not a scan.
  bool any_stream_attached() const;
  // Detaches the stream only while it is still the attached one.
  void detach_event_stream(std::string_view agent_id, EventStreamId stream);
  // A "ping" event {"ts": now}, logged but neither sent nor stamped; none for
  // an unknown agent.
  std::optional<CapEvent> send_ping_event(std::string_view agent_id);

 private:
  struct Shared;
  // register_agent_token's work; the digest of the token it replaced, empty when none.
  std::string install_token(std::string_view agent_id, std::string_view token, uint64_t epoch);
  std::shared_ptr<Shared> shared_;
};

// ---- the cap path of request authentication ----------------------------------------------

// The agent holding the capability token, unless the token was registered at
// an epoch behind the agent's current one in `principals` (then refused and
// recorded as epoch_revoked under "agent_for_token"). Without a principal
// registry no revocation can have happened, so the token's holder stands.
std::optional<std::string> agent_for_token(const CapRegistry& caps, const PrincipalRegistry* principals,
                                           std::string_view token);

// The agents' endpoints' caller: the agent of a capability token, else the
// principal of a live session of kind agent.
std::optional<std::string> resolve_cap_caller(const CapRegistry& caps, PrincipalRegistry* principals,
                                              std::string_view token, uint64_t now_ms);

}  // namespace vumo::runtime::principals
