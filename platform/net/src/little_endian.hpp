#pragma once
// Little-endian integers in the link's byte formats (connect tokens, link
// frames): `put_le<T>` writes sizeof(T) bytes at `at`, `get_le<T>` reads them.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vumo::netlink {

template <class T>
requires std::is_unsigned_v<T>
void put_le(uint8_t* at, T v) {
  for (size_t i = 0; i < sizeof(T); ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

template <class T>
requires std::is_unsigned_v<T> T get_le(const uint8_t* at) {
  T v = 0;
  for (size_t i = sizeof(T); i-- > 0;) v = static_cast<T>(v << 8 | at[i]);
  return v;
}

}  // namespace vumo::netlink
