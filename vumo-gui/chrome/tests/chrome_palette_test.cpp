// The node palette from a catalog fixture, the kind-to-template table, the
// construction tray's cards, and the export step's guard against pasted
// secrets with the secret listing reader.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "canvas_test_support.hpp"
#include "vumo/core/pasted_secrets.hpp"
#include "vumo/gui/canvas/state.hpp"
#include "vumo/gui/chrome/bottom_chrome.hpp"
#include "vumo/gui/connection/engine_data.hpp"
#include "vumo/gui/files/canvas_snapshot.hpp"
#include "vumo/gui/files/selection_swarm.hpp"
#include "vumo/gui/panels/tray.hpp"
#include "vumo/gui/ui/headless_frame.hpp"
#include "vumo/gui/ui/region.hpp"

namespace vumo::gui::chrome {
namespace {

using namespace std::chrono_literals;
using K = protocol::ProtocolNodeKind;

net::TemplateInfo tpl(std::string id, std::string name, K kind, std::optional<std::string> hotkey,
                      std::pair<int32_t, int32_t> size = {1, 1}) {
  net::TemplateInfo t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.kind = kind;
  t.hotkey = std::move(hotkey);
  t.size = size;
  t.icon = "i-" + t.id;
  t.color = {10, 20, 30};
  return t;
}

TEST(GuiChromePalette, OrderLabelsIconsHotkeysFootprintsAndColours) {
  canvas::Catalog catalog;
  catalog.catalog = net::CatalogMessage{};
  auto& m = *catalog.catalog;
  m.templates = {tpl("t-table", "TABLE", K::Table, std::nullopt, {2, 3}),
                 tpl("t-b", "Bee", K::Agent, "b"),
                 tpl("t-pipe", "PIPE", K::Pipe, "p"),
                 tpl("t-agent-lower", "agent", K::Agent, std::nullopt),
                 tpl("builtin-fetch", "FETCH", K::Tool, std::nullopt),
                 tpl("builtin-fetcher", "FETCHER", K::Tool, std::nullopt),
                 tpl("t-a", "Ay", K::Context, "a"),
                 tpl("t-pl", "LOADER", K::PromptLoader, std::nullopt),
                 tpl("t-b2", "Bee2", K::Vault, "b"),
                 tpl("t-agent", "AGENT", K::Agent, std::nullopt)};
  net::BlueprintInfo bp;
  bp.id = "bp-1";
  bp.name = "Pair";
  bp.width = 4;
  bp.height = 2;
  m.blueprints = {bp};
  const auto items = canvas::build_palette_items(catalog);
  std::vector<std::string> ids, labels;
  for (const auto& i : items) {
    ids.push_back(i.id);
    labels.push_back(i.name);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"t-a", "t-b", "t-b2", "t-agent", "builtin-fetcher", "t-table",
                                           "t-agent-lower", "bp-1", "help"}));
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Ay", "Bee", "Bee2", "AGENT", "FETCHER", "TABLE", "agent", "BP: Pair", "HELP"}));
  EXPECT_EQ(items[0].hotkey, "a");
  EXPECT_EQ(items[0].icon, "i-t-a");
  EXPECT_EQ(items[3].hotkey, "");
  EXPECT_EQ(items[5].w, 2);
  EXPECT_EQ(items[5].h, 3);
  EXPECT_EQ(items[5].color, (protocol::Rgb{10, 20, 30}));
  EXPECT_EQ(items[5].node_kind, K::Table);
  const auto& blueprint = items[7];
  EXPECT_EQ(blueprint.kind, canvas::PaletteItem::Kind::Blueprint);
  EXPECT_EQ(blueprint.icon, "\U0001F4E6");
  EXPECT_EQ(blueprint.color, (protocol::Rgb{0, 204, 153}));
  EXPECT_EQ(std::make_pair(blueprint.w, blueprint.h), std::make_pair(4, 2));
  const auto& help = items.back();
  EXPECT_EQ(help.kind, canvas::PaletteItem::Kind::Help);
  EXPECT_EQ(help.icon, "?");
  EXPECT_EQ(help.color, (protocol::Rgb{102, 119, 136}));
  EXPECT_EQ(std::make_pair(help.w, help.h), std::make_pair(0, 0));

  // The bar's entries: the slot's key is the corner mark (not the catalog's
  // hotkey); two rows, the first ceil(n/2).
  const auto entries = palette_entries(items);
  EXPECT_EQ(entries[0].corner_mark, "1");
  EXPECT_EQ(entries.back().kind, panels::PaletteKind::Help);
  EXPECT_EQ(entries[7].kind, panels::PaletteKind::Blueprint);
  EXPECT_EQ(panels::tray_row_sizes(entries.size()), std::make_pair(size_t{5}, size_t{4}));
  EXPECT_EQ(panels::tray_row_sizes(5), std::make_pair(size_t{3}, size_t{2}));

  // An empty catalog: HELP alone.
  canvas::Catalog empty;
  empty.catalog = net::CatalogMessage{};
  ASSERT_EQ(canvas::build_palette_items(empty).size(), 1u);
}

