#pragma once
// Fills any record with varied non-default values, driven by its field list,
// so every variant and component is exercised without hand-written samples.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vumo/net/wire_codec.hpp"

namespace vumo::net::testing {

struct Filler {
  uint64_t state;
  uint64_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 17;
  }

  template <class T>
  void fill(T& v) {
    using namespace wire_detail;
    if constexpr (std::is_same_v<T, bool>) {
      v = next() & 1;
    } else if constexpr (std::is_integral_v<T>) {
      // Mix small values and values near the type's limits.
      uint64_t r = next();
      v = (r & 3) == 0   ? std::numeric_limits<T>::min()
          : (r & 3) == 1 ? std::numeric_limits<T>::max()
                         : static_cast<T>(r);
    } else if constexpr (std::is_floating_point_v<T>) {
      v = static_cast<T>(static_cast<int64_t>(next() % 2001) - 1000) / T(8);
    } else if constexpr (std::is_same_v<T, std::string>) {
      static const char* texts[] = {"", "a", "node-1", "é ü ✓", "line\nbreak"};
      auto i = next() % 6;
      v = i == 5 ? std::string(300, 'x') : texts[i];
    } else if constexpr (IsVector<T>::value) {
      v.resize(next() % 4);
      for (auto& e : v) fill(e);
    } else if constexpr (IsArray<T>::value) {
      for (auto& e : v) fill(e);
    } else if constexpr (IsPair<T>::value) {
      fill(v.first);
      fill(v.second);
    } else if constexpr (IsOptional<T>::value) {
      if (next() % 3 == 0) {
        v.reset();
      } else {
        typename T::value_type inner{};
        fill(inner);
        v = std::move(inner);
      }
    } else if constexpr (std::is_enum_v<T>) {
      v = static_cast<T>(next() % protocol::enum_count<T>());
    } else if constexpr (IsVariant<T>::value) {
      fill_alternative(v, next() % std::variant_size_v<T>);
    } else if constexpr (fields::Record<T>) {
      auto f = [this](std::string_view, auto& field, const auto&) { fill(field); };
      fields::visit(v, f);
    }
  }

  template <class V, size_t I = 0>
  void fill_alternative(V& v, size_t index) {
    if constexpr (I < std::variant_size_v<V>) {
      if (index == I)
        fill(v.template emplace<I>());
      else
        fill_alternative<V, I + 1>(v, index);
    }
  }
};

// A sample of alternative I of a variant type.
template <class V, size_t I>
V sample_alternative(uint64_t seed) {
  Filler f{seed};
  V v;
  f.fill(v.template emplace<I>());
  return v;
}

}  // namespace vumo::net::testing
