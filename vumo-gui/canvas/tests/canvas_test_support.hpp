#pragma once
// A canvas model driven frame by frame with synthetic pointer and keys, and
// a log that keeps its lines.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vumo/gui/canvas/model.hpp"
#include "vumo/gui/terminals/term_input.hpp"

namespace vumo::gui::canvas::testing {

struct Lines {
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  base::Log log() const {
    return base::Log([l = lines, m = mu](const base::LogRecord& r) {
      std::lock_guard lock(*m);
      l->push_back(std::string(r.text));
    });
  }
  bool has(std::string_view text) const {
    std::lock_guard lock(*mu);
    for (const auto& l : *lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  size_t count() const {
    std::lock_guard lock(*mu);
    return lines->size();
  }
};

struct FakeClipboard final : terminals::Clipboard {
  std::optional<std::string> value;
  std::optional<std::string> text() override { return value; }
  bool set_text(std::string_view t) override {
    value = std::string(t);
    return true;
  }
};

inline terminals::TermInputEvent press(int key, bool ctrl = false, bool shift = false) {
  return terminals::TermKey{key, true, false, false, ctrl, shift, false};
}
inline terminals::TermInputEvent release(int key) {
  return terminals::TermKey{key, false, false, false, false, false, false};
}

// Screen point of the centre of cell (gx, gy) at the default camera over a
// canvas at the origin.
inline ui::Vec2 cell_centre(int gx, int gy, const Cam& cam = {}) {
  const float c = cam.zoom * kCellPoints;
  return {cam.pan_x + (static_cast<float>(gx) + 0.5f) * c, cam.pan_y + (static_cast<float>(gy) + 0.5f) * c};
}

inline NodeRow agent_row(std::string id, int gx, int gy, int w = 1, int h = 1) {
  NodeRow r;
  r.id = r.name = std::move(id);
  r.gx = gx;
  r.gy = gy;
  r.w = w;
  r.h = h;
  r.kind = 0;
  r.is_agent = true;
  return r;
}

// The model with its inputs, one call per frame.
struct Driver {
  Lines lines;
  CanvasModel model{lines.log()};
  Rect canvas{{0, 0}, {1280, 800}};
  std::vector<NodeRow> rows;
  std::vector<WireRow> wires;
  std::vector<PaletteItem> palette;
  terminals::TermUi term_ui;
  FakeClipboard clipboard;
  CanvasContext ctx;
  ui::PointerState pointer;
  std::optional<Rect> tools;
  Clock::time_point now = Clock::time_point() + std::chrono::hours(1);

  CanvasStep frame(std::vector<terminals::TermInputEvent> keys = {}, std::vector<terminals::DroppedFile> drops = {}) {
    CanvasFrame f;
    f.canvas = canvas;
    f.pointer = pointer;
    f.keys = std::move(keys);
    f.drops = std::move(drops);
    f.tools = tools;
    f.now = now;
    now += std::chrono::milliseconds(16);
    ctx.palette = palette;
    ctx.clipboard = &clipboard;
    auto step = model.step(f, rows, wires, ctx, term_ui);
    pointer.wheel = 0;
    return step;
  }
  CanvasStep key(int k, bool ctrl = false, bool shift = false) {
    auto s = frame({press(k, ctrl, shift)});
    auto r = frame({release(k)});
    s.cmds.insert(s.cmds.end(), r.cmds.begin(), r.cmds.end());
    return s;
  }
  // Press at `from`, move to `to` over a few frames, release there.
  std::vector<net::Cmd> drag(ui::Vec2 from, ui::Vec2 to) {
    std::vector<net::Cmd> cmds;
    auto collect = [&](CanvasStep s) { cmds.insert(cmds.end(), s.cmds.begin(), s.cmds.end()); };
    pointer.pos = from;
    collect(frame());
    pointer.down[0] = true;
    collect(frame());
    for (int i = 1; i <= 4; ++i) {
      pointer.pos = ui::Vec2{from.x + (to.x - from.x) * static_cast<float>(i) / 4,
                             from.y + (to.y - from.y) * static_cast<float>(i) / 4};
      collect(frame());
    }
    pointer.down[0] = false;
    collect(frame());
    return cmds;
  }
  CanvasStep click(ui::Vec2 at, int button = 0) {
    pointer.pos = at;
    frame();
    pointer.down[static_cast<size_t>(button)] = true;
    auto a = frame();
    pointer.down[static_cast<size_t>(button)] = false;
    auto b = frame();
    a.cmds.insert(a.cmds.end(), b.cmds.begin(), b.cmds.end());
    a.intents.insert(a.intents.end(), b.intents.begin(), b.intents.end());
    return a;
  }
};

}  // namespace vumo::gui::canvas::testing