// The mark a tile prints is the key that arms its slot, for every slot of a
// palette longer than the ten digits; HELP's key opens the help instead.
TEST(GuiChromePalette, EveryTileMarkArmsItsOwnSlot) {
  canvas::Catalog catalog;
  catalog.catalog = net::CatalogMessage{};
  for (int i = 0; i < 20; ++i)
    catalog.catalog->templates.push_back(
        tpl(fmt::format("t-{:02}", i), fmt::format("T{:02}", i), K::Agent, fmt::format("{:02}", i)));
  const auto items = canvas::build_palette_items(catalog);
  const auto entries = palette_entries(items);
  ASSERT_EQ(entries.size(), 21u);
  for (size_t i = 0; i < entries.size(); ++i) {
    ASSERT_EQ(entries[i].corner_mark.size(), 1u) << i;
    canvas::testing::Driver d;
    d.palette = items;
    auto step = d.key(entries[i].corner_mark[0]);
    if (entries[i].kind == panels::PaletteKind::Help) {
      EXPECT_FALSE(d.model.ui.tool());
      EXPECT_EQ(step.intents, std::vector<canvas::CanvasIntent>{canvas::intent::ToggleHelp{}});
    } else {
      EXPECT_EQ(d.model.ui.tool(), i) << entries[i].corner_mark;
    }
  }
  // The keys the canvas reads for itself arm nothing.
  for (int key : {'W', 'A', 'S', 'D', 'R', 'M', 'Q'}) {
    canvas::testing::Driver d;
    d.palette = items;
    d.key(key);
    EXPECT_FALSE(d.model.ui.tool()) << static_cast<char>(key);
  }
}

TEST(GuiChromePalette, EveryNodeKindHasItsBuiltInTemplate) {
  const std::map<std::string_view, std::optional<std::string_view>> want = {
      {"Agent", std::nullopt},          {"Pipe", std::nullopt},       {"Context", "builtin-context"},
      {"Tool", "builtin-tool"},         {"Loop", "builtin-loop"},     {"PromptLoader", "builtin-promptloader"},
      {"Table", "builtin-table"},       {"Puller", "builtin-puller"}, {"Vault", "builtin-vault"},
      {"Endpoint", "builtin-endpoint"}, {"Script", "builtin-script"}, {"Graph", "builtin-graph"},
      {"Belt", "builtin-belt"},         {"Chest", "builtin-chest"},   {"Loader", "builtin-jaxo"},
      {"Lab", "builtin-lab"},           {"FloorItem", std::nullopt},
  };
  const auto names = protocol::enum_names(K{});
  for (size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(want.contains(names[i])) << names[i];
    EXPECT_EQ(files::template_id_for_kind(static_cast<K>(i)), want.at(names[i])) << names[i];
  }
  EXPECT_EQ(files::template_id_for_kind(std::nullopt), std::nullopt);
}

TrayItem item(std::string id, std::string by = "agent-7", std::optional<uint64_t> count = std::nullopt) {
  TrayItem t;
  t.id = std::move(id);
  t.name = "Data " + t.id;
  t.by = std::move(by);
  t.glyph = "\u25A6";
  t.record_count = count;
  t.width = 2;
  t.height = 1;
  t.color = {40, 50, 60, 255};
  return t;
}

TEST(GuiChromeTray, HousekeepingPulseTitlesAndPicks) {
  TrayState state;
  canvas::UiState ui;
  const auto t0 = TrayClock::now();
  std::vector<TrayItem> items{item("a"), item("b")};
  tray_housekeeping(state, items, ui, t0);
  EXPECT_EQ(state.first_seen.size(), 2u);

  // A card pulses for 2.5 s after it is first listed, then rests.
  const auto pulse = tray_card_outline(items[0], false, 0ms);
  EXPECT_TRUE(pulse.pulsing);
  EXPECT_EQ(pulse.colour, (ui::Rgba8{0, 229, 143, 140}));  // 0.55 of 255
  EXPECT_EQ(pulse.width, 2);
  EXPECT_EQ(tray_card_outline(items[0], false, 2500ms).colour, (ui::Rgba8{34, 34, 34, 255}));
  EXPECT_EQ(tray_card_outline(items[0], true, 3s).colour, items[0].color);

  EXPECT_EQ(tray_card_title(item("c", "x", 3)), "\u25A6 Data c  \u25C6 3");
  EXPECT_EQ(tray_card_title(item("c")), "\u25A6 Data c");

  // A pick ends a palette placement; picking it again puts it back.
  ui.slot.open = true;
  click_tray_card(items[1], ui);
  EXPECT_FALSE(ui.slot.open);
  ASSERT_TRUE(ui.materialize);
  EXPECT_EQ(ui.materialize->id, "b");
  EXPECT_EQ(ui.materialize->w, 2);
  click_tray_card(items[1], ui);
  EXPECT_FALSE(ui.materialize);

  // A node that leaves takes its pick with it, and pulses anew on return.
  click_tray_card(items[1], ui);
  const std::vector<TrayItem> left{item("a")};
  tray_housekeeping(state, left, ui, t0 + 5s);
  EXPECT_FALSE(ui.materialize);
  EXPECT_FALSE(state.first_seen.contains("b"));
  tray_housekeeping(state, items, ui, t0 + 6s);
  EXPECT_EQ(state.first_seen.at("b"), t0 + 6s);
  EXPECT_EQ(state.first_seen.at("a"), t0);
}

