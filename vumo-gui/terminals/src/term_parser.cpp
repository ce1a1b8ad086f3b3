#include "vumo/gui/terminals/term_parser.hpp"

#include <algorithm>
#include <cstring>

namespace vumo::gui::terminals {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr uint8_t kEsc = 0x1B, kBel = 0x07, kCan = 0x18, kSub = 0x1A, kDel = 0x7F;

bool is_c0(uint8_t b) { return b < 0x20; }

}  // namespace

void TermParser::feed(TermSink& sink, std::string_view bytes) {
  feed(sink, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

void TermParser::feed(TermSink& sink, std::span<const uint8_t> bytes) {
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    // Inside a string only a control byte can matter: take the run before
    // it in one step, so a long payload costs a scan, not a dispatch a byte.
    if (state_ == State::Osc || state_ == State::SkipString) {
      size_t j = i;
      while (j + 8 <= n) {  // eight bytes at a time while none is below 0x20
        uint64_t word;
        std::memcpy(&word, bytes.data() + j, 8);
        if (((word - 0x2020202020202020ULL) & ~word & 0x8080808080808080ULL) != 0) break;
        j += 8;
      }
      while (j < n && bytes[j] >= 0x20) ++j;
      if (j > i) {
        if (state_ == State::Osc && !osc_dropped_) {
          if (osc_.size() + (j - i) <= kMaxOscBytes) {
            osc_.append(reinterpret_cast<const char*>(bytes.data() + i), j - i);
          } else {
            osc_dropped_ = true;
            osc_.clear();
            osc_.shrink_to_fit();
          }
        }
        i = j;
        continue;
      }
    }
    step(sink, bytes[i++]);
  }
}

void TermParser::clear_sequence() {
  inter_count_ = 0;
  ignore_ = false;
  params_ = CsiParams{};
  param_started_ = false;
  in_subparam_ = false;
  param_value_ = 0;
}

void TermParser::collect_intermediate(uint8_t b) {
  if (inter_count_ < kMaxIntermediates) {
    inter_[inter_count_++] = static_cast<char>(b);
  } else {
    ignore_ = true;
  }
}

void TermParser::param_byte(uint8_t b) {
  if (!param_started_) {
    param_started_ = true;
    param_value_ = 0;
    in_subparam_ = false;
  }
  if (b == ';') {
    if (params_.count < kMaxCsiParams) {
      params_.first[params_.count++] = static_cast<uint16_t>(param_value_);
    } else {
      ignore_ = true;
    }
    param_value_ = 0;
    in_subparam_ = false;
  } else if (b == ':') {
    in_subparam_ = true;  // the rest of this parameter is not kept
  } else if (!in_subparam_) {
    param_value_ = std::min<uint32_t>(param_value_ * 10 + (b - '0'), kMaxCsiParamValue);
  }
}

void TermParser::dispatch_csi(TermSink& sink, char final) {
  if (param_started_) {
    if (params_.count < kMaxCsiParams) {
      params_.first[params_.count++] = static_cast<uint16_t>(param_value_);
    } else {
      ignore_ = true;
    }
  }
  sink.handle_csi(params_, std::string_view(inter_.data(), inter_count_), ignore_, final);
}

void TermParser::dispatch_osc(TermSink& sink, bool bell) {
  if (!osc_dropped_) {
    std::array<std::string_view, kMaxOscParams> parts;
    size_t n = 0;
    std::string_view rest(osc_);
    while (true) {
      const size_t cut = rest.find(';');
      if (cut == std::string_view::npos || n + 1 == kMaxOscParams) {
        parts[n++] = rest;
        break;
      }
      parts[n++] = rest.substr(0, cut);
      rest.remove_prefix(cut + 1);
    }
    sink.handle_osc(std::span<const std::string_view>(parts.data(), n), bell);
  }
  osc_.clear();
  osc_.shrink_to_fit();
  osc_dropped_ = false;
}

void TermParser::flush_utf8(TermSink& sink) {
  if (utf8_need_ != 0) {
    utf8_need_ = 0;
    utf8_have_ = 0;
    sink.handle_print(kReplacement);
  }
}

void TermParser::ground_byte(TermSink& sink, uint8_t b) {
  if (utf8_need_ != 0) {
    if ((b & 0xC0) == 0x80) {
      utf8_cp_ = (utf8_cp_ << 6) | (b & 0x3F);
      if (++utf8_have_ == utf8_need_) {
        utf8_need_ = 0;
        const bool bad = utf8_cp_ < utf8_min_ || utf8_cp_ > 0x10FFFF || (utf8_cp_ >= 0xD800 && utf8_cp_ <= 0xDFFF);
        sink.handle_print(bad ? kReplacement : utf8_cp_);
      }
      return;
    }
    flush_utf8(sink);  // cut short: the byte starts something new
  }
  if (b < 0x80) {
    if (b != kDel) sink.handle_print(b);
  } else if ((b & 0xE0) == 0xC0) {
    utf8_cp_ = b & 0x1F, utf8_need_ = 1, utf8_min_ = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    utf8_cp_ = b & 0x0F, utf8_need_ = 2, utf8_min_ = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    utf8_cp_ = b & 0x07, utf8_need_ = 3, utf8_min_ = 0x10000;
  } else {
    sink.handle_print(kReplacement);  // a stray continuation or an impossible lead byte
    return;
  }
  utf8_have_ = 0;
}

void TermParser::step(TermSink& sink, uint8_t b) {
  // Bytes that act the same in every state but the strings.
  if (state_ != State::Osc && state_ != State::SkipString && state_ != State::SkipStringEscape) {
    if (b == kEsc) {
      flush_utf8(sink);
      clear_sequence();
      state_ = State::Escape;
      return;
    }
    if (b == kCan || b == kSub) {
      flush_utf8(sink);
      state_ = State::Ground;
      return;
    }
    if (is_c0(b)) {
      flush_utf8(sink);
      sink.handle_control(b);  // controls inside a sequence act at once
      return;
    }
  }

  switch (state_) {
    case State::Ground:
      ground_byte(sink, b);
      return;

    case State::Escape:
    case State::EscapeIntermediate:
      if (b >= 0x20 && b <= 0x2F) {
        collect_intermediate(b);
        state_ = State::EscapeIntermediate;
        return;
      }
      if (state_ == State::Escape) {
        if (b == '[') {
          state_ = State::CsiEntry;
          return;
        }
        if (b == ']') {
          osc_.clear();
          osc_dropped_ = false;
          state_ = State::Osc;
          return;
        }
        if (b == 'P' || b == 'X' || b == '^' || b == '_') {
          state_ = State::SkipString;
          return;
        }
      }
      if (b >= 0x30 && b <= 0x7E) {
        sink.handle_esc(std::string_view(inter_.data(), inter_count_), ignore_, b);
      }
      state_ = State::Ground;
      return;

    case State::CsiEntry:
      if (b >= 0x3C && b <= 0x3F) {  // private marker, kept as an intermediate
        collect_intermediate(b);
        state_ = State::CsiParam;
        return;
      }
      [[fallthrough]];
    case State::CsiParam:
      if ((b >= '0' && b <= '9') || b == ';' || b == ':') {
        param_byte(b);
        state_ = State::CsiParam;
        return;
      }
      if (b >= 0x3C && b <= 0x3F) {
        state_ = State::CsiIgnore;
        return;
      }
      [[fallthrough]];
    case State::CsiIntermediate:
      if (b >= 0x20 && b <= 0x2F) {
        collect_intermediate(b);
        state_ = State::CsiIntermediate;
        return;
      }
      if (b >= 0x40 && b <= 0x7E) {
        dispatch_csi(sink, static_cast<char>(b));
        state_ = State::Ground;
        return;
      }
      if (b == kDel) return;
      state_ = State::CsiIgnore;  // a parameter after an intermediate, or a byte above 0x7E
      return;

    case State::CsiIgnore:
      if (b >= 0x40 && b <= 0x7E) state_ = State::Ground;
      return;

    case State::Osc:
      if (b == kBel) {
        dispatch_osc(sink, true);
        state_ = State::Ground;
      } else if (b == kEsc) {
        dispatch_osc(sink, false);  // ESC \ ends it; the ESC then starts the next sequence
        clear_sequence();
        state_ = State::Escape;
      } else if (b == kCan || b == kSub) {
        osc_.clear();
        osc_dropped_ = false;
        state_ = State::Ground;
      } else if (is_c0(b)) {
        // other controls inside a string are dropped
      } else if (osc_dropped_) {
        // too long: the rest is read and forgotten
      } else if (osc_.size() < kMaxOscBytes) {
        osc_.push_back(static_cast<char>(b));
      } else {
        osc_dropped_ = true;
        osc_.clear();
        osc_.shrink_to_fit();
      }
      return;

    case State::SkipString:
      if (b == kEsc) {
        state_ = State::SkipStringEscape;
      } else if (b == kCan || b == kSub || b == kBel) {
        state_ = State::Ground;
      }
      return;

    case State::SkipStringEscape:
      if (b == '\\') {
        state_ = State::Ground;
      } else {
        clear_sequence();
        state_ = State::Escape;
        step(sink, b);
      }
      return;
  }
}

}  // namespace vumo::gui::terminals
