// Inbound webhooks: each waiting request is matched against the webhook
// nodes of its path, checked against their secret and methods, sent along
// the wires of every node that accepts it, and answered with one outcome.

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "vumo/base/encoding.hpp"
#include "vumo/base/json_text.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/core/sealed_text.hpp"
#include "vumo/runtime/wires/data_notices.hpp"
#include "vumo/runtime/wires/frame_replies.hpp"
#include "vumo/runtime/wires/webhook_dispatch.hpp"
#include "vumo/runtime/wires/wire_systems.hpp"

namespace vumo::runtime::wires {

using nlohmann::json;

std::optional<protocol::HttpMethod> parse_http_method(std::string_view method) {
  std::string upper(method);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  static constexpr std::pair<std::string_view, protocol::HttpMethod> kMethods[] = {
      {"GET", protocol::HttpMethod::Get},       {"POST", protocol::HttpMethod::Post},
      {"PUT", protocol::HttpMethod::Put},       {"PATCH", protocol::HttpMethod::Patch},
      {"DELETE", protocol::HttpMethod::Delete}, {"HEAD", protocol::HttpMethod::Head}};
  for (const auto& [name, m] : kMethods)
    if (upper == name) return m;
  return std::nullopt;
}

bool webhook_secret_matches(const std::optional<std::string>& expected, const std::optional<std::string>& given) {
  if (!expected) return true;
  // A secret still sealed is one the vault key did not open: its sealed text
  // stands in the snapshot for anyone who reads the file, so it admits no one.
  if (!given || core::is_sealed_text(*expected)) return false;
  // Equal-length digests compared without an early exit: the time taken
  // tells a caller nothing about how much of its guess was right.
  const auto a = base::sha256(*expected), b = base::sha256(*given);
  unsigned diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned>(a[i] ^ b[i]);
  return diff == 0;
}

namespace {

// A string as nlohmann's dump() with the replace handler writes it: by hand
// when it is valid UTF-8 (always, but for a path or a query value that was
// not), else through the writer, which replaces what does not decode.
void append_text(std::string& out, std::string_view s) {
  if (!base::append_json_string(out, s))
    out += json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
}

void append_member(std::string& out, std::string_view key, std::string_view value) {
  if (out.back() != '{') out += ',';
  append_text(out, key);
  out += ':';
  append_text(out, value);
}

void append_object(std::string& out, std::string_view key, const std::map<std::string, std::string>& members) {
  out += ',';
  append_text(out, key);
  out += ":{";
  for (const auto& [k, v] : members) append_member(out, k, v);
  out += '}';
}

}  // namespace

std::string webhook_payload(const InboundWebhookRequest& r) {
  // The text json{...}.dump() gives, written by hand: one is made for every
  // request, and the value tree cost more than the text. Members in byte
  // order of their names at every level, as nlohmann's object keeps them
  // (the maps are in that order too).
  std::string out;
  out.reserve(r.body.size() + 64 * (r.headers.size() + r.query.size()) + 128);
  out += '{';
  append_member(out, "body", r.body);
  append_object(out, "headers", r.headers);
  append_member(out, "method", r.method);
  append_member(out, "path", r.path);
  append_object(out, "query", r.query);
  out += ",\"received_at\":";
  out += std::to_string(r.received_at);
  out += '}';
  return out;
}

namespace {

// The details' members before "source": both events of a request share them.
base::JsonObjectText event_details_before_source(std::string_view corr, const InboundWebhookRequest& r) {
  base::JsonObjectText d;
  d.text("corr", corr).text("method", r.method).text("path", r.path).number("size", r.body.size());
  return d;
}

std::optional<std::string> event_details_with(base::JsonObjectText d, const char* source) {
  if (source) d.text("source", source);
  return std::move(d).take();
}

}  // namespace

std::optional<std::string> webhook_event_details(std::string_view corr, const InboundWebhookRequest& r,
                                                 const char* source) {
  return event_details_with(event_details_before_source(corr, r), source);
}

bool WebhookRefusals::should_report(const std::string& path, MonoInstant now, uint64_t& suppressed) {
  constexpr auto kQuiet = std::chrono::seconds(1);
  constexpr size_t kMaxPaths = 1024;
  auto it = by_path.find(path);
  if (it == by_path.end()) {
    if (by_path.size() >= kMaxPaths)
      std::erase_if(by_path, [&](const auto& kv) { return now - kv.second.last_report >= kQuiet; });
    if (by_path.size() >= kMaxPaths) {
      // A flood of distinct paths shares one report instead of growing the map.
      if (others.last_report != MonoInstant{} && now - others.last_report < kQuiet) {
        ++others.suppressed;
        return false;
      }
      suppressed = std::exchange(others.suppressed, 0);
      others.last_report = now;
      return true;
    }
    by_path.emplace(path, Tally{now, 0});
    suppressed = 0;
    return true;
  }
  if (now - it->second.last_report < kQuiet) {
    ++it->second.suppressed;
    return false;
  }
  suppressed = std::exchange(it->second.suppressed, 0);
  it->second.last_report = now;
  return true;
}

namespace {

struct Candidate {
  ecs::Entity e;
  std::string label;
  std::optional<std::string> node_id;
  std::optional<std::string> secret;
  std::vector<protocol::HttpMethod> methods;
  bool enabled = false;
};

std::vector<Candidate> candidates_for(ecs::World& w, const std::string& path) {
  std::vector<Candidate> out;
  for (auto [e, trigger] : w.view<const Trigger>()) {
    const auto* hook = std::get_if<trigger_kind::Webhook>(&trigger.kind);
    if (!hook || hook->path != path) continue;
    const auto* id = w.get<protocol::NodeId>(e);
    out.push_back({e, node_label(w, e), id ? std::optional<std::string>(id->value) : std::nullopt, hook->secret,
                   hook->methods, trigger.enabled});
  }
  return out;
}

std::string_view outcome_word(const WebhookReply& r) {
  switch (r.code) {
    case WebhookReply::kAccepted:
      return "accepted";
    case WebhookReply::kUnauthorized:
      return "unauthorized";
    case WebhookReply::kNoLoader:
      return "no matching webhook loader";
    case WebhookReply::kMethodNotAllowed:
      return "method not allowed";
    case WebhookReply::kBufferFull:
      return "downstream buffer full";
    case WebhookReply::kNotSaved:
      return "not saved";
    case WebhookReply::kHeldFull:
      return "held prompts full";
  }
  return "refused";
}

// Refusals are the callers' doing and anyone may call: the chain never sees
// them, and the log at most once a second per path.
void note_refusal(ecs::World& w, EngineEventQueue& queue, const InboundWebhookRequest& r, const WebhookReply& outcome) {
  auto& refusals = w.init_resource<WebhookRefusals>();
  uint64_t suppressed = 0;
  if (!refusals.should_report(r.path, std::chrono::steady_clock::now(), suppressed)) return;
  const std::string path = base::debug_quoted(base::utf8_cut_bytes(r.path, 128));
  std::string more = suppressed > 0 ? fmt::format(" (+{} more since the last report)", suppressed) : std::string();
  queue.push(fmt::format("WARN    webhook {} {} from {}: {}{}", path,
                         base::debug_quoted(base::utf8_cut_bytes(r.method, 16)), r.remote_addr.value_or("?"),
                         outcome_word(outcome), more));
}

struct Marks {
  bool fired = false, secret = false, method = false, buffer = false;
  std::optional<std::string> held_full;  // the first agent's reason
  WebhookReply outcome() const {
    if (fired) return WebhookReply::kAccepted;
    if (secret) return WebhookReply::kUnauthorized;
    if (method) return WebhookReply::kMethodNotAllowed;
    if (held_full) return WebhookReply{WebhookReply::kHeldFull, *held_full};
    if (buffer) return WebhookReply::kBufferFull;
    return WebhookReply::kNoLoader;
  }
};

// A wired agent's refusal at its held-prompt bound, in the chain as the
// router records a refused prompt.
RuntimeEvent held_full_event(const std::string& corr, const std::optional<std::string>& node_id, size_t content_len,
                             const HeldRefusal& refused) {
  RuntimeEvent e{"prompt.rejected", node_id, std::nullopt, corr,
                 json{{"content_len", content_len},
                      {"from", "webhook"},
                      {"reason", refused.reason},
                      {"to", refused.agent_id},
                      {"verdict", "rejected"}}};
  return e;
}

WebhookReply dispatch_one(ecs::World& w, const InboundWebhookRequest& r, const std::vector<Candidate>& candidates,
                          EngineEventQueue& queue, TriggerFired& fired) {
  if (candidates.empty()) return WebhookReply::kNoLoader;
  const auto* sink = w.get_resource<EventSink>();
  const auto* held = w.get_resource<HeldLoad>();
  const auto method = parse_http_method(r.method);
  const std::string corr = new_write_id();
  std::string made;
  const std::string& payload = r.payload.empty() ? (made = webhook_payload(r)) : r.payload;
  const int64_t ts = wall_now_ms();
  const base::JsonObjectText details = event_details_before_source(corr, r);
  // Runs twice for every accepted request: written as text, the value tree
  // only for a text that is not UTF-8 (whose line then fails as it did).
  auto event = [&](std::string kind, std::optional<std::string> addr, const char* source) {
    RuntimeEvent e{std::move(kind), std::nullopt, std::move(addr), corr};
    auto text = event_details_with(details, source);
    if (text) {
      e.payload_text = std::move(*text);
      return e;
    }
    e.payload["corr"] = corr;
    e.payload["method"] = r.method;
    e.payload["path"] = r.path;
    e.payload["size"] = r.body.size();
    if (source) e.payload["source"] = source;
    return e;
  };
  bool received_recorded = false;
  Marks marks;
  for (const auto& c : candidates) {
    if (!c.enabled) continue;
    if (!webhook_secret_matches(c.secret, r.secret)) {
      marks.secret = true;
      continue;
    }
    if (!received_recorded && sink) {
      RuntimeEvent e = event("ingress.webhook.received", r.remote_addr, nullptr);
      e.node_id = c.node_id;
      emit_runtime_event(*sink, std::move(e));
    }
    received_recorded = true;
    if (!c.methods.empty() && (!method || std::find(c.methods.begin(), c.methods.end(), *method) == c.methods.end())) {
      marks.method = true;
      continue;
    }
    const FanOut out = emit_payload_to_wires(w, c.e, payload, ts, corr, std::string("webhook"), held);
    for (const auto& refused : out.held_full) {
      if (sink) emit_runtime_event(*sink, held_full_event(corr, c.node_id, payload.size(), refused));
      if (!marks.held_full) marks.held_full = refused.reason;
    }
    if (out.blocked()) {
      if (out.held_full.empty()) marks.buffer = true;
      continue;
    }
    if (c.node_id) fired.record({*c.node_id, payload, false});
    if (auto trigger = w.get_mut<Trigger>(c.e)) {
      if (auto* hook = std::get_if<trigger_kind::Webhook>(&trigger->kind))
        hook->last_fired = std::chrono::steady_clock::now();
    }
    if (sink) {
      RuntimeEvent e = event("trigger.fired", std::nullopt, "webhook");
      e.node_id = c.node_id;
      emit_runtime_event(*sink, std::move(e));
    }
    queue.push(fmt::format("WEBHOOK {} {} {}B (200)", c.label, r.method, r.body.size()));
    marks.fired = true;
  }
  return marks.outcome();
}

}  // namespace

void webhook_dispatch_system(ecs::World& w) {
  auto* inbox = w.get_resource<WebhookInbox>();
  if (!inbox) return;
  auto requests = inbox->rx.drain();
  if (requests.empty()) return;
  auto& queue = w.init_resource<EngineEventQueue>();
  auto& fired = w.init_resource<TriggerFired>();
  // The nodes of a path, looked up once a batch: a dispatch changes none of
  // what a candidate holds.
  std::unordered_map<std::string, std::vector<Candidate>> by_path;
  constexpr size_t kDrainEvery = 64;
  const auto* sink_drain = w.get_resource<EventSinkDrain>();
  size_t dispatched = 0;
  // Requests that come in while the batch is dispatched join it, up to the
  // inbox's size a frame: a caller whose answer came late in the last frame
  // need not wait for the next one.
  while (!requests.empty()) {
    if (inbox->waiting) inbox->waiting->fetch_sub(requests.size(), std::memory_order_relaxed);
    for (auto& r : requests) {
      auto found = by_path.find(r.path);
      if (found == by_path.end()) found = by_path.emplace(r.path, candidates_for(w, r.path)).first;
      const WebhookReply outcome = dispatch_one(w, r, found->second, queue, fired);
      if (outcome != WebhookReply::kAccepted) note_refusal(w, queue, r, outcome);
      // "accepted" only once the received and fired events are on disk.
      std::optional<WebhookReply> if_not_saved;
      if (outcome == WebhookReply::kAccepted) if_not_saved = WebhookReply::kNotSaved;
      answer_after_commit(w, std::move(r.reply), outcome, if_not_saved);
      if (sink_drain && sink_drain->drain && ++dispatched % kDrainEvery == 0) sink_drain->drain(w);
    }
    if (dispatched >= kWebhookInboxLimit) break;
    requests = inbox->rx.drain();
  }
}

}  // namespace vumo::runtime::wires
