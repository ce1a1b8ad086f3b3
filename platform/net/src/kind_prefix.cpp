#include "vumo/netlink/kind_prefix.hpp"

namespace vumo::netlink {

base::Result<void> write_kind_prefix(uint64_t value, std::vector<uint8_t>& out) {
  size_t len;
  uint64_t tagged;
  if (value <= 63) {
    len = 1;
    tagged = value;
  } else if (value <= 16383) {
    len = 2;
    tagged = value | 0x4000;
  } else if (value <= 1073741823) {
    len = 4;
    tagged = value | 0x80000000u;
  } else if (value <= kKindPrefixMax) {
    len = 8;
    tagged = value | 0xC000000000000000ull;
  } else {
    return base::Err("value is too large for varint");
  }
  for (size_t i = len; i-- > 0;) out.push_back(static_cast<uint8_t>(tagged >> (8 * i)));
  return base::Ok();
}

std::optional<KindPrefix> read_kind_prefix(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  size_t len = size_t{1} << (bytes[0] >> 6);
  if (bytes.size() < len) return std::nullopt;
  uint64_t v = bytes[0] & 0x3F;
  for (size_t i = 1; i < len; ++i) v = (v << 8) | bytes[i];
  return KindPrefix{v, len};
}

}  // namespace vumo::netlink
