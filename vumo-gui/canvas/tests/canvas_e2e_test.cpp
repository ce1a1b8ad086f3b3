// The canvas against a real engine: a client link in this process, the
// canvas model driven with synthetic pointer and keys, its commands sent on
// the link, the engine's board read back over its API and by replication.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "canvas_test_support.hpp"
#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"
#include "vumo/base/encoding.hpp"
#include "vumo/gui/canvas/avatar_input.hpp"
#include "vumo/gui/canvas/board_paint.hpp"
#include "vumo/gui/canvas/camera_view.hpp"
#include "vumo/gui/canvas/canvas_systems.hpp"
#include "vumo/gui/canvas/receivers.hpp"
#include "vumo/net/link_client_app.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/replication/replication.hpp"

namespace vumo::gui::canvas {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using nlohmann::json;
namespace tk = terminals::key;

std::map<std::string, std::string> admin() { return {{"Authorization", "Bearer " + std::string(e2e::kE2eApiKey)}}; }

struct Board {
  std::unique_ptr<e2e::TempDir> data = std::make_unique<e2e::TempDir>();
  std::optional<e2e::Child> engine;
  std::string base;
  std::unique_ptr<net::LinkClientApp> client;
  Lines lines;
  FakeClipboard clipboard;
  ui::PointerState pointer;
  Rect canvas{{0, 0}, {1280, 800}};

  void start() {
    engine.emplace(e2e::program_path("vumo-engine"), std::vector<std::string>{}, e2e::isolated_engine_env(*data),
                   data->path());
    const int port = e2e::api_port(*engine, 30s);
    ASSERT_NE(port, 0) << engine->stderr_text();
    ASSERT_TRUE(engine->wait_for_output("first Update tick complete", 30s));
    base = "http://127.0.0.1:" + std::to_string(port);
    auto info = e2e::http_request("GET", base + "/api/v1/connect-info", {}, admin());
    ASSERT_EQ(info.status, 200) << info.body;
    const json j = json::parse(info.body);
    auto token = base::base64_decode(j["connect_token"].get<std::string>());
    ASSERT_TRUE(token) << token.error();
    auto c = net::LinkClientApp::connect(j["ws_url"].get<std::string>(), *token, 10s);
    ASSERT_TRUE(c) << c.error().reason;
    client = std::move(*c);
    client->world().insert_resource(CanvasLog{lines.log()});
    client->world().insert_resource(CanvasState{CanvasModel(lines.log()), {}, {}, {}, {}, {}, {}});
    ASSERT_TRUE(pump_until([&] { return client->world().init_resource<Catalog>().catalog.has_value(); }));
  }

  ecs::World& world() { return client->world(); }
  CanvasState& state() { return world().init_resource<CanvasState>(); }

  CanvasStep frame(std::vector<terminals::TermInputEvent> keys = {}, std::vector<terminals::DroppedFile> drops = {}) {
    client->frame();
    receive_catalog(world());
    CanvasFrame f;
    f.canvas = canvas;
    f.pointer = pointer;
    f.keys = std::move(keys);
    f.drops = std::move(drops);
    auto step = run_canvas_frame(world(), f, &clipboard);
    EXPECT_TRUE(step.has_value());
    std::this_thread::sleep_for(15ms);  // a frame's pace
    return step.value_or(CanvasStep{});
  }
  template <class Pred>
  bool pump_until(Pred pred, std::chrono::milliseconds limit = 10s) {
    return vumo::testing::wait_until(
        [&] {
          client->frame();
          receive_catalog(world());
          return pred();
        },
        limit, 15ms);
  }
  void key(int k, bool ctrl = false, bool shift = false) {
    frame({press(k, ctrl, shift)});
    frame({release(k)});
  }
  void click(ui::Vec2 at) {
    pointer.pos = at;
    frame();
    pointer.down[0] = true;
    frame();
    pointer.down[0] = false;
    frame();
  }
  void drag(ui::Vec2 from, ui::Vec2 to) {
    pointer.pos = from;
    frame();
    pointer.down[0] = true;
    frame();
    for (int i = 1; i <= 4; ++i) {
      pointer.pos = ui::Vec2{from.x + (to.x - from.x) * static_cast<float>(i) / 4,
                             from.y + (to.y - from.y) * static_cast<float>(i) / 4};
      frame();
    }
    pointer.down[0] = false;
    frame();
  }
  json list(const char* what) {
    auto r = e2e::http_request("GET", base + "/api/v1/" + what, {}, admin());
    return r.status == 200 ? json::parse(r.body)[what] : json::array();
  }
  std::optional<json> node(const std::string& id) {
    for (const auto& n : list("nodes"))
      if (n.value("id", "") == id) return n;
    return std::nullopt;
  }
  bool has_wire(const std::string& from, const std::string& to) {
    for (const auto& w : list("wires")) {
      const std::string dump = w.dump();
      if (dump.find('"' + from + '"') != std::string::npos && dump.find('"' + to + '"') != std::string::npos)
        return true;
    }
    return false;
  }
  // Frames until the engine's API agrees.
  template <class Pred>
  bool engine_until(Pred pred, std::chrono::milliseconds limit = 10s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (pred()) return true;
      for (int i = 0; i < 5; ++i) frame();
    }
    return false;
  }
  // Places one agent at cell (gx, gy) and returns its id.
  std::string place_agent(int gx, int gy) {
    const auto palette = build_palette_items(world().init_resource<Catalog>());
    size_t slot = palette.size();
    for (size_t i = 0; i < palette.size(); ++i)
      if (palette[i].id == "builtin-agent") slot = i;
    EXPECT_LT(slot, 9u);
    if (state().model.ui.tool() != slot) key(static_cast<int>('1' + slot));
    click(cell_centre(gx, gy));
    std::string id;
    for (const auto& e : state().model.pending.entries)
      if (const auto* p = std::get_if<net::cmd::PlaceFromTemplate>(&e.cmd)) id = p->id;
    return id;
  }
  const NodeRow* row(const std::string& id) {
    for (const auto& r : state().board.rows)
      if (r.id == id) return &r;
    return nullptr;
  }
};

