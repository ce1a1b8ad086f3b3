// libFuzzer target: what a relay client sends, as the relay reads it.
//
//   a<split>\0<stream>   a session stream in pieces of the split's sizes: the
//                        first line is the request URL (its "room_TOKEN" is
//                        replaced by a live room token), the lines after it
//                        publish and subscribe
//   b<split>\0<stream>   a group stream in pieces: its header and frames
//
// Promises checked: lines are whole, short and free of line ends; an
// admitted session is scoped to its grant's room; a publish or subscribe
// allowed lies below the session's own prefix and names a granted kind; a
// group reads to the header and frames whose encoding is the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.hpp"
#include "vumo/media/admission.hpp"
#include "vumo/media/moq_wire.hpp"
#include "vumo/media/registry.hpp"

namespace {

using namespace vumo;
using namespace vumo::media;
using fuzz::check;

constexpr int64_t kNowMs = 1'700'000'000'000;
constexpr std::string_view kPlaceholder = "room_TOKEN";

// The stream cut where the split's bytes say: each byte is the next piece's
// size (0 as 1), the last piece is the rest.
std::vector<std::string_view> pieces(std::string_view split, std::string_view stream) {
  std::vector<std::string_view> out;
  for (unsigned char size : split) {
    if (stream.empty()) break;
    const size_t n = std::min<size_t>(std::max<size_t>(size, 1), stream.size());
    out.push_back(stream.substr(0, n));
    stream.remove_prefix(n);
  }
  if (!stream.empty()) out.push_back(stream);
  return out;
}

struct Rooms {
  RoomRegistry registry;
  std::string token;
  Rooms() {
    token = mint_room_token(registry, RoomGrant{"board", "p1", {MediaKind::Audio}, kNowMs + 3'600'000, true}, kNowMs);
  }
};

Rooms& rooms() {
  static Rooms r;
  return r;
}

// What the relay does with one line of an admitted session.
void command(const SessionScope& scope, const std::string& line) {
  auto cmd = split_command(line);
  if (!cmd) return;  // the relay closes the session
  check(!cmd->first.empty() && !cmd->second.empty() && cmd->second.find(' ') == std::string::npos,
        "a command is two words", line);
  const std::string& path = cmd->second;
  if (!publish_refusal(scope, path)) {
    check(path.starts_with(scope.publish_prefix), "a publish lies below the session's own prefix", line);
    check(path_kind(scope, path).has_value(), "a publish names a granted kind", line);
  }
  if (!subscribe_refusal(scope, path)) {
    check(scope.subscribe && path.starts_with(scope.room_prefix), "a subscribe lies inside the room", line);
  }
}

void session_stream(std::string_view split, std::string_view stream) {
  std::string control;
  std::optional<SessionScope> scope;
  bool awaiting = true;
  auto take = [&](const std::string& line) {
    if (!awaiting) {
      if (scope) command(*scope, line);
      return;
    }
    awaiting = false;
    std::string url = line;
    if (auto at = url.find(kPlaceholder); at != std::string::npos) url.replace(at, kPlaceholder.size(), rooms().token);
    auto verdict = admit_relay_session(rooms().registry, url_query(url), kNowMs);
    if (!verdict) {
      const auto status = verdict.error().status;
      check(status == 401 || status == 426, "a refusal is 401 or 426", line);
      check(!comms_error_text(verdict.error().refusal).empty(), "a refusal has its log text", line);
      return;
    }
    check(verdict->room == "board" && verdict->principal_id == "p1", "admission hands out the token's grant", line);
    scope = session_scope(*verdict);
  };
  for (std::string_view piece : pieces(split, stream)) {
    control.append(piece);
    auto lines = take_lines(control);
    if (!lines) return;  // the relay closes the session
    for (const std::string& line : *lines) {
      check(line.size() <= kMaxControlLine && line.find('\n') == std::string::npos, "a line is whole and short", line);
      take(line);
    }
    check(control.size() <= kMaxControlLine && control.find('\n') == std::string::npos,
          "what is left is one unfinished short line", control);
  }
  // A request sent without its line end still counts.
  if (awaiting) take(control);
}

void group_stream(std::string_view split, std::string_view stream) {
  GroupReader reader;
  std::string written;
  size_t fed = 0;
  for (std::string_view piece : pieces(split, stream)) {
    if (!reader.feed(std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()))) return;
    fed += piece.size();
    if (reader.header() && written.empty()) written = encode_group_header(*reader.header());
    for (const Frame& f : reader.take_frames()) {
      check(f.payload.size() <= kMaxFramePayload, "a frame is at most its cap");
      written += encode_frame(f.timestamp_ms, f.payload);
    }
    check(written.size() <= fed && stream.substr(0, written.size()) == written,
          "the header and frames read are the stream's bytes");
  }
  if (reader.header()) check(reader.header_size() == encode_group_header(*reader.header()).size(), "header size");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const unsigned kind = in.choice(2);
  const std::string_view split = in.piece();
  const std::string_view stream = in.rest();
  if (kind == 0)
    session_stream(split, stream);
  else
    group_stream(split, stream);
  return 0;
}
