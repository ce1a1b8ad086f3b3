#pragma once
// The terminal escape-sequence parser: bytes in, handler calls out. It keeps
// its state between feeds, so a sequence or a UTF-8 character cut between
// two reads is completed by the next one. Malformed UTF-8 reaches print as
// U+FFFD.
//
// Everything it holds is bounded whatever the input: at most 16 CSI
// parameters, each capped at 9,999 (sub-parameters after the first number
// are counted but not kept), at most 2 intermediates, and OSC payloads of at
// most 64 KiB (a longer one is dropped whole); DCS, SOS, PM and APC strings
// are skipped without being kept.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vumo::gui::terminals {

inline constexpr size_t kMaxCsiParams = 16;
inline constexpr uint16_t kMaxCsiParamValue = 9999;
inline constexpr size_t kMaxOscParams = 16;
inline constexpr size_t kMaxOscBytes = 64 * 1024;
inline constexpr size_t kMaxIntermediates = 2;

// The first number of each parameter; a missing one is 0.
struct CsiParams {
  std::array<uint16_t, kMaxCsiParams> first{};
  uint8_t count = 0;
  uint16_t operator[](size_t i) const { return i < count ? first[i] : 0; }
};

// What a parser calls. The screen is one; a text collector is another.
class TermSink {
 public:
  virtual ~TermSink() = default;
  virtual void handle_print(char32_t c) = 0;
  virtual void handle_control(uint8_t byte) = 0;
  virtual void handle_csi(const CsiParams& params, std::string_view intermediates, bool ignore, char final) = 0;
  virtual void handle_esc(std::string_view intermediates, bool ignore, uint8_t final) = 0;
  // At most 16 parameters split at ";" (the last keeps any further ";").
  virtual void handle_osc(std::span<const std::string_view> params, bool bell_terminated) = 0;
};

class TermParser {
 public:
  void feed(TermSink& sink, std::span<const uint8_t> bytes);
  void feed(TermSink& sink, std::string_view bytes);

 private:
  enum class State : uint8_t {
    Ground,
    Escape,
    EscapeIntermediate,
    CsiEntry,
    CsiParam,
    CsiIntermediate,
    CsiIgnore,
    Osc,
    SkipString,  // DCS, SOS, PM, APC: read to their end, kept nowhere
    SkipStringEscape,
  };

  void step(TermSink& sink, uint8_t b);
  void ground_byte(TermSink& sink, uint8_t b);
  void flush_utf8(TermSink& sink);
  void clear_sequence();
  void collect_intermediate(uint8_t b);
  void param_byte(uint8_t b);
  void dispatch_csi(TermSink& sink, char final);
  void dispatch_osc(TermSink& sink, bool bell);

  State state_ = State::Ground;
  // UTF-8 in progress.
  char32_t utf8_cp_ = 0;
  uint8_t utf8_need_ = 0;
  uint8_t utf8_have_ = 0;
  char32_t utf8_min_ = 0;
  // The sequence in progress.
  std::array<char, kMaxIntermediates> inter_{};
  uint8_t inter_count_ = 0;
  bool ignore_ = false;
  CsiParams params_;
  bool param_started_ = false;  // a parameter (possibly empty) is open
  bool in_subparam_ = false;
  uint32_t param_value_ = 0;
  std::string osc_;
  bool osc_dropped_ = false;
};

}  // namespace vumo::gui::terminals
