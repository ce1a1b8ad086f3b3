#include "vumo/runtime/principals/cap.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "vumo/base/random.hpp"
#include "vumo/core/record.hpp"
#include "vumo/runtime/principals/redact.hpp"

namespace vumo::runtime::principals {
namespace {

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

// Compact JSON text that never throws on a string that is not UTF-8.
std::string compact_text(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An answer's conversation text: the payload's "text" when that is a string,
// else the compact JSON of the whole payload.
std::string answer_text(const nlohmann::json& payload) {
  if (payload.is_object()) {
    auto it = payload.find("text");
    if (it != payload.end() && it->is_string()) return it->get<std::string>();
  }
  return compact_text(payload);
}

// A prompt's conversation text: the content itself when it is a string.
std::string content_text(const nlohmann::json& content) {
  return content.is_string() ? content.get<std::string>() : compact_text(content);
}

std::optional<int64_t> int64_member(const nlohmann::json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end()) return std::nullopt;
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<int64_t>();
  if (it->is_number_unsigned() && it->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    return static_cast<int64_t>(it->get<uint64_t>());
  }
  return std::nullopt;
}

std::string string_member(const nlohmann::json& obj, const char* name) {
  if (!obj.is_object()) return {};
  auto it = obj.find(name);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

uint64_t nanos_since_epoch() {
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ns < 0 ? 0xdeadbeefULL : static_cast<uint64_t>(ns);
}

std::atomic<uint64_t> g_session_counter{0};

std::string new_agent_session_id() {
  return fmt::format("s_{:016x}{:08x}{:08x}", nanos_since_epoch(), static_cast<uint32_t>(::getpid()),
                     g_session_counter.fetch_add(1));
}

struct AgentCapEntry {
  std::string token_hash;  // sha256_hex of the current token; empty = none
  uint64_t token_epoch = 0;
  std::optional<std::string> session_id;
  std::vector<std::string> capabilities;
  std::vector<AgentEmit> emits;
  std::vector<UsageReport> usage_reports;
  std::vector<StreamEvent> stream_events;
  std::vector<std::string> compact_results;
  std::vector<std::string> acked_prompts;
  std::optional<ReportedStatus> status;
  std::deque<ConversationItem> conversation;
  std::map<std::string, MailboxMessage, std::less<>> mailbox;
  std::optional<base::Sender<CapEvent>> subscriber;
  EventStreamId stream_id = 0;
  bool stream_attached = false;
  std::deque<CapEvent> event_log;
  uint64_t event_seq = 0;
  uint64_t last_activity_ms = 0;
  uint64_t spent_tokens = 0;
  uint64_t budget_tokens = 0;

  void push_conversation_item(std::string role, std::string text) {
    if (conversation.size() >= kConversationRing) conversation.pop_front();
    conversation.push_back({std::move(role), std::move(text)});
  }
  // Numbers the next event and keeps it in the bounded log.
  const CapEvent& produce(std::string name, nlohmann::json data) {
    ++event_seq;
    if (event_log.size() >= kEventLogRing) event_log.pop_front();
    event_log.push_back({std::move(name), event_seq, std::move(data)});
    return event_log.back();
  }
  void send(const CapEvent& event) const {
    if (subscriber) subscriber->send(event);  // a gone receiver simply loses it
  }
  void detach() {
    subscriber.reset();
    stream_id = 0;
    stream_attached = false;
  }
};

// Moves one queue of the agent out under the registry's lock; empty for an unknown agent.
template <class SharedState, class T>
std::vector<T> take_from(SharedState& shared, std::string_view agent_id, std::vector<T> AgentCapEntry::*queue) {
  std::lock_guard lk(shared.mu);
  AgentCapEntry* e = shared.find(agent_id);
  std::vector<T> out;
  if (e) out.swap(e->*queue);
  return out;
}

StreamEvent to_stream_event(const nlohmann::json& e, const std::string& turn_id, const std::string& session) {
  StreamEvent out{turn_id, session, 0, std::nullopt, nullptr};
  if (!e.is_object()) return out;
  out.seq = int64_member(e, "seq").value_or(0);
  out.offset = int64_member(e, "offset");
  if (auto it = e.find("event"); it != e.end()) out.event = *it;
  RedactionStats stats;
  redact_json_value(out.event, stats);
  return out;
}

}  // namespace

// ---- records --------------------------------------------------------------------------

nlohmann::json mailbox_message_json(const MailboxMessage& message) {
  return nlohmann::json(core::record_to_json(message));
}

double estimate_usage_cost_usd(const UsageReport& report) {
  std::string model = report.model;
  std::transform(model.begin(), model.end(), model.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  auto has = [&](const char* word) { return model.find(word) != std::string::npos; };
  double in_price = 3, out_price = 15;
  if (has("fable") || has("mythos")) {
    in_price = 10, out_price = 50;
  } else if (has("opus")) {
    in_price = 5, out_price = 25;
  } else if (has("haiku")) {
    in_price = 1, out_price = 5;
  }
  auto count = [](int64_t n) { return static_cast<double>(std::max<int64_t>(n, 0)); };
  return (in_price * count(report.input_tokens) + out_price * count(report.output_tokens) +
          count(report.cache_read_tokens) * in_price * 0.1 + count(report.cache_write_tokens) * in_price * 1.25) /
         1'000'000.0;
}

uint64_t runtime_now_ms(const base::Clock& clock) {
  int64_t ms = clock.now_ms();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// ---- the registry -----------------------------------------------------------------------

struct CapRegistry::Shared {
  explicit Shared(const base::Clock& c) : clock(c) {}
  const base::Clock& clock;
  mutable std::mutex mu;
  std::unordered_map<std::string, AgentCapEntry> agents;
  // sha256_hex(token) -> agent id: a token is found by its digest, never by scanning.
  std::unordered_map<std::string, std::string> by_token;
  EventStreamId next_stream = 0;
  std::set<std::string, std::less<>> reported;
  std::set<std::string, std::less<>> streamed;
  size_t attached_streams = 0;

  void detach(AgentCapEntry& e) {
    if (e.stream_attached) --attached_streams;
    e.detach();
  }

  // Callers hold mu.
  AgentCapEntry* find(std::string_view id) {
    auto it = agents.find(std::string(id));
    return it == agents.end() ? nullptr : &it->second;
  }
  const AgentCapEntry* find(std::string_view id) const {
    auto it = agents.find(std::string(id));
    return it == agents.end() ? nullptr : &it->second;
  }
  AgentCapEntry& entry(std::string_view id) {
    auto [it, fresh] = agents.try_emplace(std::string(id));
    if (fresh) mark(reported, id);
    return it->second;
  }
  static void mark(std::set<std::string, std::less<>>& marks, std::string_view id) {
    if (marks.find(id) == marks.end()) marks.emplace(id);
  }
  void mark_reported(std::string_view id) { mark(reported, id); }
  void stamp(AgentCapEntry& e) const { e.last_activity_ms = runtime_now_ms(clock); }
};

CapRegistry::CapRegistry(const base::Clock& clock) : shared_(std::make_shared<Shared>(clock)) {}

std::string CapRegistry::mint_cap_token(std::string_view agent_id, uint64_t epoch) {
  std::string token = "cap_" + base::to_hex(base::random_bytes(32));
  register_agent_token(agent_id, token, epoch);
  return token;
}

std::pair<std::string, std::optional<std::string>> CapRegistry::replace_cap_token(std::string_view agent_id,
                                                                                  uint64_t epoch) {
  std::string token = "cap_" + base::to_hex(base::random_bytes(32));
  std::string previous = install_token(agent_id, token, epoch);
  if (previous.empty()) return {std::move(token), std::nullopt};
  return {std::move(token), std::move(previous)};
}

void CapRegistry::register_agent_token(std::string_view agent_id, std::string_view token, uint64_t epoch) {
  install_token(agent_id, token, epoch);
}

std::string CapRegistry::install_token(std::string_view agent_id, std::string_view token, uint64_t epoch) {
  const std::string hash = token.empty() ? std::string() : sha256_hex(token);
  std::lock_guard lk(shared_->mu);
  AgentCapEntry& e = shared_->entry(agent_id);
  std::string previous = e.token_hash;
  if (!e.token_hash.empty()) {
    auto old = shared_->by_token.find(e.token_hash);
    if (old != shared_->by_token.end() && old->second == agent_id) shared_->by_token.erase(old);
  }
  if (!hash.empty()) {
    auto [slot, fresh] = shared_->by_token.try_emplace(hash, agent_id);
    if (!fresh && slot->second != agent_id) {
      if (AgentCapEntry* previous = shared_->find(slot->second)) previous->token_hash.clear();
      slot->second = std::string(agent_id);
    }
  }
  e.token_hash = hash;
  e.token_epoch = epoch;
  e.session_id.reset();
  e.capabilities.clear();
  shared_->detach(e);
  shared_->stamp(e);
  return previous;
}

void CapRegistry::reset_agent_entry(std::string_view agent_id) {
  std::lock_guard lk(shared_->mu);
  AgentCapEntry* e = shared_->find(agent_id);
  if (!e) return;
  if (!e->token_hash.empty()) {
    auto old = shared_->by_token.find(e->token_hash);
    if (old != shared_->by_token.end() && old->second == agent_id) shared_->by_token.erase(old);
  }
  e->token_hash.clear();
  e->session_id.reset();
  e->capabilities.clear();
  shared_->detach(*e);
  e->emits.clear();
  e->usage_reports.clear();
  e->stream_events.clear();
  e->compact_results.clear();
  e->acked_prompts.clear();
  e->status.reset();
  shared_->stamp(*e);
}

std::optional<CapTokenHolder> CapRegistry::token_holder(std::string_view token) const {
  if (token.empty()) return std::nullopt;
  const std::string hash = sha256_hex(token);
  std::lock_guard lk(shared_->mu);
  auto it = shared_->by_token.find(hash);
  if (it == shared_->by_token.end()) return std::nullopt;
  const AgentCapEntry* e = shared_->find(it->second);
  if (!e || !constant_time_equal(e->token_hash, hash)) return std::nullopt;
  return CapTokenHolder{it->second, e->token_epoch};
}

bool CapRegistry::agent_has_token(std::string_view agent_id) const {
  std::lock_guard lk(shared_->mu);
  const AgentCapEntry* e = shared_->find(agent_id);
  return e && !e->token_hash.empty();
}

base::Result<std::pair<std::string, std::string>> CapRegistry::open_agent_session(
    std::string_view token, std::string_view agent_id, std::vector<std::string> capabilities) {
  const std::string hash = sha256_hex(token);
  std::string session_id = new_agent_session_id();
  std::lock_guard lk(shared_->mu);
  AgentCapEntry* e = shared_->find(agent_id);
  if (!e) return base::Err("unknown agent_id");
  if (e->token_hash.empty() || !constant_time_equal(e->token_hash, hash)) {
    return base::Err("token not authorized for this agent");
  }
  e->session_id = session_id;
  e->capabilities = std::move(capabilities);
  shared_->stamp(*e);
  return std::make_pair(std::move(session_id), std::string(agent_id));
}

bool CapRegistry::agent_has_capability(std::string_view agent_id, std::string_view name) const {
  std::lock_guard lk(shared_->mu);
  const AgentCapEntry* e = shared_->find(agent_id);
  return e && std::find(e->capabilities.begin(), e->capabilities.end(), name) != e->capabilities.end();
}

std::optional<AgentSessionInfo> CapRegistry::agent_session_info(std::string_view agent_id) const {
  std::lock_guard lk(shared_->mu);
  const AgentCapEntry* e = shared_->find(agent_id);
  if (!e) return std::nullopt;
  return AgentSessionInfo{e->last_activity_ms, e->stream_attached, e->session_id};
}

void CapRegistry::record_agent_emit(std::string_view agent_id, AgentEmit emit) {
  std::string text = answer_text(emit.payload);
  std::lock_guard lk(shared_->mu);
  AgentCapEntry* e = shared_->find(agent_id);
  if (!e) return;
  e->push_conversation_item("answer", std::move(text));
  e->emits.push_back(std::move(emit));
  shared_->mark_reported(agent_id);
  shared_->stamp(*e);
}

void CapRegistry::record_agent_usage(std::string_view agent_id, UsageReport report) {
  if (!(report.cost_usd > 0)) report.cost_usd = estimate_usage_cost_usd(report);
  // Each count is at most 2^63-1, so their sum fits before the saturating add.
  const uint64_t tokens = static_cast<uint64_t>(std::max<int64_t>(report.input_tokens, 0)) +
                          static_cast<uint64_t>(std::max<int64_t>(report.output_tokens, 0));
  std::lock_guard lk(shared_->mu);
  AgentCapEntry* e = shared_->find(agent_id);
  if (!e) return;
  e->spent_tokens = e->spent_tokens > kU64Max - tokens ? kU64Max : e->spent_tokens + tokens;
  e->usage_reports.push_back(std::move(report));
  shared_->mark_reported(agent_id);
  shared_->stamp(*e);
}

void CapRegistry::record_agent_status(std::string_view agent_id, ReportedStatus status) {
  std::lock_guard lk(shared_->mu);
  AgentCapEntry* e = shared_->find(agent_id);
  if (!e) return;
  e->status = std::move(status);
  shared_->mark_reported(agent_id);
  shared_->stamp(*e);
}

void CapRegistry::record_compact_result(std::string_view agent_id, std::string summary) {
  std::lock_guard lk(shared_->mu);
  AgentCapEntry* e = shared_->find(agent_id);
  if (!e) return;
  e->compact_results.push_back(std::move(summary));
  shared_->mark_reported(agent_id);
  shared_->stamp(*e);
}

bool CapRegistry::record_mailbox_ack(std::string_view agent_id, std::string_view message_id) {
  std::lock_guard lk(shared_->mu);
  AgentCapEntry* e = shared_->find(agent_id);
  if (!e) return false;
  shared_->stamp(*e);
  auto it = e->mailbox.find(message_id);
  if (it == e->mailbox.end()) return false;
  if (it->second.kind == "prompt") {
    e->acked_prompts.push_back(it->first);
    shared_->mark_reported(agent_id);
  }
  e->mailbox.erase(it);
  return true;
}

size_t CapRegistry::append_stream_events(std::string_view agent_id, const nlohmann::json& params) {
  const std::string turn_id = string_member(params, "turn_id");
  const std::string session = string_member(params, "session");
  std::vector<StreamEvent> converted;
  if (params.is_object()) {
    auto events = params.find("events");
    if (events != params.end() && events->is_array()) {
      const size_t n = std::min(events->size(), kMaxStreamEventsPerCall);
      converted.reserve(n);
      for (size_t i = 0; i < n; ++i) converted.push_back(to_stream_event((*events)[i], turn_id, session));
    }
  }
  // Converted and redacted before the lock: the walk is the costly part.
  std::lock_guard lk(shared_->mu);
  AgentCapEntry& e = shared_->entry(agent_id);
  for (auto& ev : converted) e.stream_events.push_back(std::move(ev));
  if (!converted.empty()) Shared::mark(shared_->streamed, agent_id);
  shared_->stamp(e);
  return converted.size();
}

std::vector<AgentEmit> CapRegistry::take_emits(std::string_view agent_id) {
  return take_from(*shared_, agent_id, &AgentCapEntry::emits);
}
std::vector<UsageReport> CapRegistry::take_usage_reports(std::string_view agent_id) {
  return take_from(*shared_, agent_id, &AgentCapEntry::usage_reports);
}
std::vector<StreamEvent> CapRegistry::take_stream_events(std::string_view agent_id) {
  return take_from(*shared_, agent_id, &AgentCapEntry::stream_events);
}
std::vector<std::string> CapRegistry::take_acked_messages(std::string_view agent_id) {
  return take_from(*shared_, agent_id, &AgentCapEntry::acked_prompts);
}
std::vector<std::string> CapRegistry::take_compact_results(std::string_view agent_id) {
  return take_from(*shared_, agent_id, &AgentCapEntry::compact_results);
}

std::vector<ConversationItem> CapRegistry::take_conversation_items(std::string_view agent_id) {
  std::lock_guard lk(shared_->mu);
  AgentCapEntry* e = shared_->find(agent_id);
  if (!e) return {};
  std::vector<ConversationItem> out(std::make_move_iterator(e->conversation.begin()),
                                    std::make_move_iterator(e->conversation.end()));
  e->conversation.clear();
  return out;
}

std::optional<ReportedStatus> CapRegistry::current_status(std::string_view agent_id) {
  std::lock_guard lk(shared_->mu);
  AgentCapEntry* e = shared_->find(agent_id);
  if (!e) return std::nullopt;
  return std::exchange(e->status, std::nullopt);
}

namespace {

std::vector<std::string> take_marks(std::mutex& mu, std::set<std::string, std::less<>>& marks) {
  std::lock_guard lk(mu);
  std::vector<std::string> out;
  out.reserve(marks.size());
  while (!marks.empty()) out.push_back(std::move(marks.extract(marks.begin()).value()));
  return out;
}

}  // namespace

bool CapRegistry::any_stream_attached() const {
  std::lock_guard lk(shared_->mu);
  return shared_->attached_streams != 0;
}

std::vector<std::string> CapRegistry::take_reported_agents() { return take_marks(shared_->mu, shared_->reported); }
std::vector<std::string> CapRegistry::take_streamed_agents() { return take_marks(shared_->mu, shared_->streamed); }

void CapRegistry::set_agent_budget(std::string_view agent_id, uint64_t tokens) {
  std::lock_guard lk(shared_->mu);
  shared_->entry(agent_id).budget_tokens = tokens;
}

std::pair<uint64_t, uint64_t> CapRegistry::budget_status(std::string_view agent_id) const {
  std::lock_guard lk(shared_->mu);
  const AgentCapEntry* e = shared_->find(agent_id);
  return e ? std::make_pair(e->spent_tokens, e->budget_tokens) : std::make_pair(uint64_t{0}, uint64_t{0});
}

bool CapRegistry::is_over_budget(std::string_view agent_id) const {
  std::lock_guard lk(shared_->mu);
  const AgentCapEntry* e = shared_->find(agent_id);
  return e && e->budget_tokens != 0 && e->spent_tokens >= e->budget_tokens;
}

bool CapRegistry::post_to_agent_mailbox(std::string_view agent_id, MailboxMessage message) {
  nlohmann::json data = mailbox_message_json(message);
  std::optional<std::string> prompt_text;
  if (message.kind == "prompt") prompt_text = content_text(message.content);
  std::lock_guard lk(shared_->mu);
  AgentCapEntry* e = shared_->find(agent_id);
  if (!e) return false;
  std::string id = message.message_id;
  e->mailbox.insert_or_assign(std::move(id), std::move(message));
  if (prompt_text) {
    e->push_conversation_item("prompt", std::move(*prompt_text));
    shared_->mark_reported(agent_id);
  }
  e->send(e->produce("mailbox.message", std::move(data)));
  shared_->stamp(*e);
  return true;
}

bool CapRegistry::mailbox_message_state(std::string_view message_id) const {
  std::lock_guard lk(shared_->mu);
  for (const auto& [id, e] : shared_->agents) {
    if (e.mailbox.find(message_id) != e.mailbox.end()) return true;
  }
  return false;
}

EventStreamId CapRegistry::subscribe_events(std::string_view agent_id, base::Sender<CapEvent> sender,
                                            std::optional<uint64_t> last_event_id) {
  std::lock_guard lk(shared_->mu);
  AgentCapEntry* e = shared_->find(agent_id);
  if (!e) return 0;
  e->subscriber = std::move(sender);
  e->stream_id = ++shared_->next_stream;
  if (!e->stream_attached) ++shared_->attached_streams;
  e->stream_attached = true;
  shared_->stamp(*e);
  if (last_event_id) {
    for (const CapEvent& ev : e->event_log) {
      if (ev.seq > *last_event_id) e->send(ev);
    }
  }
  for (const auto& [id, message] : e->mailbox) {
    if (last_event_id) {
      // Named again: clang 14 cannot capture a structured binding in a lambda.
      const std::string& message_id = id;
      const bool replayed = std::any_of(e->event_log.begin(), e->event_log.end(), [&](const CapEvent& ev) {
        if (ev.seq <= *last_event_id || ev.event != "mailbox.message") return false;
        auto mid = ev.data.find("message_id");
        return mid != ev.data.end() && mid->is_string() && mid->get_ref<const std::string&>() == message_id;
      });
      if (replayed) continue;
    }
    e->send(e->produce("mailbox.message", mailbox_message_json(message)));
  }
  return e->stream_id;
}

void CapRegistry::detach_event_stream(std::string_view agent_id, EventStreamId stream) {
  std::lock_guard lk(shared_->mu);
  AgentCapEntry* e = shared_->find(agent_id);
  if (!e || stream == 0 || e->stream_id != stream || !e->subscriber) return;
  shared_->detach(*e);
  shared_->stamp(*e);
}

std::optional<CapEvent> CapRegistry::send_ping_event(std::string_view agent_id) {
  const uint64_t now = runtime_now_ms(shared_->clock);
  std::lock_guard lk(shared_->mu);
  AgentCapEntry* e = shared_->find(agent_id);
  if (!e) return std::nullopt;
  return e->produce("ping", {{"ts", now}});
}

// ---- the cap path of request authentication ----------------------------------------------

std::optional<std::string> agent_for_token(const CapRegistry& caps, const PrincipalRegistry* principals,
                                           std::string_view token) {
  auto holder = caps.token_holder(token);
  if (!holder) return std::nullopt;
  // The cap registry's lock is released here; the principal registry's is taken on its own.
  if (principals && holder->epoch < principals->principal_epoch(holder->agent_id)) {
    principals->log_auth_reject(AuthRejectReason::kEpochRevoked, "agent_for_token", holder->agent_id);
    return std::nullopt;
  }
  return std::move(holder->agent_id);
}

std::optional<std::string> resolve_cap_caller(const CapRegistry& caps, PrincipalRegistry* principals,
                                              std::string_view token, uint64_t now_ms) {
  if (auto agent = agent_for_token(caps, principals, token)) return agent;
  if (!principals) return std::nullopt;
  auto who = principals->validate(token, now_ms);
  if (!who || who->kind != PrincipalKind::kAgent) return std::nullopt;
  return std::move(who->id);
}

}  // namespace vumo::runtime::principals
