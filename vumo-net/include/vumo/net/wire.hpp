#pragma once
// The compact binary form of protocol records: primitives, failures and the
// writer/reader cursors that the record codec (wire_codec.hpp) builds on.
//
// Unsigned varints: 0..250 in one byte; 0xFB + 2 bytes, 0xFC + 4 bytes,
// 0xFD + 8 bytes (little-endian); the writer always takes the shortest row.
// Signed integers are zigzag-mapped first. Booleans and option markers are one
// raw byte. Texts and lists carry a varint length. Nothing else frames a
// record: the reader knows its type from the kind that precedes it.
//
// Reading is safe on hostile bytes: lengths are checked against what is left
// before anything is reserved, and the first failure is kept and returned.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::net {

enum class WireDecodeKind : uint8_t { Truncated, VarintTooWide, BadBool, BadOptionTag, BadUtf8, BadVariant, BadEntity };

struct WireDecodeError {
  WireDecodeKind kind = WireDecodeKind::Truncated;
  uint64_t wanted = 0;                   // Truncated: bytes the failing read wanted
  unsigned expected_bits = 0;            // VarintTooWide: the field's width
  unsigned found_bits = 0;               // VarintTooWide: 32, 64, 128, or 0 for the reserved marker
  uint8_t byte = 0;                      // BadBool, BadOptionTag
  size_t utf8_valid_up_to = 0;           // BadUtf8: position of the first invalid byte
  std::optional<size_t> utf8_error_len;  // BadUtf8: length of the invalid sequence, when the input shows it
  uint32_t variant_index = 0;            // BadVariant
  uint32_t variant_count = 0;            // BadVariant

  std::string message() const;
  bool operator==(const WireDecodeError&) const = default;
};

// The outgoing buffer could not take all the bytes offered.
struct WireEncodeError {
  size_t bytes_written = 0;  // appended before the failing append
  std::string_view reason;   // a static text
  std::string message() const;
};

// A value or a decode failure.
template <class T>
using WireResult = base::Result<T, WireDecodeError>;

// An ECS entity identifier as the protocol carries it (64-bit, varint).
struct WireEntity {
  uint64_t bits = 0;
  bool operator==(const WireEntity&) const = default;
};

// Appends to a caller's buffer, refusing to grow it beyond `max_size`.
class WireWriter {
 public:
  explicit WireWriter(std::vector<uint8_t>& out, size_t max_size = SIZE_MAX) : out_(out), max_(max_size) {}

  void put(std::span<const uint8_t> bytes);
  void put_byte(uint8_t b) { put(std::span<const uint8_t>(&b, 1)); }
  void put_varint(uint64_t value);
  void put_zigzag(int64_t value);
  void put_len(uint64_t n) { put_varint(n); }

  bool failed() const { return error_.has_value(); }
  const std::optional<WireEncodeError>& error() const { return error_; }
  size_t written() const { return written_; }

 private:
  std::vector<uint8_t>& out_;
  size_t max_;
  size_t written_ = 0;
  std::optional<WireEncodeError> error_;
};

// Reads from one message's bytes. After the first failure every further read
// is a no-op and returns zero values; `error()` holds that first failure.
class WireReader {
 public:
  explicit WireReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // Takes `n` bytes, or fails with Truncated(n) and returns an empty span.
  std::span<const uint8_t> take(uint64_t n);
  uint8_t byte();
  // Width in bits: 16, 32 or 64.
  uint64_t varint(unsigned width);
  int64_t zigzag(unsigned width);
  bool boolean();
  // The option marker: true when a value follows.
  bool option_tag();
  std::string text();
  uint32_t variant_index(uint32_t variant_count);
  WireEntity entity();

  void fail(WireDecodeError e) {
    if (!error_) error_ = std::move(e);
  }
  bool failed() const { return error_.has_value(); }
  const std::optional<WireDecodeError>& error() const { return error_; }
  size_t remaining() const { return bytes_.size() - pos_; }
  size_t position() const { return pos_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  std::optional<WireDecodeError> error_;
};

// Standalone forms of the unsigned varint, for tables and callers outside
// records. `read_varint` reads from the start of `bytes`.
std::vector<uint8_t> write_varint(unsigned width, uint64_t value);
WireResult<uint64_t> read_varint(unsigned width, std::span<const uint8_t> bytes);

constexpr uint64_t zigzag_encode(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
constexpr uint32_t zigzag_encode32(int32_t v) {
  return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31);
}
constexpr int64_t zigzag_decode(uint64_t u) { return static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1)); }

// Position of the first invalid byte and the invalid sequence's length (none
// when the text ends inside a sequence that could still be completed).
struct Utf8Check {
  bool valid = true;
  size_t valid_up_to = 0;
  std::optional<size_t> error_len;
};
Utf8Check check_utf8(std::span<const uint8_t> bytes);

}  // namespace vumo::net
