#include "vumo/net/wire.hpp"

#include <fmt/format.h>

#include <cstring>

namespace vumo::net {

namespace {
WireDecodeError decode_error(WireDecodeKind kind) {
  WireDecodeError e;
  e.kind = kind;
  return e;
}
}  // namespace

std::string WireDecodeError::message() const {
  switch (kind) {
    case WireDecodeKind::Truncated:
      return fmt::format("unexpected end of message: {} more byte(s) wanted", wanted);
    case WireDecodeKind::VarintTooWide:
      if (found_bits == 0)
        return fmt::format("varint too wide: expected at most {} bits, found a reserved marker", expected_bits);
      return fmt::format("varint too wide: expected at most {} bits, found {}", expected_bits, found_bits);
    case WireDecodeKind::BadBool:
      return fmt::format("invalid boolean byte {:#04x}", byte);
    case WireDecodeKind::BadOptionTag:
      return fmt::format("invalid option tag {:#04x}, expected 0..=1", byte);
    case WireDecodeKind::BadUtf8:
      if (utf8_error_len)
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *utf8_error_len, utf8_valid_up_to);
      return fmt::format("incomplete utf-8 byte sequence from index {}", utf8_valid_up_to);
    case WireDecodeKind::BadVariant:
      return fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", variant_index,
                         variant_count);
    case WireDecodeKind::BadEntity:
      return "Attempting to deserialize an invalid entity.";
  }
  return "invalid record";
}

std::string WireEncodeError::message() const {
  return fmt::format("write failed after {} byte(s): {}", bytes_written, reason);
}

void WireWriter::put(std::span<const uint8_t> bytes) {
  if (error_) return;
  size_t room = out_.size() < max_ ? max_ - out_.size() : 0;
  size_t take = bytes.size() < room ? bytes.size() : room;
  out_.insert(out_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
  written_ += take;
  if (take < bytes.size()) error_ = WireEncodeError{written_, "outgoing buffer is full"};
}

void WireWriter::put_varint(uint64_t v) {
  uint8_t buf[9];
  size_t n;
  if (v <= 250) {
    buf[0] = static_cast<uint8_t>(v);
    n = 1;
  } else {
    size_t width = v <= 0xFFFF ? 2 : v <= 0xFFFFFFFFull ? 4 : 8;
    buf[0] = width == 2 ? 0xFB : width == 4 ? 0xFC : 0xFD;
    for (size_t i = 0; i < width; ++i) buf[1 + i] = static_cast<uint8_t>(v >> (8 * i));
    n = 1 + width;
  }
  put(std::span<const uint8_t>(buf, n));
}

void WireWriter::put_zigzag(int64_t v) { put_varint(zigzag_encode(v)); }

std::span<const uint8_t> WireReader::take(uint64_t n) {
  if (error_) return {};
  if (n > remaining()) {
    auto e = decode_error(WireDecodeKind::Truncated);
    e.wanted = n;
    fail(e);
    return {};
  }
  auto s = bytes_.subspan(pos_, static_cast<size_t>(n));
  pos_ += static_cast<size_t>(n);
  return s;
}

uint8_t WireReader::byte() {
  auto s = take(1);
  return s.empty() ? 0 : s[0];
}

namespace {
uint64_t little_endian(std::span<const uint8_t> s) {
  uint64_t v = 0;
  for (size_t i = s.size(); i-- > 0;) v = (v << 8) | s[i];
  return v;
}
}  // namespace

uint64_t WireReader::varint(unsigned width) {
  if (error_) return 0;
  uint8_t b = byte();
  if (error_) return 0;
  if (b <= 250) return b;
  auto too_wide = [&](unsigned found) {
    auto e = decode_error(WireDecodeKind::VarintTooWide);
    e.expected_bits = width;
    e.found_bits = found;
    fail(e);
    return uint64_t{0};
  };
  switch (b) {
    case 0xFB:
      return little_endian(take(2));
    case 0xFC:
      if (width < 32) return too_wide(32);
      return little_endian(take(4));
    case 0xFD:
      if (width < 64) return too_wide(64);
      return little_endian(take(8));
    case 0xFE:
      return too_wide(128);
    default:
      return too_wide(0);
  }
}

int64_t WireReader::zigzag(unsigned width) {
  uint64_t u = varint(width);
  if (width == 32) return static_cast<int32_t>(static_cast<uint32_t>(zigzag_decode(u)));
  return zigzag_decode(u);
}

bool WireReader::boolean() {
  uint8_t b = byte();
  if (error_) return false;
  if (b > 1) {
    auto e = decode_error(WireDecodeKind::BadBool);
    e.byte = b;
    fail(e);
  }
  return b == 1;
}

bool WireReader::option_tag() {
  uint8_t b = byte();
  if (error_) return false;
  if (b > 1) {
    auto e = decode_error(WireDecodeKind::BadOptionTag);
    e.byte = b;
    fail(e);
  }
  return b == 1;
}

std::string WireReader::text() {
  uint64_t n = varint(64);
  auto s = take(n);  // checked against what is left before anything is allocated
  if (error_) return {};
  auto check = check_utf8(s);
  if (!check.valid) {
    auto e = decode_error(WireDecodeKind::BadUtf8);
    e.utf8_valid_up_to = check.valid_up_to;
    e.utf8_error_len = check.error_len;
    fail(e);
    return {};
  }
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

uint32_t WireReader::variant_index(uint32_t variant_count) {
  auto i = static_cast<uint32_t>(varint(32));
  if (error_) return 0;
  if (i >= variant_count) {
    auto e = decode_error(WireDecodeKind::BadVariant);
    e.variant_index = i;
    e.variant_count = variant_count;
    fail(e);
  }
  return i;
}

WireEntity WireReader::entity() {
  uint64_t bits = varint(64);
  if (error_) return {};
  if ((bits & 0xFFFFFFFFull) == 0) fail(decode_error(WireDecodeKind::BadEntity));
  return WireEntity{bits};
}

std::vector<uint8_t> write_varint(unsigned width, uint64_t value) {
  if (width == 16) value &= 0xFFFF;
  if (width == 32) value &= 0xFFFFFFFFull;
  std::vector<uint8_t> out;
  WireWriter w(out);
  w.put_varint(value);
  return out;
}

WireResult<uint64_t> read_varint(unsigned width, std::span<const uint8_t> bytes) {
  WireReader r(bytes);
  uint64_t v = r.varint(width);
  if (r.failed()) return *r.error();
  return v;
}

Utf8Check check_utf8(std::span<const uint8_t> s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t need;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return {false, i, 1};
    }
    // The first continuation byte has the narrowed range; the rest are plain.
    for (size_t k = 1; k <= need; ++k) {
      if (i + k >= n) return {false, i, std::nullopt};
      uint8_t c = s[i + k];
      uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (c < l || c > h) return {false, i, k};
    }
    i += need + 1;
  }
  return {true, n, std::nullopt};
}

}  // namespace vumo::net
