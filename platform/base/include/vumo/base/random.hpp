#pragma once
// Cryptographically secure randomness from the kernel (getrandom).

#include <cstdint>
#include <span>

#include "vumo/base/encoding.hpp"

namespace vumo::base {

// Fills `out` from the kernel's CSPRNG. Aborts the process if the kernel
// cannot give randomness: nothing sound can continue without it.
void fill_random(std::span<uint8_t> out);
Bytes random_bytes(size_t n);
uint64_t random_u64();
// Uniform in [0, bound) without modulo bias; bound > 0.
uint64_t random_below(uint64_t bound);

}  // namespace vumo::base
