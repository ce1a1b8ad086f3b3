// The construction tray against a real engine: a board whose three nodes
// wait for a cell, a client link in this process, the tray drawn in a
// headless frame with a synthetic click on a card, then a click on a free
// cell through the canvas, and the engine's node list read back.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "canvas_test_support.hpp"
#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"
#include "vumo/base/encoding.hpp"
#include "vumo/gui/canvas/canvas_systems.hpp"
#include "vumo/gui/canvas/receivers.hpp"
#include "vumo/gui/chrome/bottom_chrome.hpp"
#include "vumo/gui/ui/headless_frame.hpp"
#include "vumo/gui/ui/region.hpp"
#include "vumo/net/link_client_app.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::chrome {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kBoard = R"(pipes = []
cam_x = 0.0
cam_y = 0.0
cam_zoom = 1.0
wires = []
loaders = []
prompt_loaders = []
http_fetch_loaders = []
webhook_loaders = []
trash = []
last_seq = 0
last_hash = ""

[[agents]]
id = "made-c"
name = "Gamma"
gx = 0
gy = 0
width = 1
height = 1
template_id = "builtin-table"
unplaced = true
created_by = "agent-x"

[[agents]]
id = "made-a"
name = "Alpha"
gx = 0
gy = 0
width = 1
height = 1
template_id = "builtin-context"
unplaced = true

[[agents]]
id = "made-b"
name = "Beta"
gx = 0
gy = 0
width = 2
height = 1
template_id = "builtin-vault"
unplaced = true
created_by = "agent-y"
)";

std::map<std::string, std::string> admin() { return {{"Authorization", "Bearer " + std::string(e2e::kE2eApiKey)}}; }

TEST(gui_chrome_tray_e2e, ThreeMadeNodesGiveThreeCardsAndAPickedOneIsPlacedOnAFreeCell) {
  e2e::TempDir data;
  { std::ofstream(data.path() / "snapshot.toml") << kBoard; }
  e2e::Child engine(e2e::program_path("vumo-engine"), {}, e2e::isolated_engine_env(data), data.path());
  const int port = e2e::api_port(engine, 30s);
  ASSERT_NE(port, 0) << engine.stderr_text();
  ASSERT_TRUE(engine.wait_for_output("first Update tick complete", 30s));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto info = e2e::http_request("GET", base + "/api/v1/connect-info", {}, admin());
  ASSERT_EQ(info.status, 200) << info.body;
  const json j = json::parse(info.body);
  auto token = base::base64_decode(j["connect_token"].get<std::string>());
  ASSERT_TRUE(token);
  auto client = net::LinkClientApp::connect(j["ws_url"].get<std::string>(), *token, 10s);
  ASSERT_TRUE(client) << client.error().reason;
  auto& world = (*client)->world();
  canvas::testing::Lines lines;
  world.insert_resource(canvas::CanvasState{canvas::CanvasModel(lines.log()), {}, {}, {}, {}, {}, {}});

  auto pump = [&] {
    (*client)->frame();
    canvas::receive_catalog(world);
    std::this_thread::sleep_for(15ms);
  };
  std::vector<TrayItem> items;
  for (int i = 0; i < 600 && items.size() < 3; ++i) {
    pump();
    items = tray_items(world);
  }
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].id, "made-a");  // by id, whatever the replication order
  EXPECT_EQ(items[1].id, "made-b");
  EXPECT_EQ(items[2].id, "made-c");
  EXPECT_EQ(items[0].by, "?");
  EXPECT_EQ(items[1].by, "agent-y");

  // The tray drawn: three cards; a click on the second picks it.
  ui::HeadlessFrame frame;
  TrayState tray;
  auto& ui_state = world.get_resource<canvas::CanvasState>()->model.ui;
  auto draw = [&](const ui::InputFrame& in, ui::RecordingPainter* rec) {
    frame.run(in, [&] {
      ui::in_window("tray", {0, 740}, {1280, 60},
                    [&] { draw_construction_tray(items, ui_state, tray, TrayClock::now(), rec); });
    });
  };
  ui::RecordingPainter rec;
  draw({}, &rec);
  std::vector<ui::Vec2> cards;
  for (const auto& op : rec.of(ui::PaintOp::Kind::RectFilled))
    if (op.b.x - op.a.x == kCardWidth) cards.push_back(op.a);
  ASSERT_EQ(cards.size(), 3u);
  ui::InputFrame in;
  in.mouse_x = cards[1].x + 20;
  in.mouse_y = cards[1].y + 20;
  draw(in, nullptr);
  in.mouse_down[0] = true;
  draw(in, nullptr);
  in.mouse_down[0] = false;
  draw(in, nullptr);
  ASSERT_TRUE(ui_state.materialize);
  EXPECT_EQ(ui_state.materialize->id, "made-b");

  // A click on a free cell places it.
  canvas::testing::FakeClipboard clipboard;
  canvas::CanvasFrame f;
  f.canvas = canvas::Rect{{0, 0}, {1280, 700}};
  f.pointer.pos = ui::Vec2{5 * canvas::kCellPoints + 10, 4 * canvas::kCellPoints + 10};
  for (const bool down : {false, true, false}) {
    f.pointer.down[0] = down;
    f.now = canvas::Clock::now();
    (*client)->frame();
    ASSERT_TRUE(canvas::run_canvas_frame(world, f, &clipboard));
    std::this_thread::sleep_for(15ms);
  }
  // The engine's board, as it replicates back: the node at that cell, no
  // longer waiting.
  auto placed = [&] {
    for (auto [e, id, pos] : world.view<const protocol::NodeId, const protocol::GridPos>()) {
      if (id.value == "made-b") return pos.x == 5 && pos.y == 4 && !world.has<protocol::Unplaced>(e);
    }
    return false;
  };
  for (int i = 0; i < 400 && !placed(); ++i) pump();
  EXPECT_TRUE(placed());
  // Placed, it leaves the tray.
  for (int i = 0; i < 200 && tray_items(world).size() != 2; ++i) pump();
  EXPECT_EQ(tray_items(world).size(), 2u);
}

}  // namespace
}  // namespace vumo::gui::chrome
