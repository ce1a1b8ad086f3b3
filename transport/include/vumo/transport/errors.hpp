#pragma once
// The transport's error vocabulary. Each error has a case (its debug name) and
// a display text; inner errors are kept as their display text, which the
// outer text embeds.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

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

// A value or a TransportError.
template <class T = std::monostate>
class [[nodiscard]] TransportResult {
 public:
  TransportResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  TransportResult(TransportError e) : v_(std::in_place_index<1>, std::move(e)) {}  // NOLINT
  TransportResult() requires std::is_same_v<T, std::monostate> : v_(std::in_place_index<0>) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const TransportError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, TransportError> v_;
};

TransportError send_queue_full();
TransportError send_queue_disconnected();
TransportError serialization_error(std::string inner);
TransportError packet_serialization_error(std::string inner);  // "serialization error: ..."
TransportError packet_channel_not_found();                       // "channel was not found"
TransportError packet_receive_error(const ChannelReceiveError& e);
TransportError channel_not_found(const std::string& kind_text);
TransportError receive_error(const ChannelReceiveError& e);
TransportError sender_full(const std::string& channel, size_t limit);
TransportError message_too_large(const std::string& channel, size_t size);

}  // namespace vumo::transport
