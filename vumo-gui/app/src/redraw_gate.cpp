#include "vumo/gui/app/redraw_gate.hpp"

#include <imgui.h>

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

}  // namespace

bool RedrawGate::due(bool input, bool replicated, Clock::time_point now) {
  ++frames_;
  const bool beat = !laid_out_at_ || now - *laid_out_at_ >= kHeartbeat;
  if (!(input || replicated || moving_ || invalid_ || beat)) return false;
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
  for (int i = 0; i < data.CmdListsCount; ++i) put_list(next_, *data.CmdLists[i]);
  const bool same = !invalid_ && next_.size() == shown_.size() &&
                    std::memcmp(next_.data(), shown_.data(), next_.size()) == 0;
  moving_ = !same;
  if (same) return false;
  invalid_ = false;
  shown_.swap(next_);
  ++drawn_;
  return true;
}

}  // namespace vumo::gui::app
