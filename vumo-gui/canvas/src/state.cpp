#include "vumo/gui/canvas/state.hpp"

#include <algorithm>
#include <iterator>

#include "vumo/gui/common/theme.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::canvas {
namespace {

namespace pc = protocol;

}  // namespace

std::vector<PaletteItem> build_palette_items(const Catalog& catalog) {
  using K = pc::ProtocolNodeKind;
  std::vector<PaletteItem> keyed, rest;
  if (catalog.catalog) {
    for (const auto& t : catalog.catalog->templates) {
      if (t.kind == K::Pipe || t.kind == K::PromptLoader || t.id == "builtin-fetch") continue;
      PaletteItem item{PaletteItem::Kind::Template,
                       t.id,
                       t.name,
                       t.icon,
                       t.color,
                       static_cast<int32_t>(t.size.first),
                       static_cast<int32_t>(t.size.second),
                       t.kind,
                       t.hotkey.value_or("")};
      (t.hotkey ? keyed : rest).push_back(std::move(item));
    }
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.hotkey < b.hotkey; });
  std::stable_sort(rest.begin(), rest.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::vector<PaletteItem> items = std::move(keyed);
  items.insert(items.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  if (catalog.catalog) {
    for (const auto& b : catalog.catalog->blueprints) {
      items.push_back(PaletteItem{PaletteItem::Kind::Blueprint, b.id, "BP: " + b.name, "\U0001F4E6",
                                  theme::rgb(theme::kBlueprintItem), std::max(b.width, 1), std::max(b.height, 1),
                                  K::Agent, ""});
    }
  }
  items.push_back(
      PaletteItem{PaletteItem::Kind::Help, "help", "HELP", "?", theme::rgb(theme::kHelpItem), 0, 0, K::Agent, ""});
  return items;
}

}  // namespace vumo::gui::canvas
