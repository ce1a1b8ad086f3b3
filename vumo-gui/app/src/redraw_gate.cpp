#include "vumo/gui/app/redraw_gate.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vumo::gui::app {
namespace {

template <class T>
void put(std::vector<char>& out, const T& value) {
  const auto* bytes = reinterpret_cast<const char*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

template <class T>
void put_all(std::vector<char>& out, const ImVector<T>& items) {
  put(out, items.Size);
  const auto* bytes = reinterpret_cast<const char*>(items.Data);
  out.insert(out.end(), bytes, bytes + static_cast<size_t>(items.Size) * sizeof(T));
}

// Everything the GL backend reads of a draw list, field by field (the
// commands carry pointers to callbacks and user data that never change a
// pixel here, and padding that is not ours to compare).
void put_list(std::vector<char>& out, const ImDrawList& list) {
  put_all(out, list.VtxBuffer);
  put_all(out, list.IdxBuffer);
  put(out, list.CmdBuffer.Size);
  for (const ImDrawCmd& cmd : list.CmdBuffer) {
    put(out, cmd.ClipRect);
    put(out, cmd.GetTexID());
    put(out, cmd.VtxOffset);
    put(out, cmd.IdxOffset);
    put(out, cmd.ElemCount);
    put(out, cmd.UserCallback != nullptr);
  }
}

bool same_vertex(const ImDrawVert& a, const ImDrawVert& b) { return std::memcmp(&a, &b, sizeof(ImDrawVert)) == 0; }

// A changed region is grown by this many pixels each way: antialiased edges
// and rounding of the scissor take a pixel or so past the vertices.
constexpr int kDamageMargin = 2;

}  // namespace

std::optional<RedrawGate::Region> RedrawGate::damage_of(const ImDrawData& data, int width, int height) const {
  if (invalid_ || shown_.size() < header_bytes_ || header_bytes_ == 0 ||
      std::memcmp(next_.data(), shown_.data(), header_bytes_) != 0 ||
      static_cast<size_t>(data.CmdListsCount) != lists_.size())
    return std::nullopt;
  float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
  const auto take = [&](const ImDrawVert& v, const float* clip) {
    x0 = std::min(x0, std::max(v.pos.x, clip[0]));
    y0 = std::min(y0, std::max(v.pos.y, clip[1]));
    x1 = std::max(x1, std::min(v.pos.x, clip[2]));
    y1 = std::max(y1, std::min(v.pos.y, clip[3]));
  };
  for (int i = 0; i < data.CmdListsCount; ++i) {
    const ImDrawList& now = *data.CmdLists[i];
    const List& was = lists_[static_cast<size_t>(i)];
    // Only moved or recoloured vertices are a region; anything else (a
    // triangle more, another texture or clip) repaints the whole picture.
    if (static_cast<size_t>(now.VtxBuffer.Size) != was.vertices.size() ||
        static_cast<size_t>(now.IdxBuffer.Size) != was.indices.size() ||
        static_cast<size_t>(now.CmdBuffer.Size) != was.commands.size() ||
        std::memcmp(now.IdxBuffer.Data, was.indices.data(), was.indices.size() * sizeof(ImDrawIdx)) != 0)
      return std::nullopt;
    for (int c = 0; c < now.CmdBuffer.Size; ++c) {
      const ImDrawCmd& cmd = now.CmdBuffer[c];
      const Command& old = was.commands[static_cast<size_t>(c)];
      const float clip[4] = {cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w};
      if (std::memcmp(clip, old.clip, sizeof(clip)) != 0 || cmd.VtxOffset != old.vtx_offset ||
          cmd.IdxOffset != old.idx_offset || cmd.ElemCount != old.elements || cmd.GetTexID() != old.texture ||
          cmd.UserCallback != nullptr)
        return std::nullopt;
      for (unsigned e = 0; e + 3 <= cmd.ElemCount; e += 3) {
        const unsigned at[3] = {cmd.VtxOffset + now.IdxBuffer[static_cast<int>(cmd.IdxOffset + e)],
                                cmd.VtxOffset + now.IdxBuffer[static_cast<int>(cmd.IdxOffset + e + 1)],
                                cmd.VtxOffset + now.IdxBuffer[static_cast<int>(cmd.IdxOffset + e + 2)]};
        bool moved = false;
        for (unsigned v : at) {
          if (v >= was.vertices.size()) return std::nullopt;
          moved = moved || !same_vertex(now.VtxBuffer[static_cast<int>(v)], was.vertices[v]);
        }
        if (!moved) continue;
        // The triangle as it was and as it is.
        for (unsigned v : at) {
          take(now.VtxBuffer[static_cast<int>(v)], clip);
          take(was.vertices[v], clip);
        }
      }
    }
  }
  if (x1 < x0 || y1 < y0) return Region{};  // nothing that shows moved
  const float sx = data.FramebufferScale.x, sy = data.FramebufferScale.y;
  if (!(sx > 0 && sy > 0)) return std::nullopt;
  Region r;
  r.x0 = std::clamp(static_cast<int>(std::floor((x0 - data.DisplayPos.x) * sx)) - kDamageMargin, 0, width);
  r.y0 = std::clamp(static_cast<int>(std::floor((y0 - data.DisplayPos.y) * sy)) - kDamageMargin, 0, height);
  r.x1 = std::clamp(static_cast<int>(std::ceil((x1 - data.DisplayPos.x) * sx)) + kDamageMargin, 0, width);
  r.y1 = std::clamp(static_cast<int>(std::ceil((y1 - data.DisplayPos.y) * sy)) + kDamageMargin, 0, height);
  return r;
}

bool RedrawGate::due(bool input, bool replicated, Clock::time_point now, std::optional<Clock::time_point> asked) {
  ++frames_;
  const bool beat = !laid_out_at_ || now - *laid_out_at_ >= kHeartbeat;
  const bool step = asked && now >= *asked;
  if (!(input || replicated || moving_ || invalid_ || beat || step)) return false;
  laid_out_at_ = now;
  ++laid_out_;
  return true;
}

bool RedrawGate::changed(const ImDrawData& data, int width, int height, uint32_t clear) {
  next_.clear();
  put(next_, width);
  put(next_, height);
  put(next_, clear);
  put(next_, data.DisplayPos);
  put(next_, data.DisplaySize);
  put(next_, data.FramebufferScale);
  const size_t header = next_.size();
  for (int i = 0; i < data.CmdListsCount; ++i) put_list(next_, *data.CmdLists[i]);
  const bool same =
      !invalid_ && next_.size() == shown_.size() && std::memcmp(next_.data(), shown_.data(), next_.size()) == 0;
  moving_ = !same;
  if (same) return false;
  damage_ = damage_of(data, width, height);
  invalid_ = false;
  shown_.swap(next_);
  header_bytes_ = header;
  lists_.resize(static_cast<size_t>(data.CmdListsCount));
  for (int i = 0; i < data.CmdListsCount; ++i) {
    const ImDrawList& from = *data.CmdLists[i];
    List& to = lists_[static_cast<size_t>(i)];
    to.vertices.assign(from.VtxBuffer.Data, from.VtxBuffer.Data + from.VtxBuffer.Size);
    to.indices.assign(from.IdxBuffer.Data, from.IdxBuffer.Data + from.IdxBuffer.Size);
    to.commands.clear();
    for (const ImDrawCmd& cmd : from.CmdBuffer)
      to.commands.push_back({{cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w},
                             cmd.VtxOffset,
                             cmd.IdxOffset,
                             cmd.ElemCount,
                             cmd.GetTexID()});
  }
  ++drawn_;
  return true;
}

}  // namespace vumo::gui::app
