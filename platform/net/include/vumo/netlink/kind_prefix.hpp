#pragma once
// The message kind number written ahead of each message's record: a
// big-endian variable-length integer whose two top bits give its length
// (00: 1 byte up to 63, 01: 2 bytes, 10: 4 bytes, 11: 8 bytes; values below
// 2^62). This is the QUIC form and not the record encoding's own varint.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::netlink {

inline constexpr uint64_t kKindPrefixMax = (uint64_t{1} << 62) - 1;

// Appends `value`; refuses values of 2^62 and above with
// "value is too large for varint".
base::Result<void> write_kind_prefix(uint64_t value, std::vector<uint8_t>& out);

struct KindPrefix {
  uint64_t value = 0;
  size_t length = 0;  // bytes taken from the input
};

// Reads a prefix from the start of `bytes`; none when the input is shorter
// than the length the first byte announces (or empty).
std::optional<KindPrefix> read_kind_prefix(std::span<const uint8_t> bytes);

}  // namespace vumo::netlink
