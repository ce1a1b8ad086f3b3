#pragma once
// ui_config.toml in the data directory: the operator's interface settings,
// read once at start into UiCfg and written whole when the preferred harness
// changes. Every failure ends in the defaults; nothing stops the client.
//
// Reading: exact key names; keys that name no field (tables included) are
// skipped; a missing key takes its default; one bad value (a wrong type, a
// negative count, a colour component above 255 or too few components) makes
// the whole file unreadable. Floats accept TOML integers; colours ignore
// components past their three or four.
// Writing: all 23 keys in declaration order, floats with a fraction ("13.0"),
// colours as multi-line arrays, through atomic_write_file, so a failed save
// leaves the old file.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "vumo/base/result.hpp"
#include "vumo/fields/fields.hpp"
#include "vumo/gui/common/theme.hpp"

namespace vumo::gui::files {

using Rgb = std::array<uint8_t, 3>;
using Rgba = std::array<uint8_t, 4>;

inline constexpr const char* kUiConfigFile = "ui_config.toml";

struct UiConfig {
  float term_font_size = 13.0f;
  std::string term_font = "builtin";
  Rgba cursor_color = theme::rgba(theme::kCursor);
  std::string cursor_style = "block";
  Rgb bg_color = theme::rgb(theme::kCanvas);
  Rgba grid_color = theme::rgba(theme::kGrid);
  Rgba grid_origin_color = theme::rgba(theme::kGridOrigin);
  float cell_size = 64.0f;
  Rgb agent_color = theme::rgb(theme::kAgent);
  Rgb selection_color = theme::rgb(theme::kLavender);
  Rgb tile_bg = theme::rgb(theme::kTile);
  Rgb pipe_live_color = theme::rgb(theme::kPipeLive);
  Rgb pipe_connected_color = theme::rgb(theme::kPipeConnected);
  Rgb pipe_dim_color = theme::rgb(theme::kPipeDim);
  Rgb header_bg = theme::rgb(theme::kHeader);
  Rgb panel_bg = theme::rgb(theme::kPanel);
  Rgb status_active = theme::rgb(theme::kStatusActive);
  Rgb status_waiting = theme::rgb(theme::kStatusWaiting);
  Rgb status_dead = theme::rgb(theme::kStatusDead);
  uint64_t log_duration_secs = 120;
  uint64_t log_max_entries = 200;
  bool auto_resume_hosted = true;
  std::string preferred_harness = "claude-code";

  bool operator==(const UiConfig&) const = default;
};

// World resource: the running client's settings.
struct UiCfg {
  UiConfig config;
};

// The TOML text of the record.
base::Result<std::string> serialize_ui_config(const UiConfig& config);
// The record of a TOML text; the error is the reader's.
base::Result<UiConfig> parse_ui_config(std::string_view text);

// Reads <dir>/ui_config.toml. No file, no access or not UTF-8: the defaults,
// silently. Unreadable text: "[VUMO] Failed to parse UI config: <error>,
// using defaults" on standard error and the defaults. Else "[VUMO] Loaded UI
// config from <path>" and the record.
UiConfig load_ui_config(const std::filesystem::path& dir);

// Writes the record to <dir>/ui_config.toml; a failure is reported on
// standard error ("[VUMO] Failed to serialize UI config: ..." or "[VUMO]
// Failed to save UI config: ...") and the old file stays whole.
void save_ui_config(const UiConfig& config, const std::filesystem::path& dir);

// UiCfg's start value: the file in the resolved data directory, or the
// defaults when the data directory cannot be resolved.
UiCfg ui_cfg_at_start();

}  // namespace vumo::gui::files
