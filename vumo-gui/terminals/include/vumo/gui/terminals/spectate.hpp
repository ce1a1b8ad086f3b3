#pragma once
// Terminal output travels through the engine: the hosting client streams
// each agent's raw output chunks up as PtyOutput, and a client that does not
// host the agent keeps a spectate view of it, a screen of its own fed with
// the same bytes through the same parser. A spectate view answers nobody:
// its screen queues no replies, and nothing in it reaches a clipboard.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/gui/terminals/pty_reader.hpp"
#include "vumo/net/messages.hpp"

namespace vumo::gui::terminals {

// How this client names itself on streamed output: $VUMO_USER, else
// "user-" and the client id modulo 1000; "host" before it has an id.
std::string stream_host_label(std::optional<uint64_t> client_id);

// One hosted session as streaming sees it.
struct StreamSource {
  std::string agent_id;
  bool started = false;
  uint16_t rows = 24, cols = 80;
  Shared<std::deque<std::string>> output_chunks;
};

using PtyOutputSender = std::function<void(net::PtyOutput)>;
using LineSink = std::function<void(std::string_view line)>;

// Once a frame while the link is up (`send` set): every started session's
// chunks are moved out whole and sent one message each, in order. The first
// chunk of an agent writes "[gui] SPECTATE-UP streaming <id> (<rows>x<cols>)
// as <host>" once.
void stream_pty_output(std::span<const StreamSource> sessions, const PtyOutputSender& send,
                       std::optional<uint64_t> client_id, std::set<std::string>& announced,
                       const LineSink& stderr_line);

struct SpectateView {
  SpectateView(uint16_t rows, uint16_t cols, std::string host_label, Instant now);
  TermScreen screen;
  TermParser parser;  // keeps a sequence or character cut between messages
  std::string host;
  Instant updated_at;
};

// World resource.
struct SpectateViews {
  std::map<std::string, SpectateView> views;
};

// `hosted(agent_id)`: this client hosts a started session of it; its
// messages change no view.
void receive_pty_streams(std::span<const net::PtyOutput> received, SpectateViews& views,
                         const std::function<bool(std::string_view agent_id)>& hosted, Instant now);

}  // namespace vumo::gui::terminals