TEST(GuiChromeTray, TheHeaderFoldsTheCardsAndCountsThem) {
  ui::HeadlessFrame frame;
  TrayState state;
  canvas::UiState ui;
  const std::vector<TrayItem> items{item("a"), item("b", ""), item("c")};
  auto draw = [&](const ui::InputFrame& in, ui::RecordingPainter* rec) {
    frame.run(in, [&] {
      ui::in_window("tray", {0, 700}, {1280, 60},
                    [&] { draw_construction_tray(items, ui, state, TrayClock::now(), rec); });
    });
  };
  ui::RecordingPainter rec;
  draw({}, &rec);
  std::vector<std::string> texts;
  for (const auto& op : rec.of(ui::PaintOp::Kind::Text)) texts.push_back(op.text);
  EXPECT_EQ(texts.front(), "\u25C6 3 TO PLACE");
  const auto header = rec.of(ui::PaintOp::Kind::Text).front().a;
  ui::InputFrame in;
  in.mouse_x = header.x + 4;
  in.mouse_y = header.y + 4;
  draw(in, nullptr);
  in.mouse_down[0] = true;
  draw(in, nullptr);
  in.mouse_down[0] = false;
  draw(in, nullptr);
  EXPECT_TRUE(state.collapsed);
  ui::RecordingPainter folded;
  draw({}, &folded);
  EXPECT_EQ(folded.of(ui::PaintOp::Kind::Text).size(), 1u);  // the header alone
}

TEST(GuiChromeSecrets, APastedKeyInAContextDocumentRefusesTheExportWithTheNodesName) {
  core::GridSnapshot board;
  core::AgentNode doc;
  doc.id = "n1";
  doc.name = "Notes";
  doc.width = doc.height = 1;
  core::AgentNode tool = doc;
  tool.id = "n2";
  tool.name = "Mailer";
  tool.gx = 3;
  tool.tool_env_var = "sk-ant-api03-abcdefghijklmnop";
  board.agents = {doc, tool};
  const std::map<std::string, std::string> docs = {{"n1", "token=sk-ant-api03-abcdefghijklmnop and more"}};
  const std::vector<std::string> ids{"n1", "n2"};
  const auto sel = files::build_selection_swarm(board, ids, docs);
  EXPECT_EQ(sel.secret_suspects, std::vector<std::string>{"Notes"});
  const auto refused = files::check_export_secrets(sel, false);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("these nodes look like they contain a pasted secret value: Notes"), std::string::npos);
  // The same key as a tool's variable is left out, not refused.
  ASSERT_EQ(sel.file.agents.size(), 2u);
  EXPECT_FALSE(sel.file.agents[1].tool_env_var);
}

TEST(GuiChromeSecrets, EveryUnicodeWhiteSpaceSplitsWords) {
  const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                             0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                             0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  auto utf8 = [](char32_t c) {
    std::string out;
    if (c < 0x80)
      out += static_cast<char>(c);
    else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
  };
  for (const char32_t c : spaces) {
    EXPECT_TRUE(core::contains_pasted_secret("word" + utf8(c) + "sk-ant-api03-abcdefghijklmnop"))
        << std::hex << static_cast<uint32_t>(c);
  }
  for (const char* cut : {"\"", "'", "(", ")", ",", ";", "<", "=", ">", "`"}) {
    EXPECT_TRUE(core::contains_pasted_secret(std::string("x") + cut + "sk-ant-api03-abcdefghijklmnop")) << cut;
  }
  EXPECT_FALSE(core::contains_pasted_secret("xsk-ant-api03-abcdefghijklmnop"));  // glued on: no word starts with it
  EXPECT_FALSE(core::contains_pasted_secret(""));
}

TEST(GuiChromeSecrets, TheSecretListing) {
  const auto entries = connection::read_secret_list_entries(nlohmann::json::parse(R"([
    {"name": "A", "updated_by": "op", "updated_at": 17},
    {"name": 5, "updated_by": null, "updated_at": "x"},
    {"updated_at": 18446744073709551615},
    {"name": "B", "updated_at": -4},
    "not an object"
  ])"));
  EXPECT_EQ(entries, (std::vector<connection::SecretEntry>{
                         {"A", "op", 17}, {"?", "", 0}, {"?", "", 0}, {"B", "", -4}, {"?", "", 0}}));
  EXPECT_TRUE(connection::read_secret_list_entries(nlohmann::json::object()).empty());
}

}  // namespace
}  // namespace vumo::gui::chrome
