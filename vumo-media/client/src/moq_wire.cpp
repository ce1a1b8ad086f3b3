#include "vumo/media/moq_wire.hpp"

namespace vumo::media {

namespace {

void put_be(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint64_t get_be(std::string_view in, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(in[at + i]);
  return v;
}

}  // namespace

std::string encode_group_header(const GroupHeader& header) {
  std::string out;
  out.push_back(static_cast<char>(kGroupMagic));
  put_be(out, header.path.size(), 2);
  out += header.path;
  out.push_back(static_cast<char>(header.track.size()));
  out += header.track;
  put_be(out, header.sequence, 8);
  return out;
}

std::string encode_frame(uint64_t timestamp_ms, std::string_view payload) {
  std::string out;
  put_be(out, timestamp_ms, 8);
  put_be(out, payload.size(), 4);
  out += payload;
  return out;
}

base::Result<std::optional<std::pair<GroupHeader, size_t>>> parse_group_header(std::string_view b) {
  using Out = std::optional<std::pair<GroupHeader, size_t>>;
  if (b.empty()) return Out{};
  if (static_cast<uint8_t>(b[0]) != kGroupMagic) return base::Err("not a group stream");
  if (b.size() < 3) return Out{};
  const size_t path_len = get_be(b, 1, 2);
  if (b.size() < 3 + path_len + 1) return Out{};
  const size_t track_len = static_cast<unsigned char>(b[3 + path_len]);
  const size_t total = 3 + path_len + 1 + track_len + 8;
  if (b.size() < total) return Out{};
  GroupHeader h{std::string(b.substr(3, path_len)), std::string(b.substr(4 + path_len, track_len)),
                get_be(b, 4 + path_len + track_len, 8)};
  return Out{std::pair{std::move(h), total}};
}

bool GroupReader::feed(std::span<const uint8_t> bytes) {
  if (failed_) return false;
  buf_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  size_t at = 0;
  if (!header_) {
    auto parsed = parse_group_header(buf_);
    if (!parsed) {
      failed_ = true;
      return false;
    }
    if (!*parsed) return true;
    header_ = std::move((*parsed)->first);
    header_size_ = (*parsed)->second;
    at = header_size_;
  }
  for (;;) {
    if (buf_.size() - at < 12) break;
    const size_t len = get_be(buf_, at + 8, 4);
    if (len > kMaxFramePayload) {
      failed_ = true;
      return false;
    }
    if (buf_.size() - at < 12 + len) break;
    frames_.push_back(Frame{get_be(buf_, at, 8), buf_.substr(at + 12, len)});
    at += 12 + len;
  }
  buf_.erase(0, at);
  return true;
}

std::vector<Frame> GroupReader::take_frames() { return std::exchange(frames_, {}); }

base::Result<std::vector<std::string>> take_lines(std::string& buf) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t nl = buf.find('\n', start);
    if (nl == std::string::npos) break;
    if (nl - start > kMaxControlLine) return base::Err("control line too long");
    lines.emplace_back(buf.substr(start, nl - start));
    start = nl + 1;
  }
  buf.erase(0, start);
  if (buf.size() > kMaxControlLine) return base::Err("control line too long");
  return lines;
}

std::optional<std::pair<std::string, std::string>> split_command(std::string_view line) {
  const size_t sp = line.find(' ');
  if (sp == std::string_view::npos || sp == 0) return std::nullopt;
  const std::string_view arg = line.substr(sp + 1);
  if (arg.empty() || arg.find(' ') != std::string_view::npos) return std::nullopt;
  return std::pair{std::string(line.substr(0, sp)), std::string(arg)};
}

}  // namespace vumo::media
