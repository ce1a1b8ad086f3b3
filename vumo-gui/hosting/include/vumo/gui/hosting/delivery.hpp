#pragma once
// Prompts the engine routes to a hosted agent: each is held until the
// agent's session has started (and painted, in the windowed client) and no
// earlier prompt of the agent still waits for its Enter, then pasted as one
// bracketed paste; prompts held longer than 60 s are dropped. After a paste
// the submit retry presses Enter, and again with growing pauses, until the
// engine reports the prompt delivered or failed. detect_status reports each
// hosted agent's status on change.
//
// Every function here is a plain step over its inputs; the plugin feeds them
// from the link and the board each frame.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/gui/common/client_log.hpp"
#include "vumo/gui/common/sink_events.hpp"
#include "vumo/gui/hosting/sessions.hpp"
#include "vumo/net/messages.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::hosting {

using protocol::AgentStatus;

inline constexpr std::chrono::seconds kHoldLimit{60};
inline constexpr size_t kPreviewChars = 40;

// World resource, set once by the plugin.
struct PtyHostConfig {
  std::chrono::milliseconds idle_after{2000};
  bool require_paint = true;
};
PtyHostConfig pty_host_config(bool headless);

struct HeldDelivery {
  net::PromptDelivery delivery;
  Instant received_at;
};
// World resources.
struct HeldDeliveries {
  std::vector<HeldDelivery> held;
};
struct SeenPrompts {
  std::set<std::string> ids;
};
// The last refusal logged per prompt id.
struct RefusalMemo {
  std::map<std::string, std::string> by_id;
};

struct PendingSubmit {
  std::string agent_id;
  std::string prompt_id;
  Instant injected_at;
  Instant submit_due;
  uint64_t attempts = 0;
  std::optional<Instant> last_attempt;
};
struct PendingSubmits {
  std::vector<PendingSubmit> records;
};
struct DeliveredPrompts {
  std::set<std::string> ids;
};
struct LocalStatus {
  std::map<std::string, AgentStatus> by_agent;
};

// ESC "[200~", the content through terminal_text with its line breaks kept
// (CR LF and lone CR as LF; ESC, the other C0 and the C1 controls and DEL
// removed), ESC "[201~": the content can neither end the paste early nor
// press keys.
std::string frame_prompt_paste(std::string_view content);

// The first 40 characters and "..." when there are more; controls become
// blanks.
std::string prompt_preview(std::string_view content);

struct DeliveryIo {
  std::function<Instant()> now = [] { return Clock::now(); };
  LineFn out;                    // standard output
  common::GuiEventFn gui_event;  // the event sink
};

void deliver_prompts(std::vector<net::PromptDelivery> received, Sessions& sessions, const PtyHostConfig& config,
                     HeldDeliveries& held, SeenPrompts& seen, PendingSubmits& pending, common::ClientLog& log,
                     RefusalMemo& memo, const DeliveryIo& io);

void note_refusal(RefusalMemo& memo, common::ClientLog& log, const std::string& prompt_id, std::string_view reason);

inline constexpr std::chrono::milliseconds kSubmitQuiet{120};
inline constexpr std::chrono::milliseconds kLatestFirstEnter{150};
inline constexpr std::chrono::seconds kSubmitDue{2};
inline constexpr std::chrono::milliseconds kRecentOutput{1200};
inline constexpr uint64_t kFirstRepeatMs = 100, kLongestRepeatMs = 8000, kGiveUpAttempts = 5;

// `failed`: the prompt ids of the board's AgentDeliveryError components.
void retry_pending_submits(const std::vector<std::string>& delivered_now, Sessions& sessions,
                           DeliveredPrompts& delivered, const std::set<std::string>& failed, const LocalStatus& status,
                           PendingSubmits& pending, common::ClientLog& log, Instant now, const LineFn& err);

// `cloud`: the ids of Cloud agents (never reported).
void detect_status(const Sessions& sessions, const PtyHostConfig& config, LocalStatus& status,
                   const std::set<std::string>& cloud, Instant now,
                   const std::function<void(net::AgentStatusReport)>& send);

}  // namespace vumo::gui::hosting
