#pragma once
// The transport's error vocabulary. Each error has a case (its debug name) and
// a display text; inner errors are kept as their display text, which the
// outer text embeds.

#include <string>

#include "vumo/base/result.hpp"

namespace vumo::transport {

// Why a channel receiver refused a message.
enum class ChannelReceiveErrorKind {
  MissingMessageId,  // "A message was received without a message ID"
  InvalidFragment,   // a fragment that contradicts its message (count, index, length)
  ReassemblyLimit,   // the link's reassembly entries or bytes are used up
  BufferFull,        // the channel already buffers its limit of messages
};

struct ChannelReceiveError {
  ChannelReceiveErrorKind kind;
  std::string detail;  // extra words for the limit and fragment cases
  std::string text() const;
  const char* debug_name() const;
};

enum class TransportErrorKind {
  ChannelSendError,     // the send queue refused: full or disconnected
  SerializationError,   // packet bytes could not be read or written
  PacketError,          // a packet-level failure (channel not found, receiver refusal)
  ChannelNotFound,      // no sender or receiver for a channel kind
  ChannelReceiveError,  // a receiver refused a message
  SenderFull,           // the channel's sender holds its limit of messages
  MessageTooLarge,      // longer than the link takes, or than its fragments can number
};

struct TransportError {
  TransportErrorKind kind;
  std::string message;  // the display text
  const std::string& text() const { return message; }
  const char* debug_name() const;
};

// A value or a TransportError; TransportResult<> carries no value.
template <class T = void>
using TransportResult = base::Result<T, TransportError>;

TransportError send_queue_full();
TransportError send_queue_disconnected();
TransportError serialization_error(std::string inner);
TransportError packet_serialization_error(std::string inner);  // "serialization error: ..."
TransportError packet_channel_not_found();                     // "channel was not found"
TransportError packet_receive_error(const ChannelReceiveError& e);
TransportError channel_not_found(const std::string& kind_text);
TransportError receive_error(const ChannelReceiveError& e);
TransportError sender_full(const std::string& channel, size_t limit);
TransportError message_too_large(const std::string& channel, size_t size);

}  // namespace vumo::transport
