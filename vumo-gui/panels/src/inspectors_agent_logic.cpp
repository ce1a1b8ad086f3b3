// The agent inspector's decisions, over plain inputs.
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "vumo/base/utf8.hpp"
#include "vumo/gui/hosting/sessions.hpp"
#include "vumo/gui/panels/inspectors_agent.hpp"

namespace vumo::gui::panels {
namespace {

namespace c = net::cmd;

constexpr std::array<StatusLook, 5> kStatus = {{
    {"Idle", theme::kTextMuted},
    {"Active", theme::kOk},
    {"Waiting", theme::kInfo},
    {"Dead", theme::kAccentText},
    {"Unhosted", theme::kSlate},
}};

constexpr const auto& kOwnerPalette = theme::kClients;

constexpr std::array<Choice, 2> kHarnesses = {{{"claude-code", "Claude Code"}, {"codex", "Codex"}}};

const std::vector<common::ModelEntry>& builtin_models() {
  static const std::vector<common::ModelEntry> models = {
      {"claude-fable-5", "Fable 5 \u00b7 default"},
      {"claude-opus-4-8", "Opus 4.8"},
      {"claude-opus-4-7", "Opus 4.7"},
      {"claude-sonnet-5", "Sonnet 5"},
      {"claude-sonnet-4-6", "Sonnet 4.6"},
      {"claude-haiku-4-5", "Haiku 4.5"},
  };
  return models;
}

template <class Map>
void forget(Map& map, const std::string& key) {
  map.erase(key);
}

}  // namespace

StatusLook agent_status_look(std::optional<protocol::AgentStatus> status) {
  const auto i = static_cast<size_t>(status.value_or(protocol::AgentStatus::Idle));
  return kStatus[i < kStatus.size() ? i : 0];
}

ui::Rgba8 owner_colour(uint64_t owner) { return kOwnerPalette[owner % kOwnerPalette.size()]; }

std::vector<SlotLine> slot_lines(std::optional<uint64_t> record_count) {
  std::vector<SlotLine> out;
  if (!record_count || *record_count == 0) return out;
  const uint64_t b = *record_count;
  if ((b & 3) == 1) out.push_back({"\U0001F4E6 slot: package waiting for the worker", theme::kTan});
  if ((b & 3) >= 2)
    out.push_back({"\U0001F4E6 slot: INJECTED \u2014 the worker has it (see transcript)", theme::kWarn});
  if ((b & 4) != 0) out.push_back({"\U0001F4E6 tray: product ready \u2014 waiting to be taken", theme::kGold});
  return out;
}

DraftState draft_state(const std::optional<protocol::PromptDraft>& draft, uint64_t local_client_id) {
  if (!draft || draft->owner == 0) return DraftState::Free;
  return draft->owner == local_client_id ? DraftState::Mine : DraftState::Other;
}

void sync_local_draft(std::string& local, DraftState state, const std::optional<protocol::PromptDraft>& draft) {
  if (!draft) return;
  if (state == DraftState::Free && local.empty() && !draft->text.empty()) local = draft->text;
  if (state == DraftState::Other && local != draft->text) local = draft->text;
}

std::string draft_label(const std::optional<std::string>& vumo_user, uint64_t local_client_id) {
  if (vumo_user) return *vumo_user;
  return fmt::format("user-{}", local_client_id % 1000);
}

std::string typist_label(const protocol::PromptDraft& draft) {
  return draft.label.empty() ? fmt::format("user-{}", draft.owner % 1000) : draft.label;
}

int prompt_box_rows(std::string_view draft) {
  int lines = 1;
  for (const char ch : draft)
    if (ch == '\n') ++lines;
  // A final line feed opens the next line, which the count above holds already.
  return std::clamp(lines, kMinBoxRows, kMaxBoxRows);
}

std::vector<net::Cmd> prompt_box_step(PromptDrafts& drafts, const std::string& id, DraftState state,
                                      const PromptBoxEvents& ev, Clock::time_point now, std::string_view label) {
  std::vector<net::Cmd> out;
  std::string& local = drafts.texts[id];
  if (state == DraftState::Free && ev.focused) {
    const auto last = drafts.acquired_at.find(id);
    if (ev.gained_focus || last == drafts.acquired_at.end() || now - last->second >= kAcquireRepeat) {
      drafts.acquired_at[id] = now;
      out.emplace_back(c::AcquireDraft{id, std::string(label)});
    }
  }
  if (ev.changed && state != DraftState::Other) drafts.edited_at[id] = now;
  if (ev.send) {
    const std::string content(base::utf8_trim(local));
    if (!content.empty()) out.emplace_back(c::Prompt{std::string(kPromptSender), id, content});
    local.clear();
    out.emplace_back(c::ReleaseDraft{id, true});
    forget(drafts.edited_at, id);
    forget(drafts.acquired_at, id);
    drafts.sent[id].clear();
    return out;
  }
  if (state == DraftState::Mine) {
    const auto edited = drafts.edited_at.find(id);
    if (edited != drafts.edited_at.end() && (now - edited->second > kDraftQuiet || ev.lost_focus)) {
      if (drafts.sent[id] != local) {
        out.emplace_back(c::UpdateDraft{id, local});
        drafts.sent[id] = local;
      }
      drafts.edited_at.erase(edited);
    }
    if (ev.lost_focus) {
      out.emplace_back(c::ReleaseDraft{id, false});
      forget(drafts.acquired_at, id);
    }
    return out;
  }
  if (ev.lost_focus) {
    forget(drafts.edited_at, id);
    forget(drafts.acquired_at, id);
  }
  return out;
}

std::vector<net::Cmd> run_button_commands(RunButton button, const BoardNode& node, NodeEdit& edit, bool can_send,
                                          Clock::time_point now) {
  std::vector<net::Cmd> out;
  switch (button) {
    case RunButton::Start:
      out.emplace_back(c::StartAgent{node.id()});
      break;
    case RunButton::Stop:
      out.emplace_back(c::StopAgent{node.id()});
      break;
    case RunButton::Restart:
      if (can_send && edit.loaded == node.id() && edit.any_dirty())
        out = commit_edit_buffers(edit, &node, now);
      else
        edit.commit_now = true;
      out.emplace_back(c::StopAgent{node.id()});
      out.emplace_back(c::StartAgent{node.id()});
      break;
  }
  return out;
}

std::optional<common::PtyFailure> launch_failure_snapshot(const hosting::AgentSession& session) {
  return *session.shared.start_failure->lock();
}

std::string failure_headline(const common::PtyFailure& failure) {
  struct V {
    std::string operator()(const common::BinaryNotFound& f) const { return f.binary_name + " was not found"; }
    std::string operator()(const common::SpawnFailed& f) const { return "Could not start " + f.binary_name; }
    std::string operator()(const common::ExitedImmediately& f) const {
      if (f.exit_code) return fmt::format("The agent started, then exited (code {})", *f.exit_code);
      return "The agent started, then exited immediately";
    }
    std::string operator()(const common::StartRefused&) const { return "Agent not started"; }
    std::string operator()(const common::PtyOpenFailed&) const { return "Could not open a terminal"; }
  };
  return std::visit(V{}, failure);
}

std::string failure_detail(const common::PtyFailure& failure) {
  struct V {
    std::string operator()(const common::BinaryNotFound& f) const {
      std::string out = "JAXO looked in:";
      for (const auto& dir : f.search_dirs) out += "\n  " + dir;
      return out + "\nInstall " + f.binary_name + ", then press Start again.";
    }
    std::string operator()(const common::SpawnFailed& f) const {
      return f.detail + "\nCheck the command is executable, then press Start again.";
    }
    std::string operator()(const common::ExitedImmediately& f) const {
      if (base::utf8_trim(f.first_output).empty()) {
        return "It exited before printing anything \u2014 often a login or config step is missing. Try running it "
               "once from a terminal, then press Start again.";
      }
      return "Last output before it exited:\n" + base::utf8_lossy(f.first_output);
    }
    std::string operator()(const common::StartRefused& f) const {
      return f.detail + "\nReconnect the swarm, then press Start again.";
    }
    std::string operator()(const common::PtyOpenFailed&) const { return {}; }
  };
  return std::visit(V{}, failure);
}

bool failure_shown(const common::PtyFailure& failure) {
  return !std::holds_alternative<common::PtyOpenFailed>(failure);
}

RunOffer run_offer(bool started, const std::optional<common::PtyFailure>& failed, bool program_back) {
  if (!failed) return started ? RunOffer::StopAndRestart : RunOffer::Start;
  if (std::holds_alternative<common::BinaryNotFound>(*failed) && !program_back) return RunOffer::WaitForProgram;
  return RunOffer::Start;
}

std::optional<FailedStartHint> failed_start_hint(const common::PtyFailure& failed, bool program_back) {
  const auto* missing = std::get_if<common::BinaryNotFound>(&failed);
  if (missing == nullptr) return std::nullopt;
  if (program_back) return FailedStartHint{missing->binary_name + " is there now \u2014 press START.", true};
  return FailedStartHint{"START shows here once " + missing->binary_name + " is found.", false};
}

std::span<const Choice> harness_choices() { return kHarnesses; }

std::string harness_label(std::string_view harness) {
  for (const auto& h : kHarnesses)
    if (h.id == harness) return std::string(h.label);
  return std::string(harness);
}

std::string_view runtime_label(protocol::AgentKind kind) {
  return kind == protocol::AgentKind::Cloud ? "Cloud \u00b7 swarm headless" : "Tui \u00b7 local terminal";
}

std::vector<common::ModelEntry> model_choices(const std::vector<common::ModelEntry>& fetched) {
  return fetched.empty() ? builtin_models() : fetched;
}

std::string model_label(const std::vector<common::ModelEntry>& choices, std::string_view model) {
  for (const auto& m : choices)
    if (m.id == model) return m.label;
  return std::string(model);
}

std::string context_line(const protocol::InjectedContextEntry& entry) {
  return fmt::format("\U0001F4C4 {}  ({} chars)", entry.name, base::utf8_count(entry.text));
}

bool is_machine_state(const protocol::InjectedContextEntry& entry) { return entry.name.starts_with("es:"); }

std::string dictation_hover_text(const DictationView& view) {
  if (!view.enabled) return "Dictation is busy on another node";
  switch (view.mode) {
    case MicMode::Recording:
      return "Recording \u2014 click or Ctrl+Shift+T to stop";
    case MicMode::Transcribing:
      return "Transcribing\u2026";
    case MicMode::Idle:
      break;
  }
  return view.asked ? "Dictate at the caret \u2014 Ctrl+Shift+T" : "Dictate here (Ctrl+Shift+T)";
}

std::string dictation_timer(int seconds) { return fmt::format("{}:{:02}", seconds / 60, seconds % 60); }

uint8_t mic_opacity(MicMode mode, bool enabled, bool hovered, double t_seconds) {
  if (!enabled) return 40;
  switch (mode) {
    case MicMode::Recording:
      return 255;
    case MicMode::Transcribing:
      return static_cast<uint8_t>(40 + 60 * (0.5 + 0.5 * std::sin(2 * M_PI * t_seconds / 1.2)));
    case MicMode::Idle:
      break;
  }
  return hovered ? 220 : 120;
}

}  // namespace vumo::gui::panels
