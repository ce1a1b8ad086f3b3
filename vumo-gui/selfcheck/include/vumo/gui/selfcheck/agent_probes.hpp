#pragma once
// The texts and settings of the self-checks that host agents: the sized
// probe payload and the markers that find it again on a terminal, the shapes
// of a prompt that came back different, and the readings of the modes'
// environment variables. Plain functions, no world.
//
//   auto body = build_sized_payload(4000);    // 72 lines of "00000000-..."
//   size_markers(4000);                       // 12 tokens, 0 to 407 in steps of 37

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::gui::selfcheck {

// The largest probe text: the sizes come from the environment, where a typo
// would otherwise allocate without bound.
inline constexpr uint64_t kMaxSizedPayload = 16u * 1024u * 1024u;

// `size` bytes of numbered 9-byte tokens ("00000042-"), a line feed after
// every sixth (a full line is 55 bytes), cut to the size. Sizes above
// kMaxSizedPayload are refused.
base::Result<std::string> build_sized_payload(uint64_t size);
// The refusal's words, for the FAIL lines.
std::string oversize_reason(uint64_t size);

// The tokens that must all show on the terminal for a payload of `size`:
// every k-th of the N whole tokens from token 0, k = max(1, size / 108).
std::vector<std::string> size_markers(uint64_t size);

// `text` with every Unicode White_Space character removed: a terminal wraps
// and breaks the payload anywhere, the markers never hold white space.
std::string without_white_space(std::string_view text);

// How a prompt that came back differs from what was sent: "HEAD-CLIPPED
// (tail intact)", "TAIL-CLIPPED (head intact)" or "CORRUPT (neither prefix
// nor suffix)" (also for an empty or a longer answer).
std::string_view mismatch_shape(std::string_view sent, std::string_view got);

// An unsigned decimal integer covering the whole text, one leading "+"
// allowed; none for anything else or on overflow.
std::optional<uint64_t> parse_unsigned(std::string_view text);

// The terminal mode's three probes, chosen from VUMO_PTY_SIZES (set: the
// size probe with its first entry, 4000 when that entry is no number) and
// VUMO_PTY_PILEUP (exactly "1": the pile-up probe).
enum class PtyProbe : uint8_t { Size, Pileup, Echo };
inline constexpr uint64_t kDefaultPtySize = 4000;
struct PtyProbeChoice {
  PtyProbe probe = PtyProbe::Echo;
  uint64_t size = 0;  // for Size
  bool operator==(const PtyProbeChoice&) const = default;
};
PtyProbeChoice choose_pty_probe(const std::optional<std::string>& sizes, const std::optional<std::string>& pileup);

// VUMO_PROMPT_SIZES: the numbers among its comma-separated pieces, trimmed;
// the default list when unset.
std::vector<uint64_t> prompt_sizes_from(const std::optional<std::string>& text);

// VUMO_PTY_LINGER_SECS: the seconds to linger, when the text is a number
// above zero.
std::optional<double> linger_seconds(const std::optional<std::string>& text);
// The shortest plain decimal form that reads back as `value` ("2", "1.5").
std::string plain_decimal(double value);

// VUMO_TRIGGER_TIMEOUT_SECS to the trigger mode's frame limit: seconds times
// 64, truncated and saturated; 1920 when unset or no number.
inline constexpr uint32_t kTriggerDefaultLimit = 1920;
uint32_t trigger_frame_limit(const std::optional<std::string>& text);

// Whether the host mode's start file opens its gate: a regular file or a
// folder, not a link, owned by this user.
bool start_gate_open(const std::string& path);

// A variable's value when it is set (empty included) and valid UTF-8.
std::optional<std::string> env_setting(const char* name);

}  // namespace vumo::gui::selfcheck
