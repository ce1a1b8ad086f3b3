#include "vumo/gui/terminals/spectate.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace vumo::gui::terminals {

std::string stream_host_label(std::optional<uint64_t> client_id) {
  if (!client_id) return "host";
  if (const char* user = std::getenv("VUMO_USER")) return user;
  return fmt::format("user-{}", *client_id % 1000);
}

void stream_pty_output(std::span<const StreamSource> sessions, const PtyOutputSender& send,
                       std::optional<uint64_t> client_id, std::set<std::string>& announced,
                       const LineSink& stderr_line) {
  // Without a session there is nothing to label (the label reads the
  // environment, and this runs every frame).
  if (!send || sessions.empty()) return;
  const std::string host = stream_host_label(client_id);
  for (const StreamSource& s : sessions) {
    if (!s.started || !s.output_chunks) continue;
    std::deque<std::string> taken;
    {
      auto chunks = s.output_chunks->lock();
      if (chunks->empty()) continue;
      taken.swap(*chunks);
    }
    if (announced.insert(s.agent_id).second && stderr_line) {
      stderr_line(fmt::format("[gui] SPECTATE-UP streaming {} ({}x{}) as {}", s.agent_id, s.rows, s.cols, host));
    }
    for (std::string& chunk : taken) {
      net::PtyOutput out;
      out.agent_id = s.agent_id;
      out.host = host;
      out.rows = s.rows;
      out.cols = s.cols;
      out.bytes.assign(chunk.begin(), chunk.end());
      send(std::move(out));
    }
  }
}

SpectateView::SpectateView(uint16_t rows, uint16_t cols, std::string host_label, Instant now)
    : screen(rows, cols), host(std::move(host_label)), updated_at(now) {
  screen.replies_enabled = false;
}

void receive_pty_streams(std::span<const net::PtyOutput> received, SpectateViews& views,
                         const std::function<bool(std::string_view)>& hosted, Instant now) {
  for (const net::PtyOutput& msg : received) {
    if (hosted && hosted(msg.agent_id)) continue;
    auto it = views.views.find(msg.agent_id);
    if (it == views.views.end()) {
      it = views.views.try_emplace(msg.agent_id, msg.rows, msg.cols, msg.host, now).first;
    }
    SpectateView& view = it->second;
    if (view.screen.row_count != msg.rows || view.screen.col_count != msg.cols) view.screen.resize(msg.rows, msg.cols);
    view.host = msg.host;
    view.updated_at = now;
    view.parser.feed(view.screen, std::span<const uint8_t>(msg.bytes));
    view.screen.pending_replies.clear();  // never sent anywhere from here
  }
}

}  // namespace vumo::gui::terminals