TEST(gui_canvas_e2e, PlaceDragWireDeleteUndoThroughTheModel) {
  Board b;
  ASSERT_NO_FATAL_FAILURE(b.start());
  const std::string a = b.place_agent(2, 2);
  ASSERT_FALSE(a.empty());
  // The ghost shows until the board has the node, then the entry is pruned.
  b.frame();
  const NodeRow* ghost = b.row(a);
  ASSERT_NE(ghost, nullptr);
  EXPECT_TRUE(ghost->ghost);
  ASSERT_TRUE(b.engine_until([&] { return b.node(a).has_value(); })) << b.list("nodes").dump();
  ASSERT_TRUE(b.engine_until([&] { return b.row(a) != nullptr && !b.row(a)->ghost; }));
  EXPECT_TRUE(b.state().model.pending.entries.empty());

  b.key(tk::Escape);
  b.drag(cell_centre(2, 2), cell_centre(6, 3));
  // Once the entry is pruned the row is the engine's own.
  ASSERT_TRUE(b.engine_until([&] {
    return b.state().model.pending.entries.empty() && b.row(a) != nullptr && b.row(a)->gx == 6 && b.row(a)->gy == 3;
  }));

  const std::string second = b.place_agent(12, 3);
  b.key(tk::Escape);
  ASSERT_TRUE(b.engine_until([&] { return b.row(second) != nullptr && !b.row(second)->ghost; }));
  b.pointer.alt = true;
  b.drag(cell_centre(6, 3), cell_centre(12, 3));
  b.pointer.alt = false;
  ASSERT_TRUE(b.engine_until([&] { return b.has_wire(a, second); })) << b.list("wires").dump();

  b.click(cell_centre(6, 3));
  EXPECT_EQ(b.state().model.ui.selection, std::set<std::string>{a});
  b.key(tk::Delete);
  ASSERT_TRUE(b.engine_until([&] { return !b.node(a).has_value(); }));
  b.key('Z', true);
  ASSERT_TRUE(b.engine_until([&] { return b.node(a).has_value(); }));
}

TEST(gui_canvas_e2e, CopyPasteAndEnterStampTwoAgentsWithTheirWire) {
  Board b;
  ASSERT_NO_FATAL_FAILURE(b.start());
  const std::string a = b.place_agent(2, 2);
  const std::string c = b.place_agent(5, 2);
  b.key(tk::Escape);
  ASSERT_TRUE(b.engine_until([&] { return b.row(a) && !b.row(a)->ghost && b.row(c) && !b.row(c)->ghost; }));
  b.pointer.alt = true;
  b.drag(cell_centre(2, 2), cell_centre(5, 2));
  b.pointer.alt = false;
  ASSERT_TRUE(b.engine_until([&] { return b.has_wire(a, c); }));
  b.pointer.ctrl = true;  // a Ctrl-drag marquee over both
  b.drag({100, 100}, cell_centre(7, 4));
  b.pointer.ctrl = false;
  ASSERT_EQ(b.state().model.ui.selection, (std::set<std::string>{a, c}));
  b.key('C', true);
  ASSERT_TRUE(b.clipboard.value);
  EXPECT_TRUE(b.lines.has("[blueprint] copied 2 node(s) + 1 wire(s) to the clipboard"));
  b.key('V', true);
  ASSERT_TRUE(b.state().model.ui.pending_stamp);
  b.pointer.pos = cell_centre(3, 8);
  b.key(tk::Enter);
  EXPECT_TRUE(b.lines.has("[blueprint] STAMP send (enter): 2 nodes, 1 wires"));
  ASSERT_TRUE(b.engine_until([&] { return b.list("nodes").size() == 4 && b.list("wires").size() == 2; }))
      << b.list("nodes").dump() << b.list("wires").dump();
  std::set<std::string> ids;
  for (const auto& n : b.list("nodes")) ids.insert(n.value("id", ""));
  EXPECT_EQ(ids.size(), 4u);
  // A swarm file without agents pastes nothing.
  b.clipboard.value = R"({"agents":[],"wires":[]})";
  b.key('V', true);
  EXPECT_FALSE(b.state().model.ui.pending_stamp);
}

