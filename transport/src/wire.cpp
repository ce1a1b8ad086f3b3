#include "vumo/transport/wire.hpp"

namespace vumo::transport {

using base::Err;

Result<void> ByteWriter::varint(uint64_t v) {
  switch (varint_size(v)) {
    case 1:
      u8(uint8_t(v));
      break;
    case 2:
      u16(uint16_t(v | 0x4000));
      break;
    case 4:
      u32(uint32_t(v | 0x8000'0000u));
      break;
    case 8:
      u32(uint32_t((v >> 32) | 0xC000'0000u));
      u32(uint32_t(v));
      break;
    default:
      return Err(kVarintTooLarge);
  }
  return base::Ok();
}

Result<uint8_t> ByteReader::u8() {
  if (remaining() < 1) return Err(kShortRead);
  return buf_[pos_++];
}

Result<uint16_t> ByteReader::u16() {
  if (remaining() < 2) return Err(kShortRead);
  uint16_t v = uint16_t(buf_[pos_] << 8 | buf_[pos_ + 1]);
  pos_ += 2;
  return v;
}

Result<uint32_t> ByteReader::u32() {
  if (remaining() < 4) return Err(kShortRead);
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | buf_[pos_ + i];
  pos_ += 4;
  return v;
}

Result<uint64_t> ByteReader::varint() {
  if (remaining() < 1) return Err(kShortRead);
  size_t len = size_t{1} << (buf_[pos_] >> 6);
  if (remaining() < len) return Err(kShortRead);
  uint64_t v = buf_[pos_] & 0x3F;
  for (size_t i = 1; i < len; ++i) v = v << 8 | buf_[pos_ + i];
  pos_ += len;
  return v;
}

Result<SharedBytes> ByteReader::take(size_t n) {
  if (remaining() < n) return Err(kShortRead);
  SharedBytes out = buf_.slice(pos_, n);
  pos_ += n;
  return out;
}

Result<SharedBytes> ByteReader::byte_run() {
  auto len = varint();
  if (!len) return std::move(len).take_error();
  if (*len > remaining()) return Err(kShortRead);
  return take(size_t(*len));
}

}  // namespace vumo::transport
