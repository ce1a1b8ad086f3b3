#pragma once
// Big-endian numbers and QUIC variable-length integers (RFC 9000, section
// 16) over a byte buffer, and the reader and writer that every packet codec of
// the transport uses. A reader never reads past its end: every short read is
// an error value.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/transport/bytes.hpp"

namespace vumo::transport {

using base::Result;

inline constexpr uint64_t kVarintMax = (uint64_t{1} << 62) - 1;

// Encoded size of x: 1, 2, 4 or 8 bytes; 0 when x cannot be encoded.
constexpr size_t varint_size(uint64_t x) {
  if (x < 64) return 1;
  if (x < 16384) return 2;
  if (x < (uint64_t{1} << 30)) return 4;
  if (x <= kVarintMax) return 8;
  return 0;
}

// Appends to a growable buffer.
class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}
  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v) {
    out_.push_back(uint8_t(v >> 8));
    out_.push_back(uint8_t(v));
  }
  void u32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out_.push_back(uint8_t(v >> s));
  }
  // Shortest form; fails with "value is too large for varint" at 2^62.
  Result<void> varint(uint64_t v);
  void bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  size_t size() const { return out_.size(); }

 private:
  std::vector<uint8_t>& out_;
};

// Reads from a SharedBytes run; byte runs come back as slices of it.
class ByteReader {
 public:
  explicit ByteReader(SharedBytes buf) : buf_(std::move(buf)) {}
  size_t remaining() const { return buf_.size() - pos_; }
  size_t position() const { return pos_; }
  Result<uint8_t> u8();
  Result<uint16_t> u16();
  Result<uint32_t> u32();
  Result<uint64_t> varint();
  // A varint length followed by that many bytes, as a slice.
  Result<SharedBytes> byte_run();
  Result<SharedBytes> take(size_t n);

 private:
  SharedBytes buf_;
  size_t pos_ = 0;
};

// The I/O error of a short read.
inline constexpr const char* kShortRead = "failed to fill whole buffer";
inline constexpr const char* kVarintTooLarge = "value is too large for varint";

}  // namespace vumo::transport
