#include "vumo/gui/hosting/delivery.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vumo/base/utf8.hpp"

namespace vumo::gui::hosting {
namespace {

constexpr std::string_view kNoSession = "this client has NO SESSION for that agent \u2014 it is not the host";
constexpr std::string_view kNotStarted = "the session exists but has NOT STARTED";
constexpr std::string_view kNotPainted =
    "the terminal has not PAINTED yet (warmup) \u2014 injecting now could lose bytes";
constexpr std::string_view kUnsubmitted =
    "a previous prompt has not been submitted yet \u2014 injecting now would concatenate two prompts in the one "
    "input box (max ~2s)";

Instant read_instant(const terminals::Shared<Instant>& at) { return *at->lock(); }

std::optional<std::string_view> refusal(const Sessions& sessions, const PtyHostConfig& config,
                                        const PendingSubmits& pending, const std::string& agent) {
  const AgentSession* s = sessions.find(agent);
  if (s == nullptr) return kNoSession;
  if (!s->started) return kNotStarted;
  if (config.require_paint && !s->shared.painted->load()) return kNotPainted;
  for (const auto& r : pending.records) {
    if (r.agent_id == agent && !r.last_attempt) return kUnsubmitted;
  }
  return std::nullopt;
}

uint64_t pause_ms(uint64_t attempts) {
  if (attempts >= 64) return kLongestRepeatMs;
  return std::min<uint64_t>(kFirstRepeatMs << std::min<uint64_t>(attempts, 20), kLongestRepeatMs);
}

}  // namespace

PtyHostConfig pty_host_config(bool headless) {
  return headless ? PtyHostConfig{std::chrono::milliseconds(150), false}
                  : PtyHostConfig{std::chrono::milliseconds(2000), true};
}

std::string frame_prompt_paste(std::string_view content) {
  return "\x1b[200~" + terminal_text(content, LineBreaks::Keep) + "\x1b[201~";
}

std::string prompt_preview(std::string_view content) {
  std::string out = base::utf8_count(content) <= kPreviewChars
                        ? std::string(content)
                        : std::string(base::utf8_cut_chars(content, kPreviewChars)) + "...";
  // The preview goes to the operator's log lines: no control reaches them.
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return out;
}

void note_refusal(RefusalMemo& memo, common::ClientLog& log, const std::string& prompt_id, std::string_view reason) {
  auto it = memo.by_id.find(prompt_id);
  if (it != memo.by_id.end() && it->second == reason) return;
  memo.by_id[prompt_id] = std::string(reason);
  common::push_client_log(log, fmt::format("[gui] prompt {} NOT injected: {}", prompt_id, reason));
}

void deliver_prompts(std::vector<net::PromptDelivery> received, Sessions& sessions, const PtyHostConfig& config,
                     HeldDeliveries& held, SeenPrompts& seen, PendingSubmits& pending, common::ClientLog& log,
                     RefusalMemo& memo, const DeliveryIo& io) {
  const Instant now = io.now();
  for (auto& d : received) {
    if (!d.prompt_id.empty() && !seen.ids.insert(d.prompt_id).second) continue;
    common::push_client_log(log, fmt::format("[gui] prompt {} RECEIVED for agent {}", d.prompt_id, d.to_agent_id));
    held.held.push_back(HeldDelivery{std::move(d), now});
  }
  std::vector<HeldDelivery> taken = std::move(held.held);
  held.held.clear();
  std::vector<HeldDelivery> stay;
  for (auto& h : taken) {
    const auto& d = h.delivery;
    const auto age = now > h.received_at ? now - h.received_at : Clock::duration::zero();
    if (age > kHoldLimit) {
      if (io.out)
        io.out(fmt::format("[gui] DROP held prompt {} -> {} (held > {}s)", d.from, d.to_agent_id, kHoldLimit.count()));
      if (!d.prompt_id.empty()) seen.ids.erase(d.prompt_id);
      continue;
    }
    if (auto why = refusal(sessions, config, pending, d.to_agent_id)) {
      note_refusal(memo, log, d.prompt_id, *why);
      stay.push_back(std::move(h));
      continue;
    }
    AgentSession& session = *sessions.find(d.to_agent_id);
    const std::string paste = frame_prompt_paste(d.content);
    (void)write_pty(session, d.to_agent_id, paste);
    memo.by_id.erase(d.prompt_id);
    common::push_client_log(log, fmt::format("[gui] prompt {} INJECTED into agent {} ({} bytes)", d.prompt_id,
                                             d.to_agent_id, paste.size()));
    if (io.gui_event) {
      io.gui_event("INFO", "prompt",
                   fmt::format("event=injected id={} to={} received={} injected={}", d.prompt_id, d.to_agent_id,
                               d.content.size(), paste.size()));
    }
    const Instant at = io.now();
    pending.records.push_back(PendingSubmit{d.to_agent_id, d.prompt_id, at, at + kSubmitDue, 0, std::nullopt});
    const std::string preview = prompt_preview(d.content);
    if (io.out) io.out(fmt::format("[gui] DELIVER {} -> {}: {}", d.from, d.to_agent_id, preview));
    common::push_client_log(log, fmt::format("MSG DELIVER {} -> {}: {}", d.from, d.to_agent_id, preview));
  }
  held.held = std::move(stay);
}

void retry_pending_submits(const std::vector<std::string>& delivered_now, Sessions& sessions,
                           DeliveredPrompts& delivered, const std::set<std::string>& failed, const LocalStatus& status,
                           PendingSubmits& pending, common::ClientLog& log, Instant now, const LineFn& err) {
  for (const auto& id : delivered_now) delivered.ids.insert(id);
  std::vector<std::pair<std::string, std::string_view>> stopped;
  std::vector<PendingSubmit> keep;
  for (auto& r : pending.records) {
    AgentSession* s = sessions.find(r.agent_id);
    if (s == nullptr) continue;
    auto press = [&] { (void)write_pty(*s, r.agent_id, "\r"); };
    if (!r.last_attempt) {
      const bool late = now - r.injected_at >= kLatestFirstEnter;
      const bool quiet = now - read_instant(s->shared.last_words_at) >= kSubmitQuiet;
      if (late || quiet || now >= r.submit_due) {
        press();
        r.attempts = 0;
        r.last_attempt = now;
      }
      keep.push_back(std::move(r));
      continue;
    }
    const bool is_delivered = !r.prompt_id.empty() && delivered.ids.contains(r.prompt_id);
    const bool is_failed = !r.prompt_id.empty() && failed.contains(r.prompt_id);
    if (is_delivered) {
      stopped.emplace_back(r.agent_id, "delivered (transcript ack)");
      continue;
    }
    if (is_failed) {
      stopped.emplace_back(r.agent_id, "delivery failed \u2014 stop retrying");
      continue;
    }
    auto st = status.by_agent.find(r.agent_id);
    const bool active = st != status.by_agent.end() && st->second == AgentStatus::Active;
    if (active || now - read_instant(s->shared.last_output_at) < kRecentOutput) {
      r.last_attempt = now;
      keep.push_back(std::move(r));
      continue;
    }
    if (!r.prompt_id.empty() || r.attempts <= kGiveUpAttempts) {
      const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - *r.last_attempt).count();
      if (since >= 0 && static_cast<uint64_t>(since) >= pause_ms(r.attempts)) {
        press();
        r.last_attempt = now;
        ++r.attempts;
      }
      keep.push_back(std::move(r));
      continue;
    }
    stopped.emplace_back(r.agent_id, "delivery failed \u2014 stop retrying");
  }
  pending.records = std::move(keep);
  std::erase_if(delivered.ids, [&](const std::string& id) {
    return std::none_of(pending.records.begin(), pending.records.end(),
                        [&](const PendingSubmit& r) { return r.prompt_id == id; });
  });
  for (const auto& [agent, reason] : stopped) {
    if (err) err(fmt::format("[gui] SUBMIT-STOP {} \u2014 {}", agent, reason));
    common::push_client_log(log, fmt::format("submit {}: {}", agent, reason));
  }
}

void detect_status(const Sessions& sessions, const PtyHostConfig& config, LocalStatus& status,
                   const std::set<std::string>& cloud, Instant now,
                   const std::function<void(net::AgentStatusReport)>& send) {
  for (const auto& [id, s] : sessions.by_id) {
    if (cloud.contains(id)) continue;
    AgentStatus next = AgentStatus::Active;
    if (!s.started)
      next = AgentStatus::Idle;
    else if (!s.shared.alive->load())
      next = AgentStatus::Dead;
    else if (config.require_paint && !s.shared.painted->load())
      next = AgentStatus::Active;
    else if (now - read_instant(s.shared.last_words_at) > config.idle_after)
      next = AgentStatus::Waiting;
    auto it = status.by_agent.find(id);
    if (it != status.by_agent.end() && it->second == next) continue;
    status.by_agent[id] = next;
    if (send) send(net::AgentStatusReport{id, next});
  }
}

}  // namespace vumo::gui::hosting