TEST(gui_canvas_e2e, ADroppedTextFileBecomesAContextNodeHoldingItsText) {
  Board b;
  ASSERT_NO_FATAL_FAILURE(b.start());
  b.pointer.pos = cell_centre(4, 4);
  b.frame({}, {terminals::DroppedFile{"notes.md", std::nullopt, "# plan\nship it"}});
  ASSERT_TRUE(b.engine_until([&] {
    const BoardCopy board = read_board_copy(b.world());
    for (const auto& n : board.snapshot.agents) {
      auto doc = board.docs.find(n.id);
      if (n.name == "notes.md" && n.gx == 4 && n.gy == 4 && doc != board.docs.end() && doc->second == "# plan\nship it")
        return n.template_id == "builtin-context";
    }
    return false;
  })) << b.list("nodes").dump();
}

// The engine moves the avatar on every tick of its fixed step while the
// input holds; the prediction stepping the same rule from the same start over
// the same number of steps lands on exactly the engine's position.
TEST(gui_canvas_e2e, PredictionLandsOnTheEnginesAvatarPosition) {
  namespace pc = protocol;
  Board b;
  b.start();
  auto placed = e2e::http_request("POST", b.base + "/api/v1/place",
                                  R"({"name":"wall","node_kind":"context","gx":2,"gy":0})", admin());
  ASSERT_EQ(placed.status, 200) << placed.body;
  b.world().spawn(pc::CursorPos{0, 0}, pc::CursorMeta{b.client->client_id(), "", {1, 2, 3}}, pc::CursorDrag{},
                  pc::CursorMarquee{}, replication::Replicate{});
  // The engine's own position, as an observer on a second link sees it
  // (the mover's link keeps confirmed values aside for its prediction).
  auto info = e2e::http_request("GET", b.base + "/api/v1/connect-info", {}, admin());
  ASSERT_EQ(info.status, 200) << info.body;
  const json j = json::parse(info.body);
  auto token = base::base64_decode(j["connect_token"].get<std::string>());
  ASSERT_TRUE(token);
  auto observer = net::LinkClientApp::connect(j["ws_url"].get<std::string>(), *token, 10s);
  ASSERT_TRUE(observer) << observer.error().reason;
  const uint64_t mover = b.client->client_id();
  const auto avatar = [&]() -> std::optional<pc::AvatarPos> {
    (*observer)->frame();
    for (auto [e, pos, meta] : (*observer)->world().view<const pc::AvatarPos, const pc::CursorMeta>())
      if (meta.client_id == mover) return pos;
    return std::nullopt;
  };
  const auto wall_seen = [&] {
    for (auto [e, pos] : b.world().view<const pc::GridPos>().with<replication::Replicated>())
      if (pos.x == 2) return true;
    return false;
  };
  ASSERT_TRUE(b.pump_until([&] { return avatar().has_value() && wall_seen(); }, 20s));
  // Frames until two readings in a row agree.
  const auto settle = [&](std::optional<pc::AvatarPos>& last) {
    return b.pump_until([&] {
      const auto now = avatar();
      const bool same = last && now && now->x == last->x && now->y == last->y;
      last = now;
      return same;
    });
  };
  std::optional<pc::AvatarPos> first;
  ASSERT_TRUE(settle(first));
  const pc::AvatarPos start = *first;
  const net::AvatarInputs go{1, 0.1f, 0, true}, stop{0, 0, 0, true};
  uint32_t tick = 0;
  const auto until = Clock::now() + 1500ms;  // some 96 engine ticks
  while (Clock::now() < until) {
    ASSERT_TRUE(b.client->send_inputs(tick++, go));
    b.client->frame();
    (*observer)->frame();
    std::this_thread::sleep_for(10ms);
  }
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(b.client->send_inputs(tick++, stop));
    b.client->frame();
    (*observer)->frame();
    std::this_thread::sleep_for(20ms);
  }
  std::optional<pc::AvatarPos> settled;
  ASSERT_TRUE(settle(settled));
  // The prediction over a world holding the same replicated nodes.
  ecs::World w;
  for (auto [e, pos, size, kind] :
       b.world().view<const pc::GridPos, const pc::GridSize, const pc::NodeKindTag>().with<replication::Replicated>())
    w.spawn(pos, size, kind);
  const auto me = w.spawn(start, pc::CursorMeta{1, "me", {1, 2, 3}}, replication::Predicted{});
  w.insert_resource(AvatarInputState{go, 0, 0});
  int matched_at = -1;
  for (int step = 1; step <= 400 && matched_at < 0; ++step) {
    predicted_avatar_movement(w, 1.0f / 64);
    const auto* pos = w.get<pc::AvatarPos>(me);
    if (pos->x == settled->x && pos->y == settled->y) matched_at = step;
  }
  EXPECT_GE(matched_at, 64) << "engine at " << settled->x << "," << settled->y << " from " << start.x << "," << start.y;
  EXPECT_LT(settled->x, 2.0f - 0.29f);  // the wall stopped it; it slid along
  EXPECT_GT(settled->y, start.y);
}

