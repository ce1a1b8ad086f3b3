#include "vumo/transport/seahash.hpp"

namespace vumo::transport {
namespace {

constexpr uint64_t kPrime = 0x6eed0e9da4d94a4fULL;

uint64_t diffuse(uint64_t x) {
  x *= kPrime;
  uint64_t a = x >> 32;
  uint64_t b = x >> 60;
  x ^= a >> b;
  x *= kPrime;
  return x;
}

}  // namespace

SeaHasher::SeaHasher()
    : SeaHasher(0x16f11fe89b0d677cULL, 0xb480a793d8e6c86cULL, 0x6fe2e5aaf078ebc9ULL, 0x14f994a4c5259381ULL) {}

SeaHasher::SeaHasher(uint64_t k1, uint64_t k2, uint64_t k3, uint64_t k4) : lanes_{k1, k2, k3, k4} {}

void SeaHasher::push(uint64_t word) {
  lanes_[next_lane_] = diffuse(lanes_[next_lane_] ^ word);
  next_lane_ = (next_lane_ + 1) & 3;
}

void SeaHasher::write(std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) {
    tail_ |= uint64_t(b) << (8 * tail_len_);
    if (++tail_len_ == 8) {
      push(tail_);
      tail_ = 0;
      tail_len_ = 0;
    }
  }
  written_ += bytes.size();
}

uint64_t SeaHasher::finish() const {
  uint64_t l[4] = {lanes_[0], lanes_[1], lanes_[2], lanes_[3]};
  if (tail_len_ > 0) l[next_lane_] = diffuse(l[next_lane_] ^ tail_);
  return diffuse(l[0] ^ l[1] ^ l[2] ^ l[3] ^ written_);
}

uint64_t seahash(std::span<const uint8_t> bytes) {
  SeaHasher h;
  h.write(bytes);
  return h.finish();
}

}  // namespace vumo::transport
