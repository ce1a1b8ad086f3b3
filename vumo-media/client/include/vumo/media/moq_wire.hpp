#pragma once
// The relay's publish/subscribe wire, spoken over plain QUIC with the ALPN
// "vumo-moq/1" (the desktop client's voice room speaks it too).
//
// Session stream: the client's first bidirectional stream (id 0).
//   - Control messages are text lines ending in "\n", at most
//     kMaxControlLine bytes; words are separated by one space.
//   - client → relay, first line: the request URL, e.g.
//       https://127.0.0.1:4443/?token=room_<32 hex>&comms=bd7e919f20d509e5
//     Admission answers on the same stream with
//       session <publish prefix> <room prefix>      ("-" as room prefix without the right to receive)
//     or closes the connection with application error 426, 401, 500 or 408
//     (no request within the admission deadline) and the status's reason
//     phrase ("Upgrade Required", "Unauthorized", ...).
//   - client → relay afterwards:
//       publish <path>      announce a broadcast; answered "published <path>" or "refused <path>"
//       unpublish <path>    the broadcast ended
//       subscribe <path>    receive the broadcast's groups from now on; answered "subscribed <path>"
//                           or "refused <path>" (a path not yet published may be subscribed)
//   - relay → client afterwards:
//       announce <path>     a broadcast below the room prefix is live (all live ones are
//                           announced right after "session")
//       unannounce <path>   it ended (unpublished, or its publisher left)
//   A malformed line closes the connection with 400 "Bad Request".
//
// Paths: slash-separated, "rooms/<room>/<principal>/<kind>[/...]"; every
// segment non-empty, no "." or "..", bytes 0x21..0x7e and above only, at
// most 256 bytes. A session publishes only below its publish prefix, and
// the segment after it must name a kind of its grant ("audio"); an audio
// broadcast carries the track "opus".
//
// Groups: one unidirectional stream per group, publisher → relay and relay
// → each subscriber, with the same bytes (all integers big-endian):
//   u8  0x47 ('G')
//   u16 path length, path bytes
//   u8  track length, track bytes
//   u64 group sequence
//   then frames until the stream ends:  u64 timestamp (ms)  u32 length  payload
// A frame payload is at most kMaxFramePayload bytes. The relay forwards a
// group only to sessions that subscribed to its path before the group
// began. A subscriber that falls more than kSubscriberBacklog bytes behind
// loses groups (new ones skip it, a group in flight is reset with code 1):
// it never slows the publisher or the other subscribers.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::media {

inline constexpr size_t kMaxControlLine = 4096;
inline constexpr size_t kMaxFramePayload = 64 * 1024;
inline constexpr uint64_t kSubscriberBacklog = 512 * 1024;
inline constexpr uint8_t kGroupMagic = 0x47;
inline constexpr uint64_t kGroupDroppedCode = 1;

struct GroupHeader {
  std::string path;
  std::string track;
  uint64_t sequence = 0;
  friend bool operator==(const GroupHeader&, const GroupHeader&) = default;
};

struct Frame {
  uint64_t timestamp_ms = 0;
  std::string payload;
  friend bool operator==(const Frame&, const Frame&) = default;
};

std::string encode_group_header(const GroupHeader& header);
std::string encode_frame(uint64_t timestamp_ms, std::string_view payload);

// Reads one group stream as its bytes arrive in pieces.
class GroupReader {
 public:
  // Appends bytes; false once the stream is malformed (and from then on).
  bool feed(std::span<const uint8_t> bytes);
  const std::optional<GroupHeader>& header() const { return header_; }
  // The frames completed since the last call.
  std::vector<Frame> take_frames();
  bool failed() const { return failed_; }
  // Bytes fed so far that belong to the header.
  size_t header_size() const { return header_size_; }

 private:
  std::string buf_;
  std::optional<GroupHeader> header_;
  std::vector<Frame> frames_;
  size_t header_size_ = 0;
  bool failed_ = false;
};

// Parses the header at the front of `bytes`: the header and its size, none
// while incomplete, an error when malformed.
base::Result<std::optional<std::pair<GroupHeader, size_t>>> parse_group_header(std::string_view bytes);

// Splits complete "\n"-terminated lines off the front of `buf`; an error when
// a line (or the rest without a line end) is longer than kMaxControlLine.
base::Result<std::vector<std::string>> take_lines(std::string& buf);

// "publish rooms/b/p/audio" → {"publish", "rooms/b/p/audio"}; none unless exactly two words.
std::optional<std::pair<std::string, std::string>> split_command(std::string_view line);

}  // namespace vumo::media
