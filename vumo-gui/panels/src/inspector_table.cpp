#include "vumo/gui/panels/inspector_table.hpp"

#include <string>

#include "vumo/gui/panels/inspectors.hpp"
#include "vumo/gui/panels/inspectors_agent.hpp"
#include "vumo/gui/panels/inspectors_lab.hpp"
#include "vumo/gui/panels/inspectors_vault.hpp"
#include "vumo/gui/panels/inspectors_config.hpp"
#include "vumo/gui/ui/fields.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::panels {
namespace {

using K = NodeKind;
using I = Inspector;

// In NodeKindTag order: the row of a kind is at its index.
constexpr std::array<InspectorRow, kNodeKinds> kTable = {{
    {K::Agent, I::Agent, "AGENT", 500, 700, draw_agent_inspector},
    {K::Pipe, I::Pipe, "PIPE", 280, 320, draw_pipe_inspector},
    {K::Context, I::Context, "CONTEXT", 400, 600, draw_context_inspector},
    {K::Tool, I::Tool, "TOOL", 360, 440, draw_tool_inspector},
    {K::Loop, I::Trigger, "TRIGGER", 360, 420, draw_trigger_inspector},
    {K::PromptLoader, I::RetiredPromptLoader, "PROMPT LOADER", 360, 420, draw_retired_prompt_loader},
    {K::Table, I::Dataset, "DATASET", 400, 600, draw_dataset_inspector},
    {K::Puller, I::None, "PULLER", 0, 0, nullptr},
    {K::Vault, I::Vault, "VAULT", 360, 440, draw_vault_inspector},
    {K::Endpoint, I::Endpoint, "ENDPOINT", 400, 600, draw_endpoint_inspector},
    {K::Script, I::Script, "SCRIPT", 420, 620, draw_script_inspector},
    {K::Graph, I::Collection, "COLLECTION", 400, 600, draw_collection_inspector},
    {K::Belt, I::Tile, "BELT", 300, 340, draw_tile_view},
    {K::Chest, I::Chest, "CHEST", 300, 340, draw_chest_inspector},
    {K::Loader, I::Tile, "LOADER", 300, 340, draw_tile_view},
    {K::Lab, I::Lab, "LAB", 360, 420, draw_lab_inspector},
    {K::FloorItem, I::Tile, "FLOOR ITEM", 300, 340, draw_tile_view},
}};

constexpr bool table_in_kind_order() {
  for (size_t i = 0; i < kTable.size(); ++i)
    if (static_cast<size_t>(kTable[i].kind) != i) return false;
  return true;
}
static_assert(table_in_kind_order());

}  // namespace

const InspectorRow& inspector_row(NodeKind kind) {
  const auto i = static_cast<size_t>(kind);
  return kTable[i < kTable.size() ? i : 0];
}

void caption(std::string_view text) { ui::text(text, theme::kTextMuted, 9); }

void name_field(NodeEdit& edit, bool& focus, Clock::time_point now) {
  caption("NAME");
  ui::spacing(2);
  const ui::FieldReport field = ui::text_field("##name", edit.name);
  if (field.changed) {
    edit.last_edit = now;
    edit.name_dirty = true;
  }
  focus = focus || field.focused;
}

void draw_name_only_view(InspectorContext& ctx) {
  const InspectorRow& row = inspector_row(ctx.node.kind());
  ui::text(std::string(row.title) + "  " + ctx.node.name(), theme::kTextBright, 12);
  ui::separator_spaced(6);
  name_field(ctx.edit, ctx.focus, ctx.now);
  ui::spacing(8);
  ui::text("This window has no inspector for this node; renaming works.", theme::kTextMuted, 9, true);
}

}  // namespace vumo::gui::panels
