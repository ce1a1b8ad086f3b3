#pragma once
// The inspectors of the nodes that configure what agents get: tools,
// contexts, scripts, collections (Graph nodes) and triggers (timers, fetches
// and webhooks). The first four share one frame: a header with glyph, name
// and kind badge, grey captions, the wired-node rows and an identity footer.
//
// The decisions are plain functions: what a capability chip means, what a
// script's wires let it do, how a trigger's configuration is edited and
// what its webhook URL is. The draw functions take an InspectorContext and
// leave their edits in their kind's buffer of NodeEdit (sent by the side
// panel after the typing pause) or queue commands in the intents.
//
// Trigger secrets (a webhook's secret, fetch header values) reach the
// client masked; a masked value is never shown as if it were the secret,
// and it goes back masked, which tells the engine to keep what it stores.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/gui/panels/inspector_table.hpp"

namespace vumo::gui::panels {

// ---- The frame of the tool, context, script and collection inspectors ----

// The node's own colour, opaque.
ui::Rgba8 node_accent(const BoardNode& node);
void draw_kind_badge(std::string_view badge, ui::Rgba8 accent);
void draw_inspector_header(std::string_view glyph, std::string_view name, std::string_view badge, ui::Rgba8 accent);
// One "● name" row per name, else `placeholder` in the muted style.
void draw_wired_rows(std::span<const std::string> names, ui::Rgba8 accent, std::string_view placeholder);
// "ID: <id>  |  Position: (<x>, <y>)".
std::string identity_line(const BoardNode& node);
void draw_identity_footer(std::string_view line);
// A warning in a framed block: "!  TITLE" in yellow over its explanation.
void draw_warning_block(std::string_view title, std::string_view text);
// The number of characters (not bytes) of UTF-8 `text`.
size_t char_count(std::string_view text);

// ---- Tools ----

struct CapabilityPreset {
  std::string_view value, chip;
  ui::Rgba8 colour;
  std::string_view description;
};
// The preset's description; any other capability is described by itself.
std::string_view capability_description(std::string_view capability);
inline constexpr std::array<std::string_view, 2> kToolQuickPicks{"gh", "git"};

// A chip click: the buffer takes `value`, the tool group is dirty.
void pick_tool_id(NodeEdit& edit, std::string_view value, Clock::time_point now);
void pick_capability(NodeEdit& edit, std::string_view value, Clock::time_point now);

void draw_tool_inspector(InspectorContext& ctx);

// ---- Contexts ----

void draw_context_inspector(InspectorContext& ctx);

// ---- Scripts ----

struct CapabilityLine {
  std::string text;
  ui::Rgba8 colour;
  bool operator==(const CapabilityLine&) const = default;
};
// What the script's wires let it do, in wire order.
std::vector<CapabilityLine> script_capability_lines(const BoardView& board, std::string_view script_id,
                                                    ui::Rgba8 accent);
// The module line; an empty module text counts as none.
CapabilityLine script_module_line(const std::optional<std::string>& module);
// "LAST RUN #n: OK (fuel f)"; none before the first run.
std::optional<CapabilityLine> script_last_run_line(const std::optional<protocol::ScriptResult>& result);

// The input field and RUN; a click queues RunScript with the input, which
// stays in the field.
void draw_script_run_row(std::string& input, bool& focus, PanelIntents& out, const std::string& node_id);
void draw_script_output(std::string_view output);
void draw_script_inspector(InspectorContext& ctx);

// ---- Collections ----

void draw_collection_inspector(InspectorContext& ctx);

// ---- Triggers ----

enum class TriggerStrategy : uint8_t { Cron, Fetch, Webhook };
inline constexpr std::array<std::string_view, 3> kStrategyLabels{"Cron", "Fetch", "Webhook"};

inline constexpr uint64_t kMinIntervalMs = 50, kMaxIntervalMs = 86'400'000, kDefaultIntervalMs = 60'000;

TriggerStrategy trigger_strategy(const protocol::TriggerConfig& config);
// The configuration after a pick of `to`: the same one when it is the
// current strategy, else a fresh one of that shape (a timer's and a fetch's
// interval carries over; secrets never do).
protocol::TriggerConfig switch_strategy(const protocol::TriggerConfig& config, TriggerStrategy to);

std::string_view trigger_kind_word(const std::optional<protocol::TriggerConfig>& config);
ui::Rgba8 trigger_kind_colour(const std::optional<protocol::TriggerConfig>& config);
std::string_view arrow_glyph(const std::optional<protocol::Direction>& orientation);
// POST, PUT and PATCH carry a body.
bool method_has_body(protocol::HttpMethod method);
uint64_t clamp_interval(uint64_t ms);
std::string strip_leading_slashes(std::string_view path);
void set_method(std::vector<protocol::HttpMethod>& methods, protocol::HttpMethod method, bool on);

// The engine HTTP API's origin (scheme, host, port) + "/webhook/" + the path
// ("<path>" while empty); "http://<server offline>/webhook/…" without one.
std::string webhook_url(const std::optional<std::string>& api_base, std::string_view path);

// A secret field over a value that may be masked: what it shows, its hint,
// and the value after the operator changed the shown text to `typed`.
bool is_masked(const std::optional<std::string>& value);
std::string secret_field_text(const std::optional<std::string>& value);
std::optional<std::string> webhook_secret_after_edit(std::string typed);

// Pause or resume: flips enabled and asks for the commit at once.
void toggle_trigger_pause(NodeEdit& edit);

void draw_trigger_inspector(InspectorContext& ctx);

}  // namespace vumo::gui::panels
