#pragma once
// SeaHash, streaming: feeding bytes over any number of calls gives the hash of
// their concatenation. Used for the channel protocol fingerprint, which both
// programs compute the same way.

#include <cstdint>
#include <span>
#include <string_view>

namespace vumo::transport {

class SeaHasher {
 public:
  SeaHasher();  // the algorithm's default keys
  SeaHasher(uint64_t k1, uint64_t k2, uint64_t k3, uint64_t k4);
  void write(std::span<const uint8_t> bytes);
  void write(std::string_view s) { write({reinterpret_cast<const uint8_t*>(s.data()), s.size()}); }
  void write_u8(uint8_t b) { write({&b, 1}); }
  uint64_t finish() const;

 private:
  void push(uint64_t word);
  uint64_t lanes_[4];
  int next_lane_ = 0;
  uint64_t tail_ = 0;  // pending little-endian bytes of the next word
  int tail_len_ = 0;
  uint64_t written_ = 0;  // total bytes
};

uint64_t seahash(std::span<const uint8_t> bytes);
inline uint64_t seahash(std::string_view s) { return seahash({reinterpret_cast<const uint8_t*>(s.data()), s.size()}); }

}  // namespace vumo::transport
