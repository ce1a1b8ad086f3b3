#include "vumo/gui/voice/status_texts.hpp"

#include <fmt/format.h>

#include "vumo/gui/voice/room_token.hpp"

namespace vumo::gui::voice {

std::string token_failure_text(std::string_view reason) { return fmt::format("comms.unauthorized \u2014 {}", reason); }

std::string version_mismatch_text(uint64_t box) {
  return fmt::format("comms.version_mismatch \u2014 box speaks {:x}, this build {:x}; update one side", box,
                     BUILD_COMMS_ID);
}

std::string render_close(const media::RelayClose& close) {
  if (!close.application) return close.reason.empty() ? std::string("the connection failed") : close.reason;
  if (close.code == kCloseShutdown) return fmt::format("the relay shut down ({})", close.reason);
  return fmt::format("relay closed the session: {} {}", close.code, close.reason);
}

std::string dial_failure_text(const media::RelayClose& close, bool pin_mismatch) {
  if (pin_mismatch) return std::string(kPinMismatchText);
  if (close.application && close.code == kCloseUnauthorized) {
    return "comms.unauthorized \u2014 the box refused this session's claims";
  }
  if (close.application && close.code == kCloseSchema) {
    return "comms.version_mismatch \u2014 the relay refused this build's schema";
  }
  return fmt::format("comms.unreachable \u2014 {}", render_close(close));
}

std::string session_closed_text(const media::RelayClose& close) {
  if (close.application && close.code == kCloseUnauthorized) {
    return "comms.unauthorized \u2014 session closed by the relay";
  }
  if (close.application && close.code == kCloseSchema) {
    return "comms.version_mismatch \u2014 session closed by the relay";
  }
  return fmt::format("voice disconnected \u2014 {}", render_close(close));
}

}  // namespace vumo::gui::voice
