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
using PromptState =
    std::variant<PromptPending, PromptDelivered, PromptRecipientThinking, PromptFailed, PromptUnknown>;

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
};

// The prompt family's request channels: the sending ends, kept in the API's
// context for the server's whole life.
struct PromptChannels {
  base::Sender<ApiPromptRequest> prompts;
  base::Sender<ApiStateQuery> states;
};

}  // namespace vumo::runtime::wires