// The engine sends the client the bugs its camera shows (and a few cells
// around), and the board paints those: none while the canvas looks far off,
// the wave once it pans to the pilot, each within reach of the view.
TEST(gui_canvas_e2e, BugsArriveForTheAreaTheCameraShows) {
  namespace pc = protocol;
  Board b;
  b.start();
  b.world().spawn(pc::CursorPos{0, 0}, pc::CursorMeta{b.client->client_id(), "", {1, 2, 3}}, pc::CursorDrag{},
                  pc::CursorMarquee{}, replication::Replicate{});
  Cam far_off;
  far_off.pan_x = -64.0f * 1000;
  far_off.pan_y = -64.0f * 1000;
  Cam on_pilot;
  on_pilot.pan_x = b.canvas.max.x / 2;
  on_pilot.pan_y = b.canvas.max.y / 2;
  const auto painted_bugs = [&] {
    BoardPaint board;
    gather_presence(b.world(), board, {});
    return board.bugs;
  };
  uint32_t tick = 0;
  const auto pilot_frame = [&](const Cam& cam) {
    report_camera_view(b.world(), camera_view_of(Mapping::of(b.canvas, cam), b.canvas));
    EXPECT_TRUE(b.client->send_inputs(tick++, net::AvatarInputs{0, 0, 0, true}));
    b.client->frame();
    std::this_thread::sleep_for(15ms);
  };
  const auto wave_on = [&] {
    for (auto [e, wave] : b.world().view<const pc::WaveState>())
      if (wave.alive > 0) return true;
    return false;
  };
  for (const auto until = Clock::now() + 15s; Clock::now() < until && !wave_on();) pilot_frame(far_off);
  ASSERT_TRUE(wave_on()) << "the embodied client woke no wave";
  for (int i = 0; i < 30; ++i) pilot_frame(far_off);
  EXPECT_TRUE(painted_bugs().empty());

  for (const auto until = Clock::now() + 10s; Clock::now() < until && painted_bugs().size() < 6;) pilot_frame(on_pilot);
  const auto bugs = painted_bugs();
  EXPECT_GE(bugs.size(), 6u);
  const net::CameraView view = camera_view_of(Mapping::of(b.canvas, on_pilot), b.canvas);
  for (const auto& bug : bugs) {
    EXPECT_GE(bug.x, view.min_x - 7) << bug.id;
    EXPECT_LE(bug.x, view.max_x + 7) << bug.id;
    EXPECT_GE(bug.y, view.min_y - 7) << bug.id;
    EXPECT_LE(bug.y, view.max_y + 7) << bug.id;
  }

  // Panned away again, the bugs the client held are despawned at the peer
  // (the wave goes on); panned back, each returns whole, once.
  for (const auto until = Clock::now() + 10s; Clock::now() < until && !painted_bugs().empty();) pilot_frame(far_off);
  EXPECT_TRUE(painted_bugs().empty());
  ASSERT_TRUE(wave_on());
  for (const auto until = Clock::now() + 10s; Clock::now() < until && painted_bugs().size() < 6;) pilot_frame(on_pilot);
  const auto back = painted_bugs();
  EXPECT_GE(back.size(), 6u);
  std::set<uint32_t> ids;
  for (const auto& bug : back) EXPECT_TRUE(ids.insert(bug.id).second) << "painted twice: " << bug.id;
}

}  // namespace
}  // namespace vumo::gui::canvas
