#include "vumo/transport/errors.hpp"

#include <fmt/format.h>

namespace vumo::transport {

std::string ChannelReceiveError::text() const {
  switch (kind) {
    case ChannelReceiveErrorKind::MissingMessageId:
      return "A message was received without a message ID";
    case ChannelReceiveErrorKind::InvalidFragment:
      return "invalid fragment: " + detail;
    case ChannelReceiveErrorKind::ReassemblyLimit:
      return "reassembly limit reached: " + detail;
    case ChannelReceiveErrorKind::BufferFull:
      return "receive buffer full: " + detail;
  }
  return "unknown receive error";
}

const char* ChannelReceiveError::debug_name() const {
  switch (kind) {
    case ChannelReceiveErrorKind::MissingMessageId:
      return "MissingMessageId";
    case ChannelReceiveErrorKind::InvalidFragment:
      return "InvalidFragment";
    case ChannelReceiveErrorKind::ReassemblyLimit:
      return "ReassemblyLimit";
    case ChannelReceiveErrorKind::BufferFull:
      return "BufferFull";
  }
  return "Unknown";
}

const char* TransportError::debug_name() const {
  switch (kind) {
    case TransportErrorKind::ChannelSendError:
      return "ChannelSendError";
    case TransportErrorKind::SerializationError:
      return "SerializationError";
    case TransportErrorKind::PacketError:
      return "PacketError";
    case TransportErrorKind::ChannelNotFound:
      return "ChannelNotFound";
    case TransportErrorKind::ChannelReceiveError:
      return "ChannelReceiveError";
    case TransportErrorKind::SenderFull:
      return "SenderFull";
    case TransportErrorKind::MessageTooLarge:
      return "MessageTooLarge";
  }
  return "Unknown";
}

TransportError send_queue_full() {
  return {TransportErrorKind::ChannelSendError, "error sending data: sending on a full channel"};
}
TransportError send_queue_disconnected() {
  return {TransportErrorKind::ChannelSendError, "error sending data: sending on a disconnected channel"};
}
TransportError serialization_error(std::string inner) {
  return {TransportErrorKind::SerializationError, std::move(inner)};
}
TransportError packet_serialization_error(std::string inner) {
  return {TransportErrorKind::PacketError, "serialization error: " + inner};
}
TransportError packet_channel_not_found() { return {TransportErrorKind::PacketError, "channel was not found"}; }
TransportError packet_receive_error(const ChannelReceiveError& e) {
  return {TransportErrorKind::PacketError, "receiver channel error: " + e.text()};
}
TransportError channel_not_found(const std::string& kind_text) {
  return {TransportErrorKind::ChannelNotFound, fmt::format("channel {} was not found", kind_text)};
}
TransportError receive_error(const ChannelReceiveError& e) {
  return {TransportErrorKind::ChannelReceiveError, "receiver channel error: " + e.text()};
}
TransportError sender_full(const std::string& channel, size_t limit) {
  return {TransportErrorKind::SenderFull,
          fmt::format("channel {} already holds {} unsent or unacknowledged messages", channel, limit)};
}

}  // namespace vumo::transport

namespace vumo::transport {

TransportError message_too_large(const std::string& channel, size_t size) {
  return {TransportErrorKind::MessageTooLarge,
          fmt::format("a message of {} bytes is too large for channel {}", size, channel)};
}

}  // namespace vumo::transport
