#pragma once
// The binary codec of every protocol record, derived from its field list
// (vumo/fields). One template walks any record: the value form of each
// field follows from its C++ type.
//
//   bool -> 1 byte; uint8_t -> 1 byte; uint16/32/64 -> varint;
//   int32/64 -> zigzag varint; float/double -> IEEE little-endian bits;
//   std::string -> length + UTF-8; std::vector -> count + elements;
//   std::array / std::pair -> elements, no count; std::optional -> marker + value;
//   enum -> varint index; std::variant -> varint index + alternative's fields;
//   record -> its fields in order; WireEntity -> varint with a non-zero low half.
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/net/wire.hpp"
#include "vumo/fields/fields.hpp"
#include "vumo/protocol/component_fields.hpp"

namespace vumo::net {

namespace wire_detail {

using fields::IsArray;
using fields::IsOptional;
using fields::IsPair;
using fields::IsVariant;
using fields::IsVector;

// Lists reserve at most this much element storage before elements arrive.
inline constexpr size_t kListReserveBytes = 1 << 20;

template <class T>
void write(WireWriter& w, const T& v);
template <class T>
void read(WireReader& r, T& v);

struct FieldWriter {
  WireWriter& w;
  template <class F, class R>
  void operator()(std::string_view, const F& f, const R&) {
    write(w, f);
  }
};
struct FieldReader {
  WireReader& r;
  template <class F, class R>
  void operator()(std::string_view, F& f, const R&) {
    if (!r.failed()) read(r, f);
  }
};

template <class T>
void write(WireWriter& w, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.put_byte(v ? 1 : 0);
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    w.put_byte(v);
  } else if constexpr (std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t> || std::is_same_v<T, uint64_t>) {
    w.put_varint(v);
  } else if constexpr (std::is_same_v<T, int32_t>) {
    w.put_varint(zigzag_encode32(v));
  } else if constexpr (std::is_same_v<T, int64_t>) {
    w.put_zigzag(v);
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    using U = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
    U bits = std::bit_cast<U>(v);
    uint8_t buf[sizeof(U)];
    for (size_t i = 0; i < sizeof(U); ++i) buf[i] = static_cast<uint8_t>(bits >> (8 * i));
    w.put(buf);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.put_len(v.size());
    w.put(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(v.data()), v.size()));
  } else if constexpr (std::is_same_v<T, WireEntity>) {
    w.put_varint(v.bits);
  } else if constexpr (IsVector<T>::value) {
    w.put_len(v.size());
    if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
      w.put(v);
    } else {
      for (const auto& e : v) write(w, e);
    }
  } else if constexpr (IsArray<T>::value) {
    for (const auto& e : v) write(w, e);
  } else if constexpr (IsPair<T>::value) {
    write(w, v.first);
    write(w, v.second);
  } else if constexpr (IsOptional<T>::value) {
    w.put_byte(v ? 1 : 0);
    if (v) write(w, *v);
  } else if constexpr (std::is_enum_v<T>) {
    w.put_varint(static_cast<uint64_t>(v));
  } else if constexpr (IsVariant<T>::value) {
    w.put_varint(v.index());
    std::visit([&](const auto& alt) { write(w, alt); }, v);
  } else if constexpr (fields::Record<T>) {
    FieldWriter fw{w};
    fields::visit(v, fw);
  } else {
    static_assert(sizeof(T) == 0, "no wire form for this type");
  }
}

template <class Variant, size_t I = 0>
void read_alternative(WireReader& r, Variant& v, size_t index) {
  if constexpr (I < std::variant_size_v<Variant>) {
    if (index == I) {
      auto& alt = v.template emplace<I>();
      read(r, alt);
    } else {
      read_alternative<Variant, I + 1>(r, v, index);
    }
  }
}

template <class T>
void read(WireReader& r, T& v) {
  if (r.failed()) return;
  if constexpr (std::is_same_v<T, bool>) {
    v = r.boolean();
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    v = r.byte();
  } else if constexpr (std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t> || std::is_same_v<T, uint64_t>) {
    v = static_cast<T>(r.varint(sizeof(T) * 8));
  } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
    v = static_cast<T>(r.zigzag(sizeof(T) * 8));
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    using U = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
    auto s = r.take(sizeof(U));
    if (r.failed()) return;
    U bits = 0;
    for (size_t i = sizeof(U); i-- > 0;) bits = (bits << 8) | s[i];
    v = std::bit_cast<T>(bits);
  } else if constexpr (std::is_same_v<T, std::string>) {
    v = r.text();
  } else if constexpr (std::is_same_v<T, WireEntity>) {
    v = r.entity();
  } else if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    uint64_t n = r.varint(64);
    if (r.failed()) return;
    T out;
    constexpr size_t kCap = kListReserveBytes / sizeof(E);
    out.reserve(static_cast<size_t>(n < kCap ? n : kCap));
    for (uint64_t i = 0; i < n && !r.failed(); ++i) {
      E e{};
      read(r, e);
      if (!r.failed()) out.push_back(std::move(e));
    }
    if (!r.failed()) v = std::move(out);
  } else if constexpr (IsArray<T>::value) {
    for (auto& e : v) read(r, e);
  } else if constexpr (IsPair<T>::value) {
    read(r, v.first);
    read(r, v.second);
  } else if constexpr (IsOptional<T>::value) {
    if (r.option_tag()) {
      typename T::value_type inner{};
      read(r, inner);
      if (!r.failed()) v = std::move(inner);
    } else {
      v.reset();
    }
  } else if constexpr (std::is_enum_v<T>) {
    auto i = r.variant_index(static_cast<uint32_t>(protocol::enum_count<T>()));
    if (!r.failed()) v = static_cast<T>(i);
  } else if constexpr (IsVariant<T>::value) {
    auto i = r.variant_index(static_cast<uint32_t>(std::variant_size_v<T>));
    if (!r.failed()) read_alternative(r, v, i);
  } else if constexpr (fields::Record<T>) {
    FieldReader fr{r};
    fields::visit(v, fr);
  } else {
    static_assert(sizeof(T) == 0, "no wire form for this type");
  }
}

}  // namespace wire_detail

// Appends the record's bytes. On a short append the bytes before it stay in
// the buffer and WriteFailed comes back.
template <class T>
std::optional<WireEncodeError> encode_record(const T& record, std::vector<uint8_t>& out, size_t max_size = SIZE_MAX) {
  WireWriter w(out, max_size);
  wire_detail::write(w, record);
  return w.error();
}

template <class T>
std::vector<uint8_t> encode_to_bytes(const T& record) {
  std::vector<uint8_t> out;
  (void)encode_record(record, out);
  return out;
}

// Reads one record from the start of `bytes`; bytes after it are not examined.
template <class T>
WireResult<T> decode_record(std::span<const uint8_t> bytes) {
  WireReader r(bytes);
  WireResult<T> result{T{}};  // read in place: no moved-from temporaries
  wire_detail::read(r, result.value());
  if (r.failed()) return *r.error();
  return result;
}

}  // namespace vumo::net
