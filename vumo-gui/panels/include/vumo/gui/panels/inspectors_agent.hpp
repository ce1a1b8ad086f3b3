#pragma once
// The agent inspector: an agent's status, its terminal (hosted here), the
// mirror of a terminal hosted by another client, or the transcript and the
// shared prompt box of a cloud agent; the run controls and the CONFIG tab.
//
// The decisions are plain functions over one frame's inputs with the clock
// handed in (the shared draft cycle, the send rule, the box's rows, the run
// buttons' commands, the start-failure texts); the draw functions read an
// AgentPanelEnv that the side panel fills from the world each frame.
//
// Shared draft cycle of one client: free -> (focus) AcquireDraft every 0.5 s
// until the engine makes the draft mine -> typing sends UpdateDraft after
// 0.3 s of quiet -> Enter: Prompt {"loader"}, ReleaseDraft {clear} -> free;
// or focus lost: the last UpdateDraft, ReleaseDraft {keep} -> free.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vumo/gui/common/model_catalogue.hpp"
#include "vumo/gui/common/sink_events.hpp"
#include "vumo/gui/files/ui_config.hpp"
#include "vumo/gui/panels/inspector_table.hpp"
#include "vumo/gui/terminals/term_panel.hpp"

namespace vumo::gui::hosting {
struct AgentSession;
struct Sessions;
}  // namespace vumo::gui::hosting
namespace vumo::gui::terminals {
struct SpectateViews;
}  // namespace vumo::gui::terminals

