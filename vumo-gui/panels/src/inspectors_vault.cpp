#include <fmt/format.h>

#include "vumo/core/types.hpp"
#include "vumo/gui/panels/inspectors_vault.hpp"
#include "vumo/gui/ui/buttons.hpp"
#include "vumo/gui/ui/fields.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::panels {
namespace {

constexpr float kInputWidth = 190;

bool blank(std::string_view s) { return trim_space(s).empty(); }

void draw_name(InspectorContext& ctx) {
  caption("NAME  (CAPITAL_SNAKE_CASE \u2014 normalized as you type)");
  ui::spacing(2);
  ui::FieldOptions look;
  look.normalise = capital_snake_as_typed;
  const ui::FieldReport field = ui::text_field("##vault-name", ctx.edit.name, look);
  if (field.changed) {
    if (std::string next = capital_snake_as_typed(ctx.edit.name); next != ctx.edit.name) ctx.edit.name = next;
    ctx.edit.last_edit = ctx.now;
    ctx.edit.name_dirty = true;
  }
  ctx.focus = ctx.focus || field.focused;
}

void draw_secrets(VaultPanel& panel) {
  caption("SECRETS");
  ui::same_line();
  if (ui::small_button("\u27F3", {.points = 10})) refresh_secret_list(panel);
  ui::hover_tooltip("refresh");
  for (const SecretEntry& entry : panel.entries) {
    ui::text("\U0001F511 " + entry.name, theme::kSlateLight, 11);
    if (!entry.updated_by.empty()) {
      ui::same_line();
      ui::text("by " + entry.updated_by, theme::kTextMuted, 9);
    }
  }
  if (panel.entries.empty()) ui::text(panel.loading ? "loading\u2026" : "(no secrets yet)", theme::kTextMuted, 10);
}

void draw_add(VaultPanel& panel, bool& focus) {
  caption("ADD / UPDATE SECRET");
  ui::text("name ", theme::kTextMuted, 10);
  ui::same_line();
  ui::FieldOptions name_look;
  name_look.hint = "api_token";
  name_look.width = kInputWidth;
  focus = ui::text_field("##vault-secret-name", panel.name_input, name_look).focused || focus;
  ui::text("value", theme::kTextMuted, 10);
  ui::same_line();
  const std::string_view flag_key = "vault_show_value";
  const bool shown = ui::view_memory(flag_key).value_or(0) != 0;
  ui::FieldOptions value_look = name_look;
  value_look.hint = "paste secret value";
  value_look.password = !shown;
  focus = ui::text_field("##vault-secret-value", panel.value_input, value_look).focused || focus;
  ui::same_line();
  if (ui::small_button(shown ? "hide" : "show", {.points = 10})) ui::set_view_memory(flag_key, shown ? 0 : 1);
  const bool can_set = !blank(panel.name_input) && !panel.value_input.empty() && !panel.busy;
  if (ui::button("Set secret", can_set)) set_secret(panel);
  if (!panel.status.empty()) {
    ui::same_line();
    ui::text(panel.status, theme::kSage, 10, true);
  }
}

void draw_import(VaultPanel& panel, bool& focus) {
  caption("IMPORT .ENV (paste lines or drop a file)");
  ui::FieldOptions look;
  look.hint = "# paste .env lines\nGH_TOKEN=ghp_\u2026\nexport API_KEY=\"\u2026\"";
  look.rows = 4;
  focus = ui::text_field("##vault-import", panel.import_text, look).focused || focus;
  if (ui::button("Import", !blank(panel.import_text) && !panel.busy)) {
    std::string text = panel.import_text;
    import_env_text(panel, text);
    connection::wipe_secret(text);
  }
  if (!panel.dropped.empty()) import_dropped_files(panel, std::exchange(panel.dropped, {}));
}

}  // namespace

std::string capital_snake_as_typed(std::string_view text) {
  std::string out = core::to_capital_snake_case(text);
  // The separator just typed stays, so the next word is joined by it.
  const bool ends_apart =
      !text.empty() && !((text.back() >= 'a' && text.back() <= 'z') || (text.back() >= 'A' && text.back() <= 'Z') ||
                         (text.back() >= '0' && text.back() <= '9'));
  if (ends_apart && !out.ends_with('_')) out.push_back('_');
  return out;
}

void draw_vault_inspector(InspectorContext& ctx) {
  if (ctx.vault == nullptr) {
    draw_name_only_view(ctx);
    return;
  }
  VaultPanel& panel = *ctx.vault;
  poll_vault_results(panel);
  ensure_vault_scope(panel, ctx.node.name());
  panel.view_rect = ui::window_rect();

  ui::text("\U0001F512", theme::kSlateLight, 13);
  ui::same_line();
  ui::text("VAULT", theme::kSlateLight, 13);
  ui::spacing(6);
  draw_name(ctx);
  if (panel.scope != ctx.node.name()) ui::text("dataset: " + panel.scope, theme::kTextMuted, 9);
  ui::text("engine: " + panel.target_label, theme::kTextMuted, 9, true);
  ui::separator_spaced(6);
  draw_secrets(panel);
  ui::spacing(8);
  draw_add(panel, ctx.focus);
  ui::spacing(8);
  draw_import(panel, ctx.focus);
  ui::separator_spaced(6);
  caption("SECRET GRANTS (who can read)");
  const std::vector<std::string> grants = wired_node_names(ctx.board, ctx.node.id());
  for (const std::string& name : grants) ui::text("\u25CF " + name, theme::kSlateLight, 10);
  if (grants.empty()) ui::text("None \u2014 no wire, no secret!", theme::kTextMuted, 10);
  ui::spacing(8);
  ui::text("Secret values are encrypted at rest and never sent to clients.", theme::kTextMuted, 9, true);
  ui::text("Set via: vumo-cli secret set " + panel.scope + "/<name>", theme::kTextMuted, 9, true);
  ui::spacing(8);
  ui::text(fmt::format("ID: {}  |  Position: ({}, {})", ctx.node.id(), ctx.node.gx(), ctx.node.gy()), theme::kTextMuted,
           9);
}

}  // namespace vumo::gui::panels
