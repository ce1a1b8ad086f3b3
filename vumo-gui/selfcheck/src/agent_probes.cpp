#include "vumo/gui/selfcheck/agent_probes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "vumo/base/utf8.hpp"
#include "vumo/gui/selfcheck/frame.hpp"

namespace vumo::gui::selfcheck {
namespace {

constexpr uint64_t kTokenBytes = 9;
constexpr uint64_t kTokensPerLine = 6;
constexpr uint64_t kLineBytes = kTokenBytes * kTokensPerLine + 1;

std::string token(uint64_t n) { return fmt::format("{:08}-", n); }

}  // namespace

std::string oversize_reason(uint64_t size) {
  return fmt::format("size {} is above the limit of {} bytes", size, kMaxSizedPayload);
}

base::Result<std::string> build_sized_payload(uint64_t size) {
  if (size > kMaxSizedPayload) return base::Err(oversize_reason(size));
  std::string out;
  out.reserve(static_cast<size_t>(size) + 16);
  for (uint64_t n = 0; out.size() < size; ++n) {
    out += token(n);
    if (n % kTokensPerLine == kTokensPerLine - 1) out += '\n';
  }
  out.resize(static_cast<size_t>(size));
  return out;
}

std::vector<std::string> size_markers(uint64_t size) {
  const uint64_t whole = kTokensPerLine * (size / kLineBytes) + (size % kLineBytes) / kTokenBytes;
  const uint64_t step = std::max<uint64_t>(1, size / 108);
  const uint64_t count = (whole + step - 1) / step;
  std::vector<std::string> out;
  out.reserve(count);
  for (uint64_t i = 0; i < count; ++i) out.push_back(token(i * step));
  return out;
}

std::string without_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::string_view piece : base::utf8_split(text, base::is_unicode_white_space)) out += piece;
  return out;
}

std::string_view mismatch_shape(std::string_view sent, std::string_view got) {
  constexpr std::string_view kCorrupt = "CORRUPT (neither prefix nor suffix)";
  if (got.empty() || got.size() > sent.size()) return kCorrupt;
  if (sent.ends_with(got)) return "HEAD-CLIPPED (tail intact)";
  if (sent.starts_with(got)) return "TAIL-CLIPPED (head intact)";
  return kCorrupt;
}

std::optional<uint64_t> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

PtyProbeChoice choose_pty_probe(const std::optional<std::string>& sizes, const std::optional<std::string>& pileup) {
  if (sizes) {
    const std::string_view all = *sizes;
    const std::string_view first = base::utf8_trim(all.substr(0, all.find(',')));
    return PtyProbeChoice{PtyProbe::Size, parse_unsigned(first).value_or(kDefaultPtySize)};
  }
  if (pileup == "1") return PtyProbeChoice{PtyProbe::Pileup, 0};
  return PtyProbeChoice{PtyProbe::Echo, 0};
}

std::vector<uint64_t> prompt_sizes_from(const std::optional<std::string>& text) {
  if (!text) return {64, 512, 1100, 1179, 1181, 2400, 6000, 20000};
  std::vector<uint64_t> out;
  std::string_view rest = *text;
  for (;;) {
    const size_t comma = rest.find(',');
    if (auto n = parse_unsigned(base::utf8_trim(rest.substr(0, comma)))) out.push_back(*n);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

std::optional<double> linger_seconds(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto seconds = parse_decimal(*text);
  if (!seconds || !(*seconds > 0)) return std::nullopt;
  return seconds;
}

std::string plain_decimal(double value) {
  std::array<char, 400> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buf.data(), end);
}

uint32_t trigger_frame_limit(const std::optional<std::string>& text) {
  return frame_budget("VUMO_TRIGGER_TIMEOUT_SECS", text, kTriggerDefaultLimit, nullptr);
}

bool start_gate_open(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  // A link could point the gate at anything another user planted.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == ::getuid();
}

std::optional<std::string> env_setting(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !base::utf8_valid(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace vumo::gui::selfcheck