namespace vumo::gui::panels {

inline constexpr std::chrono::milliseconds kAcquireRepeat{500};
inline constexpr std::chrono::milliseconds kDraftQuiet{300};
inline constexpr std::chrono::seconds kMirrorLive{6};
inline constexpr int kMinBoxRows = 3, kMaxBoxRows = 10;
inline constexpr std::string_view kPromptSender = "loader";

// ---- Status ----

struct StatusLook {
  std::string_view name;
  ui::Rgba8 colour;
};
// A missing status counts as Idle.
StatusLook agent_status_look(std::optional<protocol::AgentStatus> status);
// The owner palette, by owner modulo 8.
ui::Rgba8 owner_colour(uint64_t owner);
// The slot line's parts for a RecordCount; empty for none or 0.
struct SlotLine {
  std::string text;
  ui::Rgba8 colour;
};
std::vector<SlotLine> slot_lines(std::optional<uint64_t> record_count);

// ---- Shared drafts ----

enum class DraftState : uint8_t { Free, Mine, Other };
// Owner 0 is free, so a client without an id (0) never holds the draft.
DraftState draft_state(const std::optional<protocol::PromptDraft>& draft, uint64_t local_client_id);
// Free: a draft left by someone is adopted into an empty local one; other:
// the local text follows the holder's; mine: left alone.
void sync_local_draft(std::string& local, DraftState state, const std::optional<protocol::PromptDraft>& draft);
// $VUMO_USER when set, else "user-" and the client id modulo 1000.
std::string draft_label(const std::optional<std::string>& vumo_user, uint64_t local_client_id);
// Who is typing: the holder's label, else "user-" and the owner modulo 1000.
std::string typist_label(const protocol::PromptDraft& draft);
// The box's rows: the draft's lines (one more after a final line feed),
// held to 3..10.
int prompt_box_rows(std::string_view draft);

// What the prompt box did this frame.
struct PromptBoxEvents {
  bool focused = false, gained_focus = false, lost_focus = false;
  bool changed = false;  // typed, or dictation inserted
  bool send = false;     // Enter without Shift while focused
};
// The draft commands of one frame after the field, in sending order; the
// local draft is emptied by a send (the caller gives the field focus again).
std::vector<net::Cmd> prompt_box_step(PromptDrafts& drafts, const std::string& agent_id, DraftState state,
                                      const PromptBoxEvents& ev, Clock::time_point now, std::string_view label);

// ---- Run controls ----

enum class RunButton : uint8_t { Start, Stop, Restart };
// START and STOP queue their one command. RESTART first commits the
// agent's unsaved CONFIG edits (so the new session starts with them), then
// StopAgent and StartAgent; without a link the edits stay dirty and the
// frame's commit-now sends them when it can.
std::vector<net::Cmd> run_button_commands(RunButton button, const BoardNode& node, NodeEdit& edit, bool can_send,
                                          Clock::time_point now);

// ---- Start failures ----

std::optional<common::PtyFailure> launch_failure_snapshot(const hosting::AgentSession& session);
std::string failure_headline(const common::PtyFailure& failure);
std::string failure_detail(const common::PtyFailure& failure);
// The inspector leaves the terminal-open failure out.
bool failure_shown(const common::PtyFailure& failure);

// What the run controls of a terminal agent hosted here offer. A start
// that left nothing running offers START again, except while the program
// it did not find is still missing: then there is nothing to press.
enum class RunOffer : uint8_t { Start, WaitForProgram, StopAndRestart };
// `failed`: the failure of a start that left nothing running
// (hosting::failed_start); `program_back`: the missing program is there now.
RunOffer run_offer(bool started, const std::optional<common::PtyFailure>& failed, bool program_back);
// The line under a failed start's detail that says what START will do:
// for a missing program whether it is there now; none for the others.
struct FailedStartHint {
  std::string text;
  bool ready = false;  // START is offered
};
std::optional<FailedStartHint> failed_start_hint(const common::PtyFailure& failed, bool program_back);
// The status word of an agent whose start left nothing running, in place of
// the engine's (which still reads Idle).
inline constexpr std::string_view kNotStarted = "Not started";

// ---- CONFIG ----

struct Choice {
  std::string_view id, label;
};
std::span<const Choice> harness_choices();
// The display name of a harness id; an id not in the table as it is.
std::string harness_label(std::string_view harness);
std::string_view runtime_label(protocol::AgentKind kind);
// The fetched catalogue when it holds entries, else the built-in list.
std::vector<common::ModelEntry> model_choices(const std::vector<common::ModelEntry>& fetched);
// The label of the first entry with the id, else the id itself.
std::string model_label(const std::vector<common::ModelEntry>& choices, std::string_view model);
// "📄 name  (N chars)", N counted in Unicode scalar values.
std::string context_line(const protocol::InjectedContextEntry& entry);
// Entries named "es:..." are machine state, the rest context.
bool is_machine_state(const protocol::InjectedContextEntry& entry);

// ---- Dictation ----

enum class MicMode : uint8_t { Idle, Recording, Transcribing };
struct DictationView {
  bool available = false;  // a speech-to-text key, and the microphone not refused
  bool have_key = false;   // a speech-to-text key
  bool asked = true;       // the microphone permission was asked before
  // With a key and the microphone off: the notice's second line, and
  // whether a click on the notice opens the desktop's sound settings.
  std::optional<std::string> mic_notice;
  bool mic_settings = false;
  MicMode mode = MicMode::Idle;
  bool enabled = true;  // false: busy on another node
  float level = 0;
  std::optional<int> seconds;        // recording: how long
  std::optional<std::string> error;  // the dictation's last status text
};
std::string dictation_hover_text(const DictationView& view);
// "m:ss".
std::string dictation_timer(int seconds);
// The glyph's opacity out of 255 for a mode (transcribing pulses with t).
uint8_t mic_opacity(MicMode mode, bool enabled, bool hovered, double t_seconds);

// ---- The draw functions ----

// What the agent inspector reads and hands back beyond InspectorContext.
struct AgentPanelEnv {
  AgentTabs* tabs = nullptr;
  PromptDrafts* drafts = nullptr;
  hosting::Sessions* sessions = nullptr;
  terminals::SpectateViews* spectate = nullptr;
  terminals::TermUi* term_ui = nullptr;
  terminals::Clipboard* clipboard = nullptr;
  bool copy_command = false;  // this frame's input holds the copy chord
  uint64_t local_client_id = 0;
  std::optional<std::string> vumo_user;
  std::string* preferred_harness = nullptr;
  terminals::TermLook term_look;              // the operator's terminal settings
  std::vector<common::ModelEntry> catalogue;  // fetched; empty: the built-in list
  bool can_send = false;
  DictationView dictation;
  // A finished dictation for the shown node, taken from the voice room for
  // this frame; the inspector uses it or drops it.
  std::optional<std::string> transcript;
  // Out: the status text for the dictation panel; a toggle asked for.
  std::optional<std::string> dictation_status;
  bool toggle_dictation = false;
  bool dismiss_dictation_error = false;
  bool open_mic_settings = false;
  common::GuiEventFn pty_log;  // write_pty's lines (the sink when empty)
};

// The terminal settings of ui_config.toml: its text size, cursor colour and
// cursor shape.
terminals::TermLook term_look_of(const files::UiConfig& cfg);

void draw_agent_inspector(InspectorContext& ctx);
void draw_agent_config(InspectorContext& ctx, AgentPanelEnv& env);
// The microphone button for `node_id`; true when clicked.
bool dictation_button(const DictationView& view);

}  // namespace vumo::gui::panels
