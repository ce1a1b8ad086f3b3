#pragma once
// The prompt family's records: what the HTTP API hands the engine for a
// posted prompt or a state question, what the wire runtime and the scripts
// hand it for an inbound prompt, and the answers that come back.
//
//   auto [tx, rx] = base::make_channel<ApiPromptRequest>();   // engine start-up
//   api.prompts = std::make_shared<PromptChannels>(PromptChannels{tx, state_tx});
//   ...
//   // a handler: put the request in, wait for ApiPromptReply (Queued or Rejected)
//
// Promises:
//   - every request carries its own one-shot reply; the engine answers it
//     exactly once (or drops it, which the handler reports as its own error);
//   - the channels are unbounded and sending never waits;
//   - none of these records is written to a file or the wire: they only cross
//     threads inside the engine's process.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "vumo/base/channel.hpp"
#include "vumo/base/oneshot.hpp"

namespace vumo::runtime::wires {

// The engine's answer to a posted prompt.
struct PromptQueued {
  std::string prompt_id;
};
struct PromptRejected {
  std::string reason;
  // The target's held prompts are at their bound: the caller may try again
  // once some are delivered (the HTTP API answers 503, not 422).
  bool held_full = false;
};
using ApiPromptReply = std::variant<PromptQueued, PromptRejected>;

// One posted prompt. `agent` is the identity the API proved for the caller;
// when present the engine routes the prompt as that agent and `from` plays
// no part.
struct ApiPromptRequest {
  std::string from;
  std::string to;
  std::string content;
  std::optional<std::string> agent;
  base::ReplySender<ApiPromptReply> reply;
};

// How far a prompt has come.
struct PromptPending {};
struct PromptDelivered {};
struct PromptRecipientThinking {
  int64_t last_progress_ms = 0;  // the recipient's last progress, ms since the Unix epoch
  int64_t thinking_for_ms = 0;   // since the prompt was held; never negative
};
struct PromptFailed {
  std::string code;
};
struct PromptUnknown {};
using PromptState = std::variant<PromptPending, PromptDelivered, PromptRecipientThinking, PromptFailed, PromptUnknown>;

// "pending", "delivered", "recipient_thinking", "failed" or "unknown".
std::string_view prompt_state_word(const PromptState& state);

// One state question: the prompt id exactly as the caller gave it.
struct ApiStateQuery {
  std::string prompt_id;
  base::ReplySender<PromptState> reply;
};

// A prompt that a trigger, loader, wire or script delivers to an agent; no
// answer comes back, a refusal shows only in the chain and the log.
struct InboundPrompt {
  std::string from;
  std::string to;
  std::string body;
  std::optional<std::string> corr;  // carried on from the producer; a new one otherwise
  bool open = false;                // any known node, "trigger" or "loader" may send
  bool framed = false;              // wrap in the envelope even in open mode
  // Set only by the engine's own producers (a script's reply, the spawn
  // prompt of a new agent): such a prompt may name an origin no node has,
  // such as "system". Outside text never sets it.
  bool engine_origin = false;
  // Its sender was already told it was taken (an accepted webhook): the
  // engine holds it even past the target's bound, which was checked then.
  bool admitted = false;
};

// How much the prompts held for one terminal agent may take, and what they
// take now. The engine counts the held prompts afresh every frame and adds
// each prompt it holds in between, so `by_agent` is never below the truth;
// the webhook dispatcher and the prompt router both ask `refusal` before
// they take a prompt in.
inline constexpr uint64_t kDefaultHeldMaxBytes = 64ull << 20;
inline constexpr uint64_t kDefaultHeldMaxPrompts = 1000;
struct HeldBound {
  uint64_t max_bytes = kDefaultHeldMaxBytes;
  uint64_t max_prompts = kDefaultHeldMaxPrompts;
};
struct HeldTally {
  uint64_t prompts = 0;
  uint64_t bytes = 0;
};
struct HeldLoad {
  HeldBound bound;
  std::unordered_map<std::string, HeldTally> by_agent;  // agent id -> its held prompts

  // None when the agent may hold one more prompt of `bytes` beside
  // `queued` prompts of `queued_bytes` on their way to it; else the reason,
  // naming the agent and the bound.
  std::optional<std::string> refusal(const std::string& agent_id, uint64_t bytes, uint64_t queued = 0,
                                     uint64_t queued_bytes = 0) const;
  void add(const std::string& agent_id, uint64_t bytes);
};

// The prompt family's request channels: the sending ends, kept in the API's
// context for the server's whole life.
struct PromptChannels {
  base::Sender<ApiPromptRequest> prompts;
  base::Sender<ApiStateQuery> states;
};

}  // namespace vumo::runtime::wires
