#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "bounded_doc.hpp"
#include "vumo/gui/canvas/held_doc.hpp"
#include "vumo/gui/panels/engine_log.hpp"
#include "vumo/gui/panels/inspectors.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/region.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::panels {
namespace {

constexpr size_t kSlotsPerRow = 8;
constexpr float kSlot = 34, kSlotGap = 4;

// The grid; the slot clicked this frame when it holds an item.
std::optional<int> draw_slot_grid(const ChestView& chest, std::optional<int> selected) {
  std::optional<int> clicked;
  ui::ScrollRegion scroll(
      "chest-slots",
      std::min(220.0f,
               static_cast<float>((chest.slots + kSlotsPerRow - 1) / kSlotsPerRow) * (kSlot + kSlotGap) + kSlotGap));
  const ui::Vec2 origin = ui::cursor_pos();
  const size_t items = chest.inventory.items.size();
  for (size_t i = 0; i < chest.slots; ++i) {
    const float x = origin.x + static_cast<float>(i % kSlotsPerRow) * (kSlot + kSlotGap);
    const float y = origin.y + static_cast<float>(i / kSlotsPerRow) * (kSlot + kSlotGap);
    const ui::Vec2 min{x, y}, max{x + kSlot, y + kSlot};
    const bool holds = i < items;
    const bool is_selected = selected && static_cast<size_t>(*selected) == i;
    // Every slot is a region, so the cursor ends below the grid; only a
    // slot that holds an item reacts.
    const ui::RegionInput in = ui::interact_region(fmt::format("slot-{}", i), min, max);
    if (in.clicked && holds) clicked = static_cast<int>(i);
    ui::ImGuiPainter paint = ui::window_painter();
    const ui::Rgba8 fill = is_selected ? theme::kSlotPicked : holds ? theme::kSlotHeld : theme::kSlot;
    paint.rect_filled(min, max, fill, 3);
    paint.rect(min, max, is_selected ? theme::kGold : theme::kSlotBorder, 3, is_selected ? 2.0f : 1.0f);
    if (holds) {
      const ui::Vec2 size = ui::text_size(ui::FontFace::Sans, 16, "\U0001F4E6");
      paint.text_styled({x + (kSlot - size.x) / 2, y + (kSlot - size.y) / 2}, theme::kTextWhite, "\U0001F4E6",
                        ui::FontFace::Sans, 16);
    }
  }
  return clicked;
}

void draw_selected_item(const common::InvItem& item, int slot) {
  ui::spacing(8);
  ui::separator_spaced(6);
  ui::text(fmt::format("slot {} \u00b7 {}", slot + 1, strip_controls(item.item_id, false)), theme::kTextBright, 11);
  ui::text("ikey  " + strip_controls(item.ikey_short, false), theme::kTextMuted, 10);
  ui::text(fmt::format("sealed_at_ms  {}", item.sealed_at_ms), theme::kTextMuted, 10);
  ui::spacing(4);
  ui::text("payload:", theme::kTextMuted, 9);
  {
    ui::ScrollRegion scroll("chest-payload", 160);
    ui::text(strip_controls(canvas::held_payload_text(item.payload), true), theme::kText, 9);
  }
  ui::spacing(4);
  ui::text("inspection only \u2014 the TAKE surface is ES part two", theme::kTextMuted, 9);
}

}  // namespace

std::string raw_document_text(std::string_view text) {
  if (text.size() <= kRawShownBytes) return strip_controls(text, true);
  size_t cut = kRawShownBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return strip_controls(text.substr(0, cut), true) + "\u2026";
}

ChestView read_chest(const BoardNode& node) {
  ChestView out;
  if (const auto* doc = node.get<protocol::DocText>()) {
    if (auto inv = read_bounded_document<common::Inv>(doc->value)) {
      out.state = ChestView::State::Inventory;
      out.inventory = std::move(*inv);
    } else {
      out.state = ChestView::State::Unparseable;
      out.raw = raw_document_text(doc->value);
    }
  }
  const size_t items = out.inventory.items.size();
  out.sealed = node.value<protocol::RecordCount>().value_or(items);
  out.slots = std::max<size_t>({static_cast<size_t>(out.inventory.cap), items, 1});
  return out;
}

std::optional<int> click_chest_slot(std::optional<int> selected, int slot, size_t items) {
  if (slot < 0 || static_cast<size_t>(slot) >= items) return selected;
  if (selected == slot) return std::nullopt;
  return slot;
}

void draw_chest_inspector(InspectorContext& ctx) {
  const ChestView chest = read_chest(ctx.node);
  ui::text("\U0001F4E6 " + ctx.node.name(), theme::kTextBright, 12);
  ui::text(fmt::format("chest \u00b7 {} sealed", chest.sealed), theme::kGold, 10);
  ui::spacing(6);
  if (chest.state == ChestView::State::Empty) {
    ui::text("no artifacts sealed yet \u2014 the grid fills as the factory seals", theme::kTextMuted, 10, true);
    return;
  }
  if (chest.state == ChestView::State::Unparseable) {
    ui::text("unparseable chest inventory \u2014 raw content below", theme::kRefusal, 9);
    ui::ScrollRegion scroll("chest-raw", 220);
    ui::text(chest.raw, theme::kText, 9, true);
    return;
  }
  const std::string key = "chest-slot-sel" + ctx.node.id();
  std::optional<int> selected = ui::view_memory(key);
  if (const auto clicked = draw_slot_grid(chest, selected)) {
    selected = click_chest_slot(selected, *clicked, chest.inventory.items.size());
    ui::set_view_memory(key, selected);
  }
  if (chest.inventory.truncated)
    ui::text(
        "\u26A0 inventory truncated at the 4KiB carrier ceiling \u2014                      counts remain exact; "
        "oldest payloads omitted",
        theme::kOrangeBright, 9, true);
  if (selected && static_cast<size_t>(*selected) < chest.inventory.items.size())
    draw_selected_item(chest.inventory.items[static_cast<size_t>(*selected)], *selected);
}

}  // namespace vumo::gui::panels
