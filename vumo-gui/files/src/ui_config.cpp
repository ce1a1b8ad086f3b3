#include "vumo/gui/files/ui_config.hpp"

#include "vumo/base/log.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/core/data_dir.hpp"
#include "vumo/core/private_file.hpp"
#include "vumo/core/record.hpp"
#include "vumo/core/snapshot_codecs.hpp"
#include "vumo/gui/common/atomic_file.hpp"

namespace vumo::gui::files {
namespace {

using core::ReadContext;
using core::TomlWriter;

// A colour: a TOML array whose first N elements are integers 0..255; the
// rest of the array is ignored. Written one component per line.
template <size_t N>
struct ColourCodec {
  static base::Result<std::array<uint8_t, N>> from_toml(const toml::node& n, ReadContext& cx) {
    const auto* arr = n.as_array();
    if (arr == nullptr) return core::toml_type_error(cx, n, "an array");
    if (arr->size() < N) {
      return core::toml_error(cx, &n, fmt::format("invalid length {}, expected {} components", arr->size(), N));
    }
    std::array<uint8_t, N> out{};
    for (size_t i = 0; i < N; ++i) {
      core::PathGuard g(cx, i);
      auto c = core::Codec<uint8_t>::from_toml(*arr->get(i), cx);
      if (!c) return std::move(c).take_error();
      out[i] = *c;
    }
    return out;
  }
  static base::Result<void> write_toml(TomlWriter& w, const std::array<uint8_t, N>& c) {
    return w.multiline_array(N, [&](size_t i) {
      w.integer(c[i]);
      return base::Result<void>(base::Ok());
    });
  }
};

}  // namespace

// Beside the record, for the record layer to find; every field defaults to
// what a fresh record holds.
#define VUMO_UI_DEFAULT(field, ...) fields::defaulted<__VA_ARGS__>([] { return UiConfig{}.field; })

VUMO_FIELDS_OF(UiConfig, r, v("term_font_size", r.term_font_size, VUMO_UI_DEFAULT(term_font_size, core::F32Codec));
               v("term_font", r.term_font, VUMO_UI_DEFAULT(term_font));
               v("cursor_color", r.cursor_color, VUMO_UI_DEFAULT(cursor_color, ColourCodec<4>));
               v("cursor_style", r.cursor_style, VUMO_UI_DEFAULT(cursor_style));
               v("bg_color", r.bg_color, VUMO_UI_DEFAULT(bg_color, ColourCodec<3>));
               v("grid_color", r.grid_color, VUMO_UI_DEFAULT(grid_color, ColourCodec<4>));
               v("grid_origin_color", r.grid_origin_color, VUMO_UI_DEFAULT(grid_origin_color, ColourCodec<4>));
               v("cell_size", r.cell_size, VUMO_UI_DEFAULT(cell_size, core::F32Codec));
               v("agent_color", r.agent_color, VUMO_UI_DEFAULT(agent_color, ColourCodec<3>));
               v("selection_color", r.selection_color, VUMO_UI_DEFAULT(selection_color, ColourCodec<3>));
               v("tile_bg", r.tile_bg, VUMO_UI_DEFAULT(tile_bg, ColourCodec<3>));
               v("pipe_live_color", r.pipe_live_color, VUMO_UI_DEFAULT(pipe_live_color, ColourCodec<3>));
               v("pipe_connected_color", r.pipe_connected_color, VUMO_UI_DEFAULT(pipe_connected_color, ColourCodec<3>));
               v("pipe_dim_color", r.pipe_dim_color, VUMO_UI_DEFAULT(pipe_dim_color, ColourCodec<3>));
               v("header_bg", r.header_bg, VUMO_UI_DEFAULT(header_bg, ColourCodec<3>));
               v("panel_bg", r.panel_bg, VUMO_UI_DEFAULT(panel_bg, ColourCodec<3>));
               v("status_active", r.status_active, VUMO_UI_DEFAULT(status_active, ColourCodec<3>));
               v("status_waiting", r.status_waiting, VUMO_UI_DEFAULT(status_waiting, ColourCodec<3>));
               v("status_dead", r.status_dead, VUMO_UI_DEFAULT(status_dead, ColourCodec<3>));
               v("log_duration_secs", r.log_duration_secs, VUMO_UI_DEFAULT(log_duration_secs));
               v("log_max_entries", r.log_max_entries, VUMO_UI_DEFAULT(log_max_entries));
               v("auto_resume_hosted", r.auto_resume_hosted, VUMO_UI_DEFAULT(auto_resume_hosted));
               v("preferred_harness", r.preferred_harness, VUMO_UI_DEFAULT(preferred_harness));)

#undef VUMO_UI_DEFAULT

base::Result<std::string> serialize_ui_config(const UiConfig& config) { return core::write_toml_record(config); }

base::Result<UiConfig> parse_ui_config(std::string_view text) { return core::parse_toml_record<UiConfig>(text); }

UiConfig load_ui_config(const std::filesystem::path& dir) {
  const auto path = dir / kUiConfigFile;
  auto text = core::read_text_file(path);
  if (!text || !base::utf8_valid(*text)) return UiConfig{};
  auto config = parse_ui_config(*text);
  if (!config) {
    base::write_stderr_line(fmt::format("[VUMO] Failed to parse UI config: {}, using defaults", config.error()));
    return UiConfig{};
  }
  base::write_stderr_line(fmt::format("[VUMO] Loaded UI config from {}", path.string()));
  return std::move(*config);
}

void save_ui_config(const UiConfig& config, const std::filesystem::path& dir) {
  auto text = serialize_ui_config(config);
  if (!text) {
    base::write_stderr_line(fmt::format("[VUMO] Failed to serialize UI config: {}", text.error()));
    return;
  }
  if (auto written = common::atomic_write_file(dir / kUiConfigFile, *text); !written) {
    base::write_stderr_line(fmt::format("[VUMO] Failed to save UI config: {}", written.error()));
  }
}

UiCfg ui_cfg_at_start() {
  auto dir = core::resolve_data_dir();
  if (!dir) return UiCfg{};
  return UiCfg{load_ui_config(dir->root)};
}

}  // namespace vumo::gui::files
